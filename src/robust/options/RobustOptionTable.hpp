#pragma once
// The one list of the robust method's options: for every field of RobustOptions its public name,
// a one-line meaning and the values it admits. The default is the field's initialiser in
// RobustOptions, nowhere else.
//
// The Python binding reads this list to accept keywords and to report names, defaults, meanings
// and ranges; the Python package builds its keyword checks, the command-line flags and the
// documentation tables from that report. Adding an option therefore takes a field with its default
// in RobustOptions, one line in for_each_robust_option and the use of the field in the driver; the
// README's table is then printed again by scripts/option_tables.py (a test tells when it is stale).
//
// Field types: int, double, bool and std::optional<double> (None in Python). A double whose range
// says infinity_is_none reads None as +infinity and reports +infinity as None.
//
// The ranges are checked here, by check_robust_options, and by the Python package from the
// binding's report: written once, in the list below.

#include "robust/options/RobustLimits.hpp"
#include "robust/options/RobustOptions.hpp"

#include <limits>

namespace Velquor
{

struct OptionRange
{
    double low = -std::numeric_limits<double>::infinity();
    bool low_open = false; // the value must lie above low, not on it
    double high = std::numeric_limits<double>::infinity();
    bool high_open = false;
    bool infinity_is_none = false; // +infinity means "no limit" and is shown as None
};

constexpr OptionRange at_least(const double low)
{
    OptionRange range;
    range.low = low;
    return range;
}

constexpr OptionRange above(const double low)
{
    OptionRange range;
    range.low = low;
    range.low_open = true;
    return range;
}

constexpr OptionRange between(const double low, const double high)
{
    OptionRange range;
    range.low = low;
    range.high = high;
    return range;
}

constexpr OptionRange strictly_between(const double low, const double high)
{
    OptionRange range = between(low, high);
    range.low_open = true;
    range.high_open = true;
    return range;
}

constexpr OptionRange no_limit_when_none(OptionRange range)
{
    range.infinity_is_none = true;
    return range;
}

struct OptionInfo
{
    const char* name;    // keyword of velquor.planarize; the flag is --name with '-' for '_'
    const char* meaning; // one line, shown by --help and in the README table
    OptionRange range;
};

// Calls visit(info, field) for every option, in the order of help texts and tables. `Options` is
// RobustOptions or const RobustOptions, so the same list serves reading and filling a record.
template <typename Options, typename Visit>
void for_each_robust_option(Options& o, Visit&& visit)
{
    visit(OptionInfo{"rounds", "Rounds of the closeness schedule; 0 returns the input; at most 1000.", between(0, max_rounds)},
          o.rounds);
    visit(OptionInfo{"first_weight", "Closeness weight of the first round.", above(0)}, o.first_weight);
    visit(OptionInfo{"last_weight",
                     "Closeness weight of the last round; the weight falls geometrically in between. None: 1e-9, "
                     "and 1e-12 with conical, whose cone condition is held near 1e-8 by a weight of 1e-9. A "
                     "weight whose products with the energies could not be represented is refused.", above(0)},
          o.last_weight);
    visit(OptionInfo{"max_iterations", "Newton iterations per round at most (up to 100000).", between(0, max_iterations_limit)},
          o.max_iterations);
    visit(OptionInfo{"relative_tolerance",
                     "The last round ends when the Newton decrement or the energy change of the full step is below "
                     "this times the energy; every round before it at ten times this (a hundred with fairness).",
                     at_least(0)},
          o.relative_tolerance);
    visit(OptionInfo{"budget",
                     "Stop once the RMS vertex move over the bounding-box diagonal exceeds this, and return the "
                     "last round within it.",
                     no_limit_when_none(above(0))},
          o.displacement_budget);
    visit(OptionInfo{"min_edge_ratio",
                     "The edge barrier holds every edge above this share of its input length; lower it when "
                     "faces are held by this floor.",
                     strictly_between(0, 1)},
          o.min_edge_ratio);
    visit(OptionInfo{"target_planarity",
                     "Stop at the first step after which every face with a free corner is within this planarity "
                     "(the face measure of velquor.planarity); the summary then counts faces above it.",
                     above(0)},
          o.target_planarity);
    visit(OptionInfo{"target_distance",
                     "Stop at the first step after which no corner of a face with a free corner is farther than "
                     "this from the face's plane, in the mesh's own units (0.001: 1 mm on a model in metres).",
                     above(0)},
          o.target_distance);
    visit(OptionInfo{"fairness",
                     "Weight of the layout fairness (second differences along the polylines kept as in the "
                     "input) relative to the closeness weight, whose schedule it follows; 0 turns it off.",
                     at_least(0)},
          o.fairness);
    visit(OptionInfo{"corner_band",
                     "Corner guard: no corner of a face may leave [min(this, its input angle), max(180 - this, "
                     "its input angle)] degrees, so that no panel becomes a sliver or a triangle with a vertex on "
                     "its side. Input angles are taken in the face's plane; a corner already beyond may go on "
                     "halfway to 0 or 180, and for an n-gon the upper end is at least 180 - 180 / n. 0 turns it off.",
                     between(0, 60)},
          o.corner_band);
    visit(OptionInfo{"slide_boundary",
                     "Boundary vertices slide along the input boundary (along the boundary of a reference mesh "
                     "when one is given) instead of moving freely; the corners of the boundary stay fixed. Fixed "
                     "vertices stay fixed.",
                     OptionRange{}},
          o.slide_boundary);
    visit(OptionInfo{"corner_angle",
                     "With slide_boundary: a boundary vertex where the boundary turns by this many degrees or "
                     "more is a corner and stays fixed.",
                     strictly_between(0, 180)},
          o.corner_angle);
    visit(OptionInfo{"reference_surface",
                     "Closeness to the input mesh as a surface (triangulated) instead of to the input positions: "
                     "vertices may slide along it.",
                     OptionRange{}},
          o.reference_surface);
    visit(OptionInfo{"tangential_weight",
                     "With a reference surface: share of the closeness weight that holds vertices near their input "
                     "positions along the surface.",
                     at_least(0)},
          o.tangential_weight);
    visit(OptionInfo{"conical",
                     "The face planes around every interior vertex touch one cone as well: the mesh then has face "
                     "offsets at constant distance and torsion-free beams (velquor.node_axes).",
                     OptionRange{}},
          o.conical);
    visit(OptionInfo{"threads",
                     "Threads for the element evaluation and the factorisation; 0 uses up to every core this process "
                     "may run on, and one thread for each task where the run's own timings show that more do not "
                     "pay. The result is the same for every count.",
                     at_least(0)},
          o.threads);
}

// Refuses an options record with a value outside its range (a NaN included), naming the option
// by its public name and the range as the Python package words it; [ERROR] std::runtime_error.
void check_robust_options(const RobustOptions& options);

} // namespace Velquor
