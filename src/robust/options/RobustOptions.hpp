#pragma once
// The options of the robust planarization, each field with its default. Their public names,
// meanings and ranges are in RobustOptionTable.hpp.

#include "robust/mesh/FlatFaces.hpp"

#include <Eigen/Core>

#include <limits>
#include <optional>
#include <vector>

namespace Velquor
{

struct RobustOptions
{
    int rounds = 10;                  // rounds of the closeness schedule
    double first_weight = 1.0;        // closeness weight of the first round
    // Closeness weight of the last round; unset, last_round_weight() chooses it.
    std::optional<double> last_weight;
    int max_iterations = 50;          // Newton iterations per round at most
    double relative_tolerance = 1e-5; // a round ends when the decrement or |df| falls below this times f
    // Stop the schedule once the RMS vertex move over the bounding-box diagonal exceeds this, and
    // return the last round within it (the input when even the first round exceeds it).
    double displacement_budget = std::numeric_limits<double>::infinity();
    double min_edge_ratio = 0.8; // the edge barrier holds every edge above this share of its input length
    // Stop at the first step after which every face with a free corner meets the targets given:
    // the face measure of velquor.planarity, and the largest corner distance from the face's
    // least-squares plane in input units.
    std::optional<double> target_planarity;
    std::optional<double> target_distance;
    // Weight of the layout fairness relative to the closeness weight, whose schedule it follows.
    double fairness = 10.0;
    // The corner guard: every corner keeps to [min(band, input), max(180 - band, input)] degrees;
    // 0 turns it off.
    double corner_band = 15.0;
    // Boundary vertices slide along the input boundary polylines; those where the boundary turns
    // by corner_angle degrees or more stay fixed.
    bool slide_boundary = false;
    double corner_angle = 30.0;
    // Closeness measured to the input mesh as a surface (triangulated) rather than to the input
    // positions, so that vertices may slide along it; tangential_weight keeps them from drifting.
    bool reference_surface = false;
    double tangential_weight = 0.01;
    // The face planes around every interior vertex should touch one cone of revolution as well as
    // be planar, so that the mesh has face offsets and torsion-free beams.
    bool conical = false;
    // The reference surface given by the caller (input units), used when reference_surface is
    // set; empty: the input mesh itself. Not in the options table: it is data, not a setting.
    std::vector<Eigen::Vector3d> reference_vertices;
    FlatFaces reference_faces;
    // Threads for the element evaluation and the factorisation; 0: the cores this process may use.
    // The result is the same for every count.
    int threads = 0;

    // The closeness weight of the last round: last_weight when given, else 1e-9, and 1e-12 with
    // the conical option. A conical run still has the cone condition to meet when planarity is
    // met, and at 1e-9 the closeness left holds its defects and planarity near 1e-8; at 1e-12
    // both reach 1e-13 on the generated meshes (bench/conical_bench.py, docs/conical-meshes.md).
    double last_round_weight() const { return last_weight ? *last_weight : (conical ? 1e-12 : 1e-9); }
};

} // namespace Velquor
