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

// How far one face is from planar: the one measure of the stop test, the report, velquor.planarity
// and velquor check (which reach it through the binding).
//   planarity: quads, the distance between the diagonal lines over the mean diagonal length;
//     larger faces, the largest corner distance from the least-squares plane over the
//     root-mean-square length of the diagonals (all segments between non-adjacent corners);
//     triangles and faces without a diagonal length, 0. Dimensionless.
//   plane_distance: the largest distance of a corner from the least-squares plane of the corners,
//     in the units of x; 0 for triangles.
// Each face is measured on its corners scaled by a power of two near its own extent, so the
// measure is the same at every scale and finite corners always give finite figures.
struct FaceMeasure
{
    double planarity = 0.0;
    double plane_distance = 0.0;
};

// Face f of `faces` at x (3 coordinates per vertex); scratch holds its corners, reused between
// calls so that measuring many faces allocates once.
FaceMeasure measure_face(const FlatFaces& faces, std::size_t f, const Eigen::VectorXd& x,
                         std::vector<Eigen::Vector3d>& scratch);

// measure_face's planarity alone: a quad's needs no plane fit, which only its distance does.
double measure_planarity(const FlatFaces& faces, std::size_t f, const Eigen::VectorXd& x,
                         std::vector<Eigen::Vector3d>& scratch);

// measure_face of one face given by its corners.
double face_planarity(const std::vector<int>& face, const Eigen::VectorXd& x);
double face_plane_distance(const std::vector<int>& face, const Eigen::VectorXd& x);

// Whether a face of this measure meets the target; distances are compared after dividing by
// `scale` (x = scale * input).
bool meets_target(const FaceMeasure& measure, double scale, const FaceTarget& target);

// Whether every face in `faces` (indices into `all_faces`) meets the target; x is in scaled
// units, and distances are compared after dividing by `scale` (scaled = scale * input).
bool faces_meet_target(const FlatFaces& all_faces, const std::vector<int>& faces,
                       const Eigen::VectorXd& x, double scale, const FaceTarget& target);

// Faces with at least one free corner (nothing else can change); `fixed` may repeat indices.
std::vector<int> faces_with_a_free_corner(const FlatFaces& faces, int n_vertices,
                                          const std::vector<int>& fixed);

} // namespace Velquor
