#pragma once
// Turning the caller's mesh into what the optimisation works with: the scale that normalises the
// mesh size, the 4-corner windows on which planarity is measured, and the reduced basis that
// removes fixed vertices from the linear solves. Part of the classic module, and shared with the
// robust method, which prepares its input the same way.

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <vector>

namespace Velquor
{

// After scaling, the bounding-box diagonal is sqrt(3): the diagonal of a unit cube.
constexpr double sqrt3 = 1.7320508075688772;

// Four vertex indices of consecutive face corners.
using Window = Eigen::Matrix<int, 4, 1>;

// Length of the diagonal of the axis-aligned bounding box of the vertices.
double compute_bounding_box_diameter(const std::vector<Eigen::Vector3d>& vertices);

// Rejects a vertex with a NaN or infinite coordinate, naming it.
void check_vertices_finite(const std::vector<Eigen::Vector3d>& vertices);

// The positions are finite throughout an optimisation in scaled units, but dividing the scale out
// can still overflow: for a mesh that reaches close to the largest double, a vertex that moves
// outwards lands beyond it. Such a position cannot be represented, so the call fails (naming the
// vertex) instead of returning infinities.
void check_result_representable(const std::vector<Eigen::Vector3d>& result);

// sqrt(3) / diameter, rejecting meshes whose vertices all coincide (no size to normalise by).
double compute_scale(const std::vector<Eigen::Vector3d>& vertices);

// One window per corner of every face with four or more corners, running forward four corners.
// Rejects faces with fewer than three corners and corners outside 0 .. n_vertices-1.
std::vector<Window> make_windows(const std::vector<std::vector<int>>& faces, int n_vertices);

// The 3n x m matrix whose columns are the free coordinates, three per free vertex in vertex order.
// Rejects fixed indices outside 0 .. n_vertices-1; a vertex listed twice is fixed once.
Eigen::SparseMatrix<double> make_reduced_basis(int n_vertices, const std::vector<int>& fixed_vertices);

} // namespace Velquor
