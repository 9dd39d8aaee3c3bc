#pragma once
// Test grids, in the "ij" order of the Python package's velquor.grids: an n x n vertex grid over
// [-1, 1]^2, vertex i * n + j at x = -1 + 2 i / (n - 1), y = -1 + 2 j / (n - 1), placed at
// place(x, y) (which may lift it onto a surface and add noise), and the quads (i, j), (i + 1, j),
// (i + 1, j + 1), (i, j + 1), column after column, counter-clockwise seen from +z.

#include <Eigen/Core>

#include <vector>

struct QuadGrid
{
    std::vector<Eigen::Vector3d> vertices;
    std::vector<std::vector<int>> faces;
};

template <typename Place>
QuadGrid quad_grid(const int n, Place&& place)
{
    QuadGrid grid;
    grid.vertices.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            const double x = -1.0 + 2.0 * i / (n - 1), y = -1.0 + 2.0 * j / (n - 1);
            grid.vertices.push_back(place(x, y));
        }
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j)
        {
            const int a = i * n + j;
            grid.faces.push_back({a, a + n, a + n + 1, a + 1});
        }
    return grid;
}
