#pragma once
// Closeness weights that fall geometrically over the rounds of a run, from `first` in round 0 to
// `last` in round rounds - 1; a run of one round (or none) uses `first` throughout.
//
// The weight can be computed two ways, and each driver's results depend bit for bit on the one it
// was built with: the classic driver raises the factor between rounds to the power p, the robust
// one interpolates the logarithms, so that no ratio of two extreme weights over- or underflows.
// Both forms live here, side by side.

#include <cmath>

namespace Velquor
{

struct GeometricSchedule
{
    double first = 1.0;
    double last = 1.0;
    int rounds = 1;

    // The factor between consecutive rounds, (last / first)^(1 / (rounds - 1)).
    double factor() const { return std::pow(last / first, 1.0 / (rounds - 1.0)); }

    // factor()^p * first.
    double weight_by_factor(const int p) const
    {
        if (rounds <= 1)
            return first;
        return std::pow(factor(), static_cast<double>(p)) * first;
    }

    // exp(log(first) + p / (rounds - 1) * (log(last) - log(first))), for positive weights; exactly
    // `first` in round 0 and `last` in round rounds - 1.
    double weight(const int p) const
    {
        if (rounds <= 1 || p <= 0)
            return first;
        if (p >= rounds - 1)
            return last;
        const double t = static_cast<double>(p) / static_cast<double>(rounds - 1);
        const double log_first = std::log(first);
        return std::exp(log_first + t * (std::log(last) - log_first));
    }
};

} // namespace Velquor
