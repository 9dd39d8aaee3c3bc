#pragma once
// What the elements of the robust objective act on: the planarity patches and the barrier edges,
// with the constants and vector products that every form of their energies shares, so that the
// closed forms the method evaluates and the reference forms of the tests take the same products
// in the same order.

#include "module/shared/MeshInput.hpp"

#include <Eigen/Core>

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

} // namespace Velquor
