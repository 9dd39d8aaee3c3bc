#pragma once
// Backtracking line search with the Armijo (sufficient decrease) condition.
//
// Tries x0 + s d for s = s_max, s_max * shrink, ... and returns the first trial point with
//
//   f0 + s * armijo_const * (d . g) >= f(x0 + s d).
//
// If none of max_iters trials passes, it warns and returns x0 unchanged, which the caller takes
// as the sign that no further progress is possible.

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>

namespace Derivo
{

// objective: anything with `double eval(const Eigen::VectorXd&) const` (value only; the search
// needs no derivatives).
template <typename Objective>
Eigen::VectorXd line_search(const Eigen::VectorXd& x0, const Eigen::VectorXd& d, double f0, const Eigen::VectorXd& g,
                            const Objective& objective, double s_max, double shrink, int max_iters,
                            double armijo_const)
{
    assert_eq(x0.size(), g.size());
    // A shorter or longer d would make every trial read past one of the vectors.
    assert_eq(x0.size(), d.size());
    if (s_max <= 0.0)
        report_error("Max step size not positive.");

    // With s_max > 1 the full Newton step s = 1 is always among the trials: the first shrink
    // that would jump below 1 lands on 1 instead.
    const bool try_one = s_max > 1.0;
    double s = s_max;
    const double dg = d.dot(g);

    // The one trial vector, reused by every trial and moved out as the result.
    Eigen::VectorXd x = x0;
    for (int i = 0; i < max_iters; ++i)
    {
        x = s * d + x0;
        const double f = objective.eval(x);
        assert_eq(f, f); // fails exactly for NaN; +inf is simply rejected below

        // Evaluated as written: ((s * armijo_const) * dg) + f0. NaN on the left rejects.
        if (f0 + (s * armijo_const) * dg >= f)
            return x;

        if (try_one && s > 1.0 && s * shrink < 1.0)
            s = 1.0;
        else
            s *= shrink;
    }

    report_warning("Line search couldn't find improvement. Gradient max norm is "
                   << g.lpNorm<Eigen::Infinity>());
    x = x0;
    return x;
}

} // namespace Derivo
