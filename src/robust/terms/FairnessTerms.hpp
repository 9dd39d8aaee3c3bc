#pragma once
// The fairness energy as the Newton iteration evaluates it, in closed form: the value of its
// reference form in the tests (tests/cpp/reference/RobustEnergies.hpp), with its gradient and
// Hessian, added into the objective's fixed Hessian pattern.
//
// Per stencil, with s = fairness * w / (n h^2) and delta = sum_i c_i x_i - rest:
//   E = s |delta|^2,   dE/dx_i = 2 s c_i delta,   d2E/dx_i dx_j = 2 s c_i c_j I_3,
// a quadratic whose Hessian is positive semi-definite, so nothing needs mirroring. Stencils share
// vertices, so they are added one after another, always in the same order.
//
// A polyline stencil a - v - c would couple a with c, two edges apart, which no other element of
// the objective does; in a quad mesh that adds a third to the Hessian's pattern and more to its
// factor, and makes every iteration about twice as slow. So its Hessian is replaced by one that
// couples only the two edges: with c = (1, -2, 1) = u + w, u = (1, -1, 0), w = (0, -1, 1),
//   c c^T <= 2 (u u^T + w w^T),
// which bounds it from above (so the step is never longer than Newton's) and agrees with it along
// c itself, the direction the residual pulls. The gradient and the value stay exact. Laplacian
// stencils (vertices of other valence, few in a quad mesh) keep their exact Hessian.

#include "robust/terms/AddedTerm.hpp"
#include "robust/terms/BlockPlaces.hpp"
#include "robust/terms/FairnessStencils.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Velquor
{

// A stencil's Hessian is a multiple of the identity per pair of its vertices, so of each element's
// table of positions only the entries (3 i + c, 3 j + c) are kept, at (N i + j) 3 + c: a third of
// it for an edge, less for more vertices (at a million faces the full tables take a gigabyte).
template <int N>
using CoordinatePositions = std::array<int, 3 * N * N>;

struct PolylineBlock
{
    const std::vector<FairnessStencil<3>>* stencils = nullptr;
    BlockPlaces<2> edges; // of stencil e's edges (a, v) and (v, c) in the pattern: its elements 2 e and 2 e + 1
};

template <int N>
struct FairnessBlock
{
    const std::vector<FairnessStencil<N>>* stencils = nullptr;
    std::vector<CoordinatePositions<N>> positions; // of each stencil's entries in the pattern, -1: none
};

class FairnessTerms final : public AddedTerm
{
public:
    FairnessTerms(const FairnessStencils& s, const double fairness_weight, const double closeness_normaliser)
        : fairness(fairness_weight), normaliser(closeness_normaliser), polylines{&s.polylines, {}},
          blocks{FairnessBlock<4>{&s.laplacians3, {}},
                 FairnessBlock<6>{&s.laplacians5, {}}, FairnessBlock<7>{&s.laplacians6, {}},
                 FairnessBlock<8>{&s.laplacians7, {}}, FairnessBlock<9>{&s.laplacians8, {}}}
    {
    }

    // Before the pattern is built: couples the vertices of every stencil.
    void couple(Derivo::LowerPattern<3>& lower) const override
    {
        for (const auto& stencil : *polylines.stencils)
            for (const std::array<int, 2>& edge : edges_of(stencil))
                lower.couple(edge);
        for_each_block([&](const auto& block) {
            for (const auto& stencil : *block.stencils)
                lower.couple(stencil.vertices);
        });
    }

    // After the pattern is built: where each stencil's entries go.
    void locate(const Derivo::LowerPattern<3>& lower) override
    {
        polylines.edges.clear();
        polylines.edges.reserve(2 * polylines.stencils->size());
        for (const auto& stencil : *polylines.stencils)
            for (const std::array<int, 2>& edge : edges_of(stencil))
                polylines.edges.add(lower, edge);
        for_each_block([&](auto& block) {
            constexpr int N = std::tuple_size_v<std::decay_t<decltype(block.stencils->front().vertices)>>;
            block.positions.clear();
            block.positions.reserve(block.stencils->size());
            for (const auto& stencil : *block.stencils)
                block.positions.push_back(lower.same_coordinate_positions<N>(stencil.vertices));
        });
    }

    // The energy at x for closeness weight w is the sum of one value per stencil: the polylines',
    // then those of every block of Laplacians.
    std::int64_t value_elements() const override
    {
        auto count = static_cast<std::int64_t>(polylines.stencils->size());
        for_each_block([&](const auto& block) { count += static_cast<std::int64_t>(block.stencils->size()); });
        return count;
    }

    void element_values(const Eigen::VectorXd& x, const double w, const std::int64_t first, const std::int64_t last,
                        double* const values) const override
    {
        const double scale = fairness * w / normaliser;
        std::int64_t offset = 0; // of the stencils below in the order of all
        const auto part = [&](const auto& stencils) {
            const auto count = static_cast<std::int64_t>(stencils.size());
            for (std::int64_t i = std::max(first, offset); i < std::min(last, offset + count); ++i)
                values[i - first] = scale * residual(stencils[static_cast<std::size_t>(i - offset)], x).squaredNorm();
            offset += count;
        };
        part(*polylines.stencils);
        for_each_block([&](const auto& block) { part(*block.stencils); });
    }

    // Adds the gradient and the Hessian at the free coordinates (reduced_of: per coordinate its
    // reduced index or -1); returns the value.
    double add_derivatives(const Eigen::VectorXd& x, const double w, const std::vector<int>& reduced_of,
                           double* gradient, double* hessian) const override
    {
        const double scale = fairness * w / normaliser;
        double sum = 0.0;
        for (std::size_t e = 0; e < polylines.stencils->size(); ++e)
        {
            const FairnessStencil<3>& stencil = (*polylines.stencils)[e];
            const Eigen::Vector3d delta = residual(stencil, x);
            sum += scale * delta.squaredNorm();
            add_gradient(stencil, 2.0 * scale * delta, reduced_of, gradient);
            // 2 scale * 2 (u u^T + w w^T): per edge the block [[1, -1], [-1, 1]] times 4 scale.
            std::size_t k = 2 * e;
            for (const std::array<int, 2>& edge : edges_of(stencil))
            {
                const std::array<int, 2> r = {reduced_of[static_cast<std::size_t>(3 * edge[0])],
                                              reduced_of[static_cast<std::size_t>(3 * edge[1])]};
                polylines.edges.for_each_same_coordinate_entry(k++, r, [&](const int slot, const int p, const int q) {
                    hessian[slot] += (p / 3 == q / 3 ? 4.0 : -4.0) * scale;
                });
            }
        }
        for_each_block([&](const auto& block) {
            for (std::size_t e = 0; e < block.stencils->size(); ++e)
            {
                const auto& stencil = (*block.stencils)[e];
                const auto& positions = block.positions[e];
                constexpr int N = std::tuple_size_v<std::decay_t<decltype(stencil.vertices)>>;
                const Eigen::Vector3d delta = residual(stencil, x);
                sum += scale * delta.squaredNorm();
                add_gradient(stencil, 2.0 * scale * delta, reduced_of, gradient);
                for (int i = 0; i < N; ++i)
                {
                    const double ci = stencil.coefficients[static_cast<std::size_t>(i)];
                    for (int j = 0; j < N; ++j)
                    {
                        const double entry = 2.0 * scale * ci * stencil.coefficients[static_cast<std::size_t>(j)];
                        for (int c = 0; c < 3; ++c)
                        {
                            const int s = positions[static_cast<std::size_t>((N * i + j) * 3 + c)];
                            if (s >= 0)
                                hessian[s] += entry;
                        }
                    }
                }
            }
        });
        return sum;
    }

    // The bound's excess over the polylines' exact Hessian 2 scale c c^T is
    //   2 scale (2 u u^T + 2 w w^T - c c^T) = 2 scale d d^T,   d = u - w = (1, 0, -1),
    // which couples the two ends a and c of the polyline alone, coordinate by coordinate.
    void add_hessian_excess(const Eigen::VectorXd& y, const double w, const std::vector<int>& reduced_of,
                            Eigen::VectorXd& out) const override
    {
        const double twice_scale = 2.0 * fairness * w / normaliser;
        for (const FairnessStencil<3>& stencil : *polylines.stencils)
            for (int c = 0; c < 3; ++c)
            {
                const int ra = reduced_of[static_cast<std::size_t>(3 * stencil.vertices[0] + c)];
                const int rc = reduced_of[static_cast<std::size_t>(3 * stencil.vertices[2] + c)];
                const double d = twice_scale * ((ra >= 0 ? y[ra] : 0.0) - (rc >= 0 ? y[rc] : 0.0));
                if (ra >= 0)
                    out[ra] += d;
                if (rc >= 0)
                    out[rc] -= d;
            }
    }

private:
    double fairness = 0.0;
    double normaliser = 1.0;
    PolylineBlock polylines;
    std::tuple<FairnessBlock<4>, FairnessBlock<6>, FairnessBlock<7>, FairnessBlock<8>,
               FairnessBlock<9>>
        blocks;

    static std::array<std::array<int, 2>, 2> edges_of(const FairnessStencil<3>& polyline)
    {
        return {std::array<int, 2>{polyline.vertices[0], polyline.vertices[1]},
                std::array<int, 2>{polyline.vertices[1], polyline.vertices[2]}};
    }

    // Adds c_i * g at the free coordinates of every vertex i of the stencil.
    template <int N>
    static void add_gradient(const FairnessStencil<N>& stencil, const Eigen::Vector3d& g,
                             const std::vector<int>& reduced_of, double* gradient)
    {
        for (int i = 0; i < N; ++i)
        {
            const double ci = stencil.coefficients[static_cast<std::size_t>(i)];
            const int v = stencil.vertices[static_cast<std::size_t>(i)];
            for (int c = 0; c < 3; ++c)
            {
                const int r = reduced_of[static_cast<std::size_t>(3 * v + c)];
                if (r >= 0)
                    gradient[r] += ci * g[c];
            }
        }
    }

    template <int N>
    static Eigen::Vector3d residual(const FairnessStencil<N>& stencil, const Eigen::VectorXd& x)
    {
        // Summed in the order the rest value was (make_fairness_stencils, hold_stencils_at), and
        // the rest taken off last: exactly zero where the stencil is at rest, so that a mesh
        // already planar and at rest needs no step.
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        for (int i = 0; i < N; ++i)
            sum += stencil.coefficients[static_cast<std::size_t>(i)] *
                   x.segment<3>(3 * static_cast<Eigen::Index>(stencil.vertices[static_cast<std::size_t>(i)]));
        return sum - stencil.rest;
    }

    template <typename F>
    void for_each_block(F&& f) const
    {
        std::apply([&](const auto&... block) { (f(block), ...); }, blocks);
    }
    template <typename F>
    void for_each_block(F&& f)
    {
        std::apply([&](auto&... block) { (f(block), ...); }, blocks);
    }
};

} // namespace Velquor
