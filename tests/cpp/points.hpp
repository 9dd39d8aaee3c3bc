#pragma once
// Test fixtures: 3-D points stacked into a variable vector, vertex v at entries 3v .. 3v+2.

#include <Eigen/Core>

#include <vector>

inline Eigen::VectorXd stack(const std::vector<Eigen::Vector3d>& points)
{
    Eigen::VectorXd x(3 * static_cast<Eigen::Index>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
        x.segment<3>(3 * static_cast<Eigen::Index>(i)) = points[i];
    return x;
}
