#pragma once
// What the robust planarization measures on the input mesh before it starts, and the figures it
// reports about a result: planarity, displacement and shortest edge.

#include "robust/mesh/FlatFaces.hpp"
#include "robust/terms/RobustElements.hpp"

#include <Eigen/Core>

#include <vector>

namespace Velquor
{

struct RobustMesh
{
    double scale = 1.0;                   // sqrt(3) / bounding-box diagonal, as the classic mode
    std::vector<Eigen::Vector3d> targets; // scaled input positions, one per vertex
    std::vector<PlanarityPatch> patches;  // one per quad, one per window of a larger face
    double n_windows = 0.0;               // 4-corner windows of all faces (a quad has four)
    std::vector<BarrierEdge> edges;       // unique edges of positive input length
    double mean_edge_length = 1.0;        // over those edges (scaled); 1 when there are none
};

// Validates the input (finite vertices, an extent, faces of three or more corners, indices in
// range) and precomputes everything the energies need. Triangles contribute edges only.
// Windows whose input diagonals both have zero length carry no planarity element.
RobustMesh prepare_robust_mesh(const std::vector<Eigen::Vector3d>& vertices, const FlatFaces& faces);

// Largest diagonal distance over mean current diagonal length among the patches of x (a
// variable vector in any units): for quads the usual planarity measure, for larger faces the
// worst of their windows. Patches with parallel or zero diagonals count as planar.
double max_patch_planarity(const std::vector<PlanarityPatch>& patches, const Eigen::VectorXd& x);

// Shortest ratio of current to input length among the edges; 1 when there are none.
double shortest_edge_ratio(const std::vector<BarrierEdge>& edges, const Eigen::VectorXd& x);

struct Displacement
{
    double rms = 0.0; // root mean square of the vertex moves
    double max = 0.0; // largest vertex move
};

// Vertex moves of x from the targets, in the units of x.
Displacement displacement(const std::vector<Eigen::Vector3d>& targets, const Eigen::VectorXd& x);

} // namespace Velquor
