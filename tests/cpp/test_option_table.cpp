/*
 * Drives the option check from the option table itself: a visitor gathers the names of options
 * that have a refusable value, then one option at a time is set to such a value and the check must
 * throw naming it. Overloads on the field type choose the bad value and store it. A second case
 * probes the bounds directly.
 */
#include "capture.hpp"
#include "robust/options/RobustOptionTable.hpp"

#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{

// A value the option's range refuses, or nothing for an option without one (a switch).
std::optional<double> outside(const Velquor::OptionRange& range, int)
{
    // An open bound is itself refused; a closed one needs a step below it. A closed low of 0 gives
    // -1.
    if (std::isfinite(range.low))
        return range.low_open ? range.low : range.low - 1;
    return std::nullopt;
}

// Takes double and std::optional<double> fields, since the non-template overloads win for int and
// bool.
template <typename Double>
std::optional<double> outside(const Velquor::OptionRange&, const Double&)
{
    return std::nan(""); // every floating-point option must be a number
}

std::optional<double> outside(const Velquor::OptionRange&, bool) { return std::nullopt; }

void set(int& field, const double value) { field = static_cast<int>(value); }
void set(double& field, const double value) { field = value; }
void set(std::optional<double>& field, const double value) { field = value; }
// Does nothing, but must exist because the generic visitor below is compiled for bool fields too.
void set(bool&, double) {}

} // namespace

TEST_CASE("every option of the table is checked against its range, under its public name")
{
    const Velquor::RobustOptions defaults;
    CHECK_NOTHROW(Velquor::check_robust_options(defaults));
    std::vector<std::string> names;
    Velquor::for_each_robust_option(defaults, [&](const Velquor::OptionInfo& info, const auto& field) {
        if (outside(info.range, field))
            names.emplace_back(info.name);
    });
    CHECK(names.size() >= 13); // all but the two switches

    CaptureCout quiet;
    for (const std::string& name : names)
    {
        CAPTURE(name);
        // Fresh defaults per name keep the other options valid, so the message can stem from this
        // one alone.
        Velquor::RobustOptions options;
        Velquor::for_each_robust_option(options, [&](const Velquor::OptionInfo& info, auto& field) {
            // The dereference is sound because a name is listed just when outside returned a
            // value.
            if (info.name == name)
                set(field, *outside(info.range, field));
        });
        const std::string message = thrown_message([&] { Velquor::check_robust_options(options); });
        CHECK(message.find("option '" + name + "' must be") != std::string::npos);
    }
}

TEST_CASE("a range's bounds are inclusive unless open, and a budget of infinity is no budget")
{
    Velquor::RobustOptions options;
    options.rounds = Velquor::max_rounds; // at the bound: admitted
    options.relative_tolerance = 0.0;
    // Infinity passes for the budget, whereas NaN is refused in the case above.
    options.displacement_budget = std::numeric_limits<double>::infinity();
    CHECK_NOTHROW(Velquor::check_robust_options(options));
    CaptureCout quiet;
    options.min_edge_ratio = 1.0; // the floor's range is open at both ends
    CHECK(thrown_message([&] { Velquor::check_robust_options(options); }).find("in (0, 1), got 1.") !=
          std::string::npos);
}
