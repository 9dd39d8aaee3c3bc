#pragma once
// The optimisation's variables hold the positions of the vertices one after another, three
// coordinates each (x, y, z of vertex 0, then of vertex 1, ...).

#include <Eigen/Core>

namespace Velquor
{

// The position of vertex v in x.
template <typename Index>
Eigen::Vector3d vertex_at(const Eigen::VectorXd& x, const Index v)
{
    return x.segment<3>(3 * static_cast<Eigen::Index>(v));
}

} // namespace Velquor
