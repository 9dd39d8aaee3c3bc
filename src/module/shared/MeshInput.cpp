/*
 * Prepares a mesh for the optimiser: checks coordinates and indices, finds the factor that brings
 * the bounding-box diagonal to sqrt3, and builds the windows and the matrix of free coordinates.
 * The diagonal feeds the scale, whose checks turn a zero, tiny or overflowing extent into an
 * error. Coordinates have to be checked before the scale is taken, because the box search does not
 * notice every NaN. An empty vertex list gives a warning and a scale of 1 rather than an error.
 * The functions share no state.
 */
#include "MeshInput.hpp"

#include <Derivo/Utils/Report.hpp>

#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Velquor
{

namespace
{

// sqrt(dx^2 + dy^2 + dz^2) when the squares could over- or underflow: divide by the largest
// extent first. Only used outside the range where the plain formula is exact enough.
double safe_diagonal(const Eigen::Vector3d& d)
{
    const double m = d.cwiseAbs().maxCoeff();
    // Without this a zero vector would be divided by 0 and give NaN.
    if (m == 0.0)
        return 0.0;
    // For (3e200, 4e200, 0) m is 4e200 and u is (0.75, 1, 0), whose length 1.25 times m gives
    // 5e200, while the plain squares would overflow.
    const Eigen::Vector3d u = d / m;
    return m * std::sqrt((u.x() * u.x() + u.y() * u.y()) + u.z() * u.z());
}

} // namespace

double compute_bounding_box_diameter(const std::vector<Eigen::Vector3d>& vertices)
{
    if (vertices.empty())
    {
        report_warning("Tried to compute the bounding box of an empty mesh!");
        return sqrt3;
    }
    Eigen::Vector3d lo = vertices.front(), hi = vertices.front();
    for (const Eigen::Vector3d& v : vertices)
    {
        for (int k = 0; k < 3; ++k)
        {
            if (v[k] < lo[k])
                lo[k] = v[k];
            if (v[k] > hi[k])
                hi[k] = v[k];
        }
    }
    const Eigen::Vector3d d = hi - lo;
    // Squares of extents in this range are normal doubles, so the plain formula loses nothing.
    const double largest = d.cwiseAbs().maxCoeff();
    // A zero extent takes this branch too and returns exactly 0, the value compute_scale tests
    // for.
    if (largest == 0.0 || (largest > 1e-150 && largest < 1e150))
        return std::sqrt((d.x() * d.x() + d.y() * d.y()) + d.z() * d.z());
    // With hi at 1.5e308 and lo at -1.5e308 the difference is infinite but the half extent is
    // 1.5e308. Doubling may still give infinity, which compute_scale then rejects because its
    // scale becomes 0.
    if (!std::isfinite(largest)) // hi - lo overflowed: measure the half box instead
        return 2.0 * safe_diagonal(hi / 2.0 - lo / 2.0);
    return safe_diagonal(d);
}

void check_vertices_finite(const std::vector<Eigen::Vector3d>& vertices)
{
    for (std::size_t v = 0; v < vertices.size(); ++v)
    {
        if (!vertices[v].allFinite())
            report_error("Vertex " << v << " has a coordinate that is not finite: (" << vertices[v].x() << ", "
                                   << vertices[v].y() << ", " << vertices[v].z() << ").");
    }
}

void check_result_representable(const std::vector<Eigen::Vector3d>& result)
{
    for (std::size_t v = 0; v < result.size(); ++v)
    {
        if (!result[v].allFinite())
            report_error("The planarized position of vertex " << v << " is too large for a double: (" << result[v].x()
                                                              << ", " << result[v].y() << ", " << result[v].z()
                                                              << "). Scale the mesh down before planarizing it.");
    }
}

double compute_scale(const std::vector<Eigen::Vector3d>& vertices)
{
    const double diameter = compute_bounding_box_diameter(vertices);
    if (!vertices.empty() && diameter == 0.0)
        report_error("All " << vertices.size()
                            << " vertices of the mesh coincide: a mesh without extent cannot be planarized.");
    const double scale = sqrt3 / diameter;
    // A subnormal diameter such as 1e-320 makes the quotient infinite, and an infinite one makes
    // it 0; both would ruin the scaled positions.
    if (!std::isfinite(scale) || scale == 0.0)
        report_error("The mesh's bounding-box diagonal (" << diameter
                                                          << ") is too small or too large to be normalised.");
    return scale;
}

std::vector<Window> make_windows(const std::vector<std::vector<int>>& faces, const int n_vertices)
{
    std::vector<Window> windows;
    for (std::size_t face_index = 0; face_index < faces.size(); ++face_index)
    {
        const std::vector<int>& f = faces[face_index];
        const int s = static_cast<int>(f.size());
        assert_geq(s, 3);
        // Triangles are range-checked as well, although they yield no window.
        for (const int corner : f)
        {
            if (corner < 0 || corner >= n_vertices)
                report_error("Face " << face_index << " has corner index " << corner
                                     << ", outside the vertex range 0.." << n_vertices - 1 << ".");
        }
        if (s == 3)
            continue; // triangles are planar already
        // A pentagon gives five windows that wrap around its end: i = 3 takes corners 3, 4, 0 and
        // 1.
        for (int i = 0; i < s; ++i)
            windows.emplace_back(f[i], f[(i + 1) % s], f[(i + 2) % s], f[(i + 3) % s]);
    }
    return windows;
}

Eigen::SparseMatrix<double> make_reduced_basis(const int n_vertices, const std::vector<int>& fixed_vertices)
{
    const int rows = 3 * n_vertices;
    Eigen::SparseMatrix<double> B(rows, rows);
    if (fixed_vertices.empty())
    {
        B.setIdentity();
        return B;
    }

    std::vector<bool> fixed(static_cast<std::size_t>(n_vertices), false);
    for (const int i : fixed_vertices)
    {
        if (i < 0 || i >= n_vertices)
            report_error("Fixed vertex index " << i << " is outside the vertex range 0.." << n_vertices - 1 << ".");
        // Flags make repeats harmless: with 4 vertices and the list 1, 1 one vertex is fixed, so m
        // is 9.
        fixed[static_cast<std::size_t>(i)] = true;
    }
    const int n_fixed = static_cast<int>(std::count(fixed.begin(), fixed.end(), true));
    const int m = 3 * (n_vertices - n_fixed);

    std::vector<Eigen::Triplet<double, int>> triplets;
    triplets.reserve(static_cast<std::size_t>(m));
    int j = 0;
    for (int v = 0; v < n_vertices; ++v)
    {
        // j stands still for a fixed vertex, so the columns have no gaps: with vertex 1 fixed,
        // vertex 2 has rows 6 to 8 and columns 3 to 5.
        if (fixed[static_cast<std::size_t>(v)])
            continue;
        triplets.emplace_back(3 * v, j, 1.0);
        triplets.emplace_back(3 * v + 1, j + 1, 1.0);
        triplets.emplace_back(3 * v + 2, j + 2, 1.0);
        j += 3;
    }
    assert_eq(j, m);
    B = Eigen::SparseMatrix<double>(rows, m);
    B.setFromTriplets(triplets.begin(), triplets.end());
    assert_eq(B.rows(), Eigen::Index(rows));
    assert_eq(B.cols(), Eigen::Index(m));
    return B;
}

} // namespace Velquor
