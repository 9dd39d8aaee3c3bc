#pragma once
// The one list of what a robust run reports to Python: for every reported field of RoundInfo and
// RobustReport its public name, the key of the report velquor.planarize returns. The binding
// builds the progress callback's dict and the report from this list, and the Python package
// passes them on unrenamed; it adds only what needs the whole input or result (the planarity of
// every round as velquor.planarity measures it, the budget stop, a target's figures, the
// diagnosis). Reporting another figure therefore takes its field, one line here and the code
// that sets it.
//
// RobustReport's max_planarity, rms_displacement and max_displacement are for C++ callers: the
// Python package measures the result itself.

#include "robust/report/RobustReport.hpp"

namespace Velquor
{

struct RoundField
{
    const char* name;      // key in the dict handed to the progress callback
    const char* per_round; // key of the report's list of it over the rounds run; nullptr: not listed
    bool rounds_where_set = false; // a flag, listed as the 0-based rounds in which it was set
};

// Calls visit(info, field) for every field of a round, in order. `Round` is RoundInfo or const
// RoundInfo.
template <typename Round, typename Visit>
void for_each_round_field(Round& r, Visit&& visit)
{
    visit(RoundField{"round", nullptr}, r.round);
    visit(RoundField{"rounds", nullptr}, r.rounds);
    visit(RoundField{"iterations", "iterations"}, r.iterations);
    visit(RoundField{"energy", "energies"}, r.energy);
    visit(RoundField{"weight", "weights"}, r.weight);
    // The driver's figure is the worst 4-corner window; the report lists the face measure.
    visit(RoundField{"max_planarity", nullptr}, r.max_planarity);
    visit(RoundField{"rms_displacement", "rms_displacement_per_round"}, r.rms_displacement);
    visit(RoundField{"gave_up", "gave_up_rounds", true}, r.gave_up);
}

struct ReportField
{
    const char* name;
    const char* section = nullptr;   // the report's sub-dict it belongs to; nullptr: the report itself
    bool negative_is_none = false; // an int whose -1 means "none" (None in Python)
};

// Calls visit(info, field) for every reported field of the whole run, in order.
template <typename Report, typename Visit>
void for_each_report_field(Report& r, Visit&& visit)
{
    visit(ReportField{"rounds_kept"}, r.rounds_kept);
    visit(ReportField{"budget_exceeded"}, r.budget_exceeded);
    visit(ReportField{"gave_up"}, r.gave_up);
    visit(ReportField{"shortest_edge_ratio"}, r.shortest_edge_ratio);
    visit(ReportField{"target_reached"}, r.target_reached);
    visit(ReportField{"target_round", nullptr, true}, r.target_round);
    visit(ReportField{"rms_relative", "reference_distance"}, r.reference_rms_distance);
    visit(ReportField{"max_relative", "reference_distance"}, r.reference_max_distance);
    visit(ReportField{"sliding_vertices"}, r.sliding_vertices);
    visit(ReportField{"corner_vertices"}, r.corner_vertices);
    visit(ReportField{"corners_outside_band"}, r.corners_outside_band);
}

} // namespace Velquor
