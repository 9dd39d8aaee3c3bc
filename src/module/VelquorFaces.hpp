#pragma once
// The planarization: make the faces planar while moving the vertices as little as possible.

#include "VelquorSettings.hpp"

#include <Eigen/Core>

#include <functional>
#include <vector>

namespace Velquor
{

// Minimises planarity energy plus a decaying closeness energy by projected Newton iterations.
// Returns the optimised positions in input units, one per input vertex, in input order. Vertices
// listed in fixed_vertices do not move. Every failure is a std::runtime_error "[ERROR] ...".
std::vector<Eigen::Vector3d> velquor_faces(const std::vector<Eigen::Vector3d>& vertices,
                                           const std::vector<std::vector<int>>& faces,
                                           const std::vector<int>& fixed_vertices, const VelquorSettings& settings);

// The same, calling before_iteration (when not empty) before every Newton iteration; it may throw
// to abort the call, e.g. when the user pressed Ctrl-C. The result does not depend on the hook.
std::vector<Eigen::Vector3d> velquor_faces(const std::vector<Eigen::Vector3d>& vertices,
                                           const std::vector<std::vector<int>>& faces,
                                           const std::vector<int>& fixed_vertices, const VelquorSettings& settings,
                                           const std::function<void()>& before_iteration);

} // namespace Velquor
