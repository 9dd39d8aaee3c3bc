#pragma once
// The reference forms of the robust energies: each written once as a generic formula for every
// number type (plain doubles, and the framework's first- and second-order scalars, which
// differentiate it), as the framework's objective terms take them. The method itself evaluates
// the closed forms of src/robust/terms (ClosedFormElements, FairnessTerms); the tests check those
// against these. Nothing in the library uses them.
//
// Unlike the classic energy of unit edge directions, these energies are measured in lengths of
// the input mesh: planarity is the diagonal distance relative to the input diagonals, closeness is
// relative to the mean input edge, and an edge barrier keeps every edge from collapsing. So a
// short edge cannot absorb non-planarity cheaply and the result cannot degenerate.

#include "robust/options/RobustOptions.hpp"
#include "robust/terms/FairnessStencils.hpp"
#include "robust/terms/RobustElements.hpp"

#include <Derivo/Scalar.hpp>

#include <Eigen/Core>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace Velquor
{

namespace reference_detail
{

template <typename T>
double value_of(const T& t)
{
    if constexpr (std::is_same_v<T, double>)
        return t;
    else
        return t.value;
}

} // namespace reference_detail

// Per patch (P0, P1, P2, P3), with diagonals u = P2 - P0, v = P3 - P1 and d the input mean diagonal:
//
//   weight * (8 / n_windows) * V^2 / (d^2 * (|u x v|^2 + (1e-6 d^2)^2)),   V = (P1 - P0) . (u x v)
//
// V / |u x v| is the distance between the two diagonal lines, so for a quad this is 8 times the
// squared diagonal distance over d. The current |u x v| in the denominator makes the energy grow
// when a quad folds so that two opposite corners approach each other.
struct RobustPlanarityEnergy
{
    const std::vector<PlanarityPatch>& patches;
    const double& n_windows;

    template <typename ElementT>
    typename ElementT::Value operator()(ElementT& element) const
    {
        using T = typename ElementT::Value;
        using Vec3 = Eigen::Matrix<T, 3, 1>;
        using robust_detail::cross;
        using robust_detail::dot;

        const PlanarityPatch& patch = patches[static_cast<std::size_t>(element.handle)];
        const Vec3 P0 = element.variables(std::int64_t(patch.corners[0]));
        const Vec3 P1 = element.variables(std::int64_t(patch.corners[1]));
        const Vec3 P2 = element.variables(std::int64_t(patch.corners[2]));
        const Vec3 P3 = element.variables(std::int64_t(patch.corners[3]));

        const Vec3 u = P2 - P0;
        const Vec3 v = P3 - P1;
        const Vec3 normal = cross(u, v);
        const T volume = dot(Vec3(P1 - P0), normal);

        const double d_sq = patch.mean_diagonal * patch.mean_diagonal;
        const double floor = planarity_regularisation * d_sq;
        const double factor = patch.weight * 8.0 / (n_windows * d_sq);
        const T denominator = (normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]) + floor * floor;
        return factor * (Derivo::square(volume) / denominator);
    }
};

// Per vertex: w / (n * h^2) * |x - x0|^2, with h the mean input edge length, so the weight means
// the same on coarse and fine meshes. w is the driver's current weight, read at every evaluation.
struct RobustClosenessEnergy
{
    const std::vector<Eigen::Vector3d>& targets; // scaled input positions
    const double& w;
    const double& normaliser; // n * h^2

    template <typename ElementT>
    typename ElementT::Value operator()(ElementT& element) const
    {
        using T = typename ElementT::Value;
        using Vec3 = Eigen::Matrix<T, 3, 1>;

        const Vec3 x = element.variables(element.handle);
        const Eigen::Vector3d& x0 = targets[static_cast<std::size_t>(element.handle)];
        const T dx = x[0] - x0[0];
        const T dy = x[1] - x0[1];
        const T dz = x[2] - x0[2];
        return (w / normaliser) * ((dx * dx + dy * dy) + dz * dz);
    }
};

// Per unique edge of input length L, with r the floor ratio (min_edge_ratio):
// (1 / n_edges) * max(0, r^2 L^2 / |e|^2 - 1)^2. Exactly zero while the edge is at least r L long;
// grows without bound as the edge shrinks to nothing.
struct EdgeBarrierEnergy
{
    const std::vector<BarrierEdge>& edges;
    const double& n_edges;
    double ratio = RobustOptions{}.min_edge_ratio;

    template <typename ElementT>
    typename ElementT::Value operator()(ElementT& element) const
    {
        using T = typename ElementT::Value;
        using Vec3 = Eigen::Matrix<T, 3, 1>;

        const BarrierEdge& edge = edges[static_cast<std::size_t>(element.handle)];
        const Vec3 a = element.variables(std::int64_t(edge.a));
        const Vec3 b = element.variables(std::int64_t(edge.b));
        const double threshold_sq = ratio * ratio * edge.rest_length_sq;
        // Decided on plain values before any derivative is formed: most edges are long enough,
        // and for them the energy and all its derivatives are exactly 0.
        double length_sq_value = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            const double d = reference_detail::value_of(b[k]) - reference_detail::value_of(a[k]);
            length_sq_value += d * d;
        }
        if (!(length_sq_value < threshold_sq))
            return T(0.0);
        const Vec3 e = b - a;
        const T length_sq = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
        const T excess = threshold_sq / length_sq - 1.0;
        return Derivo::square(excess) / n_edges;
    }
};

// Per stencil: f * w / (n * h^2) * |sum_i c_i x_i - rest|^2, with the same normaliser n * h^2 as
// the closeness, so that the fairness weight f is relative to the closeness weight w and follows
// its schedule, on coarse and fine meshes alike.
template <int N>
struct FairnessEnergy
{
    const std::vector<FairnessStencil<N>>& stencils;
    const double& w;
    double fairness = 0.0;
    const double& normaliser;

    template <typename ElementT>
    typename ElementT::Value operator()(ElementT& element) const
    {
        using T = typename ElementT::Value;
        using Vec3 = Eigen::Matrix<T, 3, 1>;

        const FairnessStencil<N>& stencil = stencils[static_cast<std::size_t>(element.handle)];
        Vec3 delta(T(-stencil.rest[0]), T(-stencil.rest[1]), T(-stencil.rest[2]));
        for (int i = 0; i < N; ++i)
        {
            const Vec3 x = element.variables(std::int64_t(stencil.vertices[static_cast<std::size_t>(i)]));
            const double c = stencil.coefficients[static_cast<std::size_t>(i)];
            for (int k = 0; k < 3; ++k)
                delta[k] = delta[k] + c * x[k];
        }
        return (fairness * w / normaliser) * ((delta[0] * delta[0] + delta[1] * delta[1]) + delta[2] * delta[2]);
    }
};

} // namespace Velquor
