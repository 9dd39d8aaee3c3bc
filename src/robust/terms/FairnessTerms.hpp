#pragma once
// The fairness energy as the Newton iteration evaluates it, in closed form: the value of its
// reference form in the tests (tests/cpp/reference/RobustEnergies.hpp), with its gradient and
// Hessian, added into the objective's fixed Hessian pattern.
//
// Per stencil, with s = fairness * w / (n h^2) and delta = sum_i c_i x_i - rest:
//   E = s |delta|^2,   dE/dx_i = 2 s c_i delta,   d2E/dx_i dx_j = 2 s c_i c_j I_3,
// a quadratic whose Hessian is positive semi-definite, so nothing needs mirroring. Stencils share
// vertices, so they are added one after another, always in the same order.

#include "robust/terms/AddedTerm.hpp"
#include "robust/terms/FairnessStencils.hpp"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Velquor
{

template <int N>
struct FairnessBlock
{
    const std::vector<FairnessStencil<N>>* stencils = nullptr;
    std::vector<std::array<int, 9 * N * N>> positions; // of each stencil's entries in the pattern, -1: none
};

class FairnessTerms final : public AddedTerm
{
public:
    FairnessTerms(const FairnessStencils& s, const double fairness_weight, const double closeness_normaliser)
        : fairness(fairness_weight), normaliser(closeness_normaliser),
          blocks{FairnessBlock<3>{&s.polylines, {}}, FairnessBlock<4>{&s.laplacians3, {}},
                 FairnessBlock<6>{&s.laplacians5, {}}, FairnessBlock<7>{&s.laplacians6, {}},
                 FairnessBlock<8>{&s.laplacians7, {}}, FairnessBlock<9>{&s.laplacians8, {}}}
    {
    }

    // Before the pattern is built: couples the vertices of every stencil.
    void couple(Derivo::LowerPattern<3>& lower) const override
    {
        for_each_block([&](const auto& block) {
            for (const auto& stencil : *block.stencils)
                lower.couple(stencil.vertices);
        });
    }

    // After the pattern is built: where each stencil's entries go.
    void locate(const Derivo::LowerPattern<3>& lower) override
    {
        for_each_block([&](auto& block) {
            constexpr int N = std::tuple_size_v<std::decay_t<decltype(block.stencils->front().vertices)>>;
            block.positions.clear();
            for (const auto& stencil : *block.stencils)
                block.positions.push_back(lower.element_positions<N>(stencil.vertices));
        });
    }

    // The energy at x for closeness weight w, summed stencil after stencil.
    double value(const Eigen::VectorXd& x, const double w) const override
    {
        const double scale = fairness * w / normaliser;
        double sum = 0.0;
        for_each_block([&](const auto& block) {
            for (const auto& stencil : *block.stencils)
                sum += scale * residual(stencil, x).squaredNorm();
        });
        return sum;
    }

    // Adds the gradient and the Hessian at the free coordinates (reduced_of: per coordinate its
    // reduced index or -1); returns the value.
    double add_derivatives(const Eigen::VectorXd& x, const double w, const std::vector<int>& reduced_of,
                           double* gradient, double* hessian) const override
    {
        const double scale = fairness * w / normaliser;
        double sum = 0.0;
        for_each_block([&](const auto& block) {
            for (std::size_t e = 0; e < block.stencils->size(); ++e)
            {
                const auto& stencil = (*block.stencils)[e];
                const auto& positions = block.positions[e];
                constexpr int N = std::tuple_size_v<std::decay_t<decltype(stencil.vertices)>>;
                const Eigen::Vector3d delta = residual(stencil, x);
                sum += scale * delta.squaredNorm();
                for (int i = 0; i < N; ++i)
                {
                    const double ci = stencil.coefficients[static_cast<std::size_t>(i)];
                    const int v = stencil.vertices[static_cast<std::size_t>(i)];
                    for (int c = 0; c < 3; ++c)
                    {
                        const int r = reduced_of[static_cast<std::size_t>(3 * v + c)];
                        if (r >= 0)
                            gradient[r] += 2.0 * scale * ci * delta[c];
                    }
                    for (int j = 0; j < N; ++j)
                    {
                        const double entry = 2.0 * scale * ci * stencil.coefficients[static_cast<std::size_t>(j)];
                        for (int c = 0; c < 3; ++c)
                        {
                            const int s = positions[static_cast<std::size_t>((3 * i + c) * 3 * N + 3 * j + c)];
                            if (s >= 0)
                                hessian[s] += entry;
                        }
                    }
                }
            }
        });
        return sum;
    }

private:
    double fairness = 0.0;
    double normaliser = 1.0;
    std::tuple<FairnessBlock<3>, FairnessBlock<4>, FairnessBlock<6>, FairnessBlock<7>, FairnessBlock<8>,
               FairnessBlock<9>>
        blocks;

    template <int N>
    static Eigen::Vector3d residual(const FairnessStencil<N>& stencil, const Eigen::VectorXd& x)
    {
        Eigen::Vector3d delta = -stencil.rest;
        for (int i = 0; i < N; ++i)
            delta += stencil.coefficients[static_cast<std::size_t>(i)] *
                     x.segment<3>(3 * static_cast<Eigen::Index>(stencil.vertices[static_cast<std::size_t>(i)]));
        return delta;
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
