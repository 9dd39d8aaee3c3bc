#pragma once
// Test fixtures: 3-D points stacked into a variable vector, vertex v at entries 3v .. 3v+2.

#include <Eigen/Core>

#include <algorithm>
#include <vector>

inline Eigen::VectorXd stack(const std::vector<Eigen::Vector3d>& points)
{
    Eigen::VectorXd x(3 * static_cast<Eigen::Index>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
        x.segment<3>(3 * static_cast<Eigen::Index>(i)) = points[i];
    return x;
}

// The reduced numbering of an added term's test: per global coordinate of n vertices its
// reduced index, -1 for the coordinates of the fixed vertices, and per reduced index its global
// coordinate.
struct FreeCoordinates
{
    std::vector<int> reduced_of;
    std::vector<int> free;
};

inline FreeCoordinates free_coordinates(const int n, const std::vector<int>& fixed)
{
    FreeCoordinates c;
    c.reduced_of.assign(static_cast<std::size_t>(3 * n), -1);
    for (int v = 0, r = 0; v < n; ++v)
        for (int k = 0; k < 3; ++k)
            if (std::find(fixed.begin(), fixed.end(), v) == fixed.end())
            {
                c.reduced_of[static_cast<std::size_t>(3 * v + k)] = r++;
                c.free.push_back(3 * v + k);
            }
    return c;
}
