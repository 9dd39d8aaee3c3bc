/*
 * Checks an options record against the table by visiting every field with the check_field overload
 * that its type selects. Integer fields are compared with whole-number bounds derived from the
 * range, floating-point fields with the range itself, and the first field outside its range ends
 * the visit with an error.
 */
#include "RobustOptionTable.hpp"

#include <Derivo/Utils/Report.hpp>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace Velquor
{

namespace
{

bool admits(const OptionRange& range, const double value)
{
    // A NaN makes both comparisons false, so no range admits it.
    const bool above_low = range.low_open ? value > range.low : value >= range.low;
    const bool below_high = range.high_open ? value < range.high : value <= range.high;
    return above_low && below_high;
}

// " > 0", " >= 0", " in (0, 1)" ... or "" when any finite number will do.
std::string bound_text(const OptionRange& range)
{
    std::ostringstream text;
    const bool low = std::isfinite(range.low), high = std::isfinite(range.high);
    if (low && high)
        text << " in " << (range.low_open ? '(' : '[') << range.low << ", " << range.high
             << (range.high_open ? ')' : ']');
    else if (low)
        text << (range.low_open ? " > " : " >= ") << range.low;
    else if (high)
        text << (range.high_open ? " < " : " <= ") << range.high;
    return text.str();
}

// The smallest and largest integer the range admits, within the int of the field.
long long integer_bound(const double bound, const bool open, const bool is_low)
{
    // Unbounded sides become the limits of int, so the message for threads reads between 0 and
    // 2147483647.
    if (!std::isfinite(bound))
        return is_low ? INT_MIN : INT_MAX;
    // An open low bound of 0 gives 1, while 0.5 gives 1 whether open or closed; long long leaves
    // room for the step past INT_MAX.
    if (is_low)
        return static_cast<long long>(open ? std::floor(bound) + 1 : std::ceil(bound));
    return static_cast<long long>(open ? std::ceil(bound) - 1 : std::floor(bound));
}

void check_field(const OptionInfo& info, const int value)
{
    const long long low = integer_bound(info.range.low, info.range.low_open, true);
    const long long high = integer_bound(info.range.high, info.range.high_open, false);
    if (value < low || value > high)
        report_error("option '" << info.name << "' must be between " << low << " and " << high << ", got " << value
                                << ".");
}

void check_field(const OptionInfo& info, const double value)
{
    // Must come before the finiteness test, which would otherwise refuse the default
    // displacement_budget of +infinity.
    if (info.range.infinity_is_none && value == std::numeric_limits<double>::infinity())
        return;
    if (!(std::isfinite(value) && admits(info.range, value)))
        report_error("option '" << info.name << "' must be a finite number" << bound_text(info.range) << ", got "
                                << value << ".");
}

void check_field(const OptionInfo& info, const std::optional<double>& value)
{
    // An unset option passes; a set one follows the double rules, range included.
    if (value)
        check_field(info, *value);
}

void check_field(const OptionInfo&, bool) {}

} // namespace

void check_robust_options(const RobustOptions& options)
{
    for_each_robust_option(options, [](const OptionInfo& info, const auto& field) { check_field(info, field); });
}

} // namespace Velquor
