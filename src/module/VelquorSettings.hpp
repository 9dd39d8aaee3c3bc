#pragma once
// The options of one planarization run. A plain record: nothing is validated here; the driver
// documents what each value range does.

#include <cstdint>

namespace Velquor
{

struct VelquorSettings
{
    std::int32_t optimization_rounds = 10; // rounds of the closeness-weight schedule
    std::int32_t max_iterations = 200;     // Newton iterations per round at most
    double closeness_weight = 1.0;         // closeness weight of the first round
    double min_closeness_weight = 0.1;     // weight of the last round (0 makes it exactly 0)
    bool verbose = true;                   // print progress and stop messages
    double projection_eps = 1e-9;          // smallest eigenvalue of a projected element Hessian
    double w_identity = 1e-9;              // diagonal shift of the reduced Newton system
    double convergence_eps = 1e-6;         // Newton-decrement and improvement threshold
};

} // namespace Velquor
