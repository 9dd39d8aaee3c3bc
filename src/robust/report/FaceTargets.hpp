#pragma once
// Per-face figures a user states a fabrication tolerance in, and the test whether a result
// meets it, so that a run can stop as soon as it is good enough.

#include "robust/mesh/FlatFaces.hpp"

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Velquor
{

// Either bound may be absent; a face meets the target when it meets every bound given.
struct FaceTarget
{
    std::optional<double> planarity; // face measure as velquor.planarity (dimensionless)
    std::optional<double> distance;  // largest corner distance from the face's plane (input units)

    bool given() const { return planarity.has_value() || distance.has_value(); }
};

// Quads: the distance between the diagonal lines over the mean diagonal length. Larger faces:
// the largest corner distance from the least-squares plane over the mean length of all
// diagonals. Triangles and faces without a diagonal length: 0. x holds 3 coordinates per vertex.
double face_planarity(const std::vector<int>& face, const Eigen::VectorXd& x);

// Largest distance of a corner from the least-squares plane of the face's corners, in the units
// of x; 0 for triangles.
double face_plane_distance(const std::vector<int>& face, const Eigen::VectorXd& x);

// Whether every face in `faces` (indices into `all_faces`) meets the target; x is in scaled
// units, and distances are compared after dividing by `scale` (scaled = scale * input).
bool faces_meet_target(const FlatFaces& all_faces, const std::vector<int>& faces,
                       const Eigen::VectorXd& x, double scale, const FaceTarget& target);

// Faces with at least one free corner (nothing else can change); `fixed` may repeat indices.
std::vector<int> faces_with_a_free_corner(const FlatFaces& faces, int n_vertices,
                                          const std::vector<int>& fixed);

} // namespace Velquor
