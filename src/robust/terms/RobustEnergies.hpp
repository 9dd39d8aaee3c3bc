#pragma once
// The three energies of the robust planarization, each written once for every number type:
// plain doubles (value only) and the framework's first- and second-order scalars.
//
// Unlike the classic energy of unit edge directions, these energies are measured in lengths of
// the input mesh: planarity is the diagonal distance relative to the input diagonals, closeness is
// relative to the mean input edge, and an edge barrier keeps every edge from collapsing. So a
// short edge cannot absorb non-planarity cheaply and the result cannot degenerate.

#include "module/shared/MeshInput.hpp"

#include <Derivo/Scalar.hpp>

#include <Eigen/Core>

#include <cstdint>
#include <type_traits>
#include <vector>

namespace Velquor
{

// Where a planarity element looks: four consecutive corners, how many identical windows it
// stands for, and the mean length of its two input diagonals (scaled units).
struct PlanarityPatch
{
    Window corners;
    double weight = 1.0;        // 4 for a quad (its four windows are one), 1 for a window of a larger face
    double mean_diagonal = 0.0; // (|P2 - P0| + |P3 - P1|) / 2 at the input, positive
};

// A unique mesh edge and its input length squared (scaled units).
struct BarrierEdge
{
    int a = 0;
    int b = 0;
    double rest_length_sq = 0.0; // positive
};

namespace robust_detail
{

template <typename T>
double value_of(const T& t)
{
    if constexpr (std::is_same_v<T, double>)
        return t;
    else
        return t.value;
}

// Written out rather than Eigen's cross(), so every number type takes the same six products.
template <typename T>
Eigen::Matrix<T, 3, 1> cross(const Eigen::Matrix<T, 3, 1>& a, const Eigen::Matrix<T, 3, 1>& b)
{
    return Eigen::Matrix<T, 3, 1>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

template <typename T>
T dot(const Eigen::Matrix<T, 3, 1>& a, const Eigen::Matrix<T, 3, 1>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace robust_detail

// Relative share of the diagonal cross product that keeps the planarity energy finite when the
// diagonals become parallel.
constexpr double planarity_regularisation = 1e-6;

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

// Default fraction of its input length below which an edge is pushed back.
constexpr double barrier_edge_ratio = 0.8;

// Per unique edge of input length L, with r the floor ratio (0.8 by default):
// (1 / n_edges) * max(0, r^2 L^2 / |e|^2 - 1)^2. Exactly zero while the edge is at least r L long;
// grows without bound as the edge shrinks to nothing.
struct EdgeBarrierEnergy
{
    const std::vector<BarrierEdge>& edges;
    const double& n_edges;
    double ratio = barrier_edge_ratio;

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
            const double d = robust_detail::value_of(b[k]) - robust_detail::value_of(a[k]);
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

} // namespace Velquor
