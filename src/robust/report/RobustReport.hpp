#pragma once
// What a robust planarization reports: the figures of every round, handed to the progress
// callback as each round ends, and the report of the whole run with its result.

#include <Eigen/Core>

#include <vector>

namespace Velquor
{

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

} // namespace Velquor
