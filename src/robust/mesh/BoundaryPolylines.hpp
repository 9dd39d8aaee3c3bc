#pragma once
// The boundary of a mesh as polylines: closed loops, and open chains between the vertices where
// boundaries meet (more than two boundary neighbours) or end.

#include "robust/mesh/FlatFaces.hpp"

#include <Eigen/Core>

#include <vector>

namespace Velquor
{

struct Polyline
{
    std::vector<Eigen::Vector3d> points;
    bool closed = true; // the last point joins the first
};

// The boundary edges (edges of one face) of the faces over these points, walked into polylines.
std::vector<Polyline> boundary_polylines(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& points);

// The point of the polyline closest to p, the polyline's unit direction there (at one of its
// points the mean of the two segments meeting there) and the distance.
struct PolylineFoot
{
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    Eigen::Vector3d direction = Eigen::Vector3d::UnitX();
    double distance = 0.0;
};
PolylineFoot closest_on_polyline(const Polyline& line, const Eigen::Vector3d& p);

} // namespace Velquor
