/*
 * Refuses closeness weights and faces whose size on this particular mesh would take the energies
 * out of the range of doubles. Both checks compare a relative measure with a fixed bound, then
 * convert the bound or measure back into the caller's units for the message.
 */
#include "RobustLimits.hpp"

#include "robust/options/InputError.hpp"

#include "module/shared/MeshInput.hpp"

#include <Derivo/Utils/Report.hpp>

#include <cmath>

namespace Velquor
{

namespace
{

void check_weight(const char* name, const double weight, const double normaliser)
{
    const double coefficient = weight / normaliser;
    // A NaN coefficient fails both comparisons and is refused too.
    if (coefficient >= min_closeness_coefficient && coefficient <= max_closeness_coefficient)
        return;
    reject_input("option '" << name << "' = " << weight << " is too " << (coefficient < 1.0 ? "small" : "large")
                            << " for this mesh: its products with the closeness energy cannot be represented; "
                            << "use a weight between " << min_closeness_coefficient * normaliser << " and "
                            << max_closeness_coefficient * normaliser << ".");
}

} // namespace

void check_weights_representable(const RobustOptions& options, const double normaliser)
{
    // The weights in between fall geometrically from first to last, so checking the two ends
    // covers the whole schedule.
    check_weight("first_weight", options.first_weight, normaliser);
    check_weight("last_weight", options.last_round_weight(), normaliser);
}

void check_patch_measurable(const std::size_t face, const double mean_diagonal, const double scale)
{
    // The bound is about 1.73e-14 in scaled units.
    if (mean_diagonal >= min_relative_diagonal * sqrt3)
        return;
    reject_input("Face " << face << " is degenerate: its diagonals are " << mean_diagonal / scale
                         << " long, far below the size of the mesh (" << sqrt3 / scale
                         << "); remove the face or merge its corners.");
}

} // namespace Velquor
