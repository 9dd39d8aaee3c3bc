#pragma once
// The robust planarization: planar faces without collapsing edges or large moves, on real and
// fine meshes as well as on clean test grids.
//
// Same framework and input preparation as the classic mode, different objective and solver
// control: planarity as diagonal distance relative to the input diagonals, closeness relative to
// the mean edge length, a barrier that keeps every edge above 0.8 of its input length, mirrored
// element Hessians and an adaptive diagonal shift. The closeness weight decays over the rounds
// from first_weight to last_weight.

#include "FairnessEnergy.hpp"
#include "FlatFaces.hpp"
#include "PhaseObserver.hpp"

#include <Eigen/Core>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace Velquor
{

struct RobustOptions
{
    int rounds = 10;                  // rounds of the closeness schedule
    double first_weight = 1.0;        // closeness weight of the first round
    double last_weight = 1e-9;        // closeness weight of the last round
    int max_iterations = 50;          // Newton iterations per round at most
    double relative_tolerance = 1e-5; // a round ends when the decrement or |df| falls below this times f
    // Stop the schedule once the RMS vertex move over the bounding-box diagonal exceeds this, and
    // return the last round within it (the input when even the first round exceeds it).
    double displacement_budget = std::numeric_limits<double>::infinity();
    double min_edge_ratio = 0.8; // the edge barrier holds every edge above this share of its input length
    // Stop after the first round in which every face with a free corner meets the targets given:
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
    // The reference surface given by the caller (input units), used when reference_surface is
    // set; empty: the input mesh itself. Not in the options table: it is data, not a setting.
    std::vector<Eigen::Vector3d> reference_vertices;
    FlatFaces reference_faces;
    // Threads for the element evaluation and the factorisation; 0: the cores this process may use.
    // The result is the same for every count.
    int threads = 0;
};

// What the driver knows at the end of each round; handed to the progress callback.
struct RoundInfo
{
    int round = 0;              // 0-based
    int rounds = 0;             // rounds planned
    double weight = 0.0;        // closeness weight of this round
    double energy = 0.0;        // objective at the end of the round
    double max_planarity = 0.0; // worst diagonal distance over mean diagonal length
    int iterations = 0;         // accepted Newton steps in this round
    double rms_displacement = 0.0; // relative to the bounding-box diagonal
    bool gave_up = false;          // an iteration found no acceptable step even with the largest shift
    // The scaled positions at the end of the round (3 per vertex), for the callback only: set
    // while on_round runs and null in the report.
    const Eigen::VectorXd* positions = nullptr;
};

struct RobustReport
{
    std::vector<RoundInfo> rounds; // every round run, the one that broke the budget included
    int rounds_kept = 0;           // rounds whose result is in the returned positions
    bool budget_exceeded = false;
    bool gave_up = false;          // some round found no acceptable step even with the largest shift
    double max_planarity = 0.0;    // of the result, as in RoundInfo
    double rms_displacement = 0.0; // of the result, relative to the bounding-box diagonal
    double max_displacement = 0.0; // of the result, relative to the bounding-box diagonal
    double shortest_edge_ratio = 1.0; // shortest current over input edge length of the result
    bool target_reached = false;      // every face with a free corner met the targets
    int target_round = -1;            // 0-based round after which it did; -1 when it did not
    int sliding_vertices = 0;          // boundary vertices that slid (with slide_boundary)
    int corner_vertices = 0;           // boundary corners held fixed (with slide_boundary)
    int corners_outside_band = 0;      // face corners of the result outside the corner guard's band
    double reference_rms_distance = 0.0; // from the reference surface, relative to the bounding-box diagonal
    double reference_max_distance = 0.0;
};

struct RobustResult
{
    std::vector<Eigen::Vector3d> vertices; // in input units and order
    RobustReport report;
};

// Checks are reported as std::runtime_error "[ERROR] ...". on_round (may be empty) is called
// once at the end of every round; check_interrupt (may be empty) before every Newton iteration.
// Both may throw to abort the call; no partial result is returned then. observer (may be null)
// is told the start and end of every phase of the work, for timing.
RobustResult robust_planarize(const std::vector<Eigen::Vector3d>& vertices, const FlatFaces& faces,
                              const std::vector<int>& fixed_vertices,
                              const RobustOptions& options,
                              const std::function<void(const RoundInfo&)>& on_round = {},
                              const std::function<void()>& check_interrupt = {},
                              PhaseObserver* observer = nullptr);

} // namespace Velquor
