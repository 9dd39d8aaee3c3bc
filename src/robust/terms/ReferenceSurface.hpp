#pragma once
// Closeness to a reference surface instead of to the input positions: vertices may slide along
// the surface, and only their distance from it, with a small tangential pull towards the input
// positions so that they do not drift, costs.
//
// Per free vertex, with q its closest point on the reference triangles, n the unit normal of that
// triangle, P = I - n n^T, w the closeness weight of the round and tau the tangential weight:
//   E = w / (n_v h^2) * ((n . (x - q))^2 + tau |P (x - x0)|^2),
// the distance measured to the tangent plane at q. q and n are found afresh at the end of every
// round (and before the first), so within a round the term is a fixed quadratic.
//
// Closest points: a k-d tree (nanoflann, Debian's libnanoflann-dev) finds the reference vertices
// nearest to x, and the exact closest point is taken over the triangles around them, which is
// exact on meshes tessellated finely compared with the moves.

#include "robust/terms/AddedTerm.hpp"
#include "robust/mesh/FlatFaces.hpp"

#include <Eigen/Core>

#include <array>
#include <memory>
#include <vector>

namespace Velquor
{

class ReferenceSurface final : public AddedTerm
{
public:
    // points and triangles of the reference (scaled units); targets: the scaled input positions.
    ReferenceSurface(std::vector<Eigen::Vector3d> points, std::vector<std::array<int, 3>> triangles,
                     const std::vector<Eigen::Vector3d>& targets, double tangential_weight, double normaliser);
    ~ReferenceSurface() override;

    // Finds the closest points and normals of x.
    void update(const Eigen::VectorXd& x);

    struct Distances
    {
        double rms = 0.0;
        double max = 0.0;
    };
    // Distances of the vertices of x from the reference (units of x).
    Distances distances(const Eigen::VectorXd& x) const;

    void couple(Derivo::LowerPattern<3>& lower) const override;
    void locate(const Derivo::LowerPattern<3>& lower) override;
    double value(const Eigen::VectorXd& x, double w) const override;
    double add_derivatives(const Eigen::VectorXd& x, double w, const std::vector<int>& reduced_of,
                           double* gradient, double* hessian) const override;

private:
    struct Foot
    {
        Eigen::Vector3d point = Eigen::Vector3d::Zero();
        Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
        double distance = 0.0;
    };
    struct Index; // the k-d tree

    std::vector<Eigen::Vector3d> points;
    std::vector<std::array<int, 3>> triangles;
    std::vector<std::vector<int>> triangles_at; // per reference vertex
    const std::vector<Eigen::Vector3d>& targets;
    double tangential = 0.0;
    double normaliser = 1.0;
    std::unique_ptr<Index> index;
    std::vector<Foot> feet;                    // per vertex
    std::vector<std::array<int, 9>> positions; // per vertex: its own block in the pattern

    Foot foot(const Eigen::Vector3d& p) const;
    // Of vertex v at x: its offset along the normal from its foot, and its move from the input
    // position across the normal.
    struct Offsets
    {
        double normal = 0.0;
        Eigen::Vector3d along = Eigen::Vector3d::Zero();
    };
    Offsets offsets(const Eigen::VectorXd& x, std::size_t v) const;
};

// The faces as triangles, each face fanned from its first corner.
std::vector<std::array<int, 3>> fan_triangles(const FlatFaces& faces);

// How far (over the mesh's bounding-box diagonal) a vertex of the input may be from a reference
// surface the caller gives. A reference is the surface the mesh was made on; one that far away is
// in other units or in another place, and holding the mesh to it would pull the vertices across
// that distance.
constexpr double max_reference_distance = 0.1;
// How far (over the mean edge length) a sliding vertex may be from the reference's boundary. The
// sliding vertices are put onto that boundary before the first round while the boundary corners
// stay; a jump of more than half an edge folds the faces at the corners.
constexpr double max_guide_distance = 0.5;

// Refuses (as bad input) a reference the mesh cannot be held to: no triangle of positive area.
void check_reference_area(const std::vector<Eigen::Vector3d>& points,
                          const std::vector<std::array<int, 3>>& triangles);
// Refuses a reference an input vertex is farther from than max_reference_distance, given the
// largest distance over the bounding-box diagonal.
void check_reference_distance(double largest_relative);
// Refuses a reference whose boundary a sliding vertex is farther from than max_guide_distance,
// given the largest distance and the mean edge length (both in the same units).
void check_guide_distance(double largest, double mean_edge_length);

} // namespace Velquor
