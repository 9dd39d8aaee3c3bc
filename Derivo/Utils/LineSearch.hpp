#pragma once
// Backtracking line searches with the Armijo (sufficient decrease) condition.
//
// Both try x0 + s d for s = s_max, s_max * shrink, ... and stop at the first trial point with
//
//   f0 + s * armijo_const * (d . g) >= f(x0 + s d).
//
// `backtracking_search` is the search itself: it reports whether a step was accepted, how long
// it was and the value there, and leaves the decision of what a failure means to the caller.
// `line_search` is the search a driver uses that stops when no progress is possible: it warns
// and returns x0 unchanged when no trial passes, and a NaN value is an error.

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>

namespace Derivo
{

// The search constants of a Newton method, whose full step is the natural first trial: steps
// 1, 0.8, 0.64, ..., at most 64 trials (the last one below 1e-6), and a step is accepted when it
// achieves at least 1e-4 of the decrease the slope predicts.
struct BacktrackingConstants
{
    double s_max = 1.0;
    double shrink = 0.8;
    int max_iters = 64;
    double armijo_const = 1e-4;
};

// What a trial whose value is NaN does: fail like any other trial, or end the search at once
// (for callers that treat it as an error).
enum class NanTrial
{
    reject,
    end_search
};

struct BacktrackingStep
{
    bool accepted = false; // the trial vector holds the accepted point
    double step = 0.0;     // s of the accepted trial (of the last trial otherwise)
    double f = 0.0;        // objective at that trial (0 when there was none)
};

// objective: anything with `double eval(const Eigen::VectorXd&) const` (value only; the search
// needs no derivatives). dg is the slope d . g. Every trial point is written into `trial`, which
// must have the length of x0; sizes are the caller's to check. An infinite value is rejected by
// the test whenever the threshold is finite.
template <typename Objective>
BacktrackingStep backtracking_search(const Eigen::VectorXd& x0, const Eigen::VectorXd& d, const double f0,
                                     const double dg, const Objective& objective, const BacktrackingConstants& c,
                                     const NanTrial nan_trial, Eigen::VectorXd& trial)
{
    // With s_max > 1 the full Newton step s = 1 is always among the trials: the first shrink
    // that would jump below 1 lands on 1 instead.
    const bool try_one = c.s_max > 1.0;
    double s = c.s_max;
    BacktrackingStep last;
    for (int i = 0; i < c.max_iters; ++i)
    {
        trial = s * d + x0;
        const double f = objective.eval(trial);
        last = BacktrackingStep{false, s, f};

        // Evaluated as written: ((s * armijo_const) * dg) + f0. NaN on either side rejects.
        if (f0 + (s * c.armijo_const) * dg >= f)
        {
            last.accepted = true;
            return last;
        }
        if (f != f && nan_trial == NanTrial::end_search)
            return last;

        if (try_one && s > 1.0 && s * c.shrink < 1.0)
            s = 1.0;
        else
            s *= c.shrink;
    }
    return last;
}

// If none of max_iters trials passes, warns and returns x0 unchanged, which the caller takes as
// the sign that no further progress is possible.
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

    // The one trial vector, reused by every trial and moved out as the result.
    Eigen::VectorXd x = x0;
    const BacktrackingStep step = backtracking_search(x0, d, f0, d.dot(g), objective,
                                                      BacktrackingConstants{s_max, shrink, max_iters, armijo_const},
                                                      NanTrial::end_search, x);
    assert_eq(step.f, step.f); // fails exactly for the NaN that ended the search
    if (step.accepted)
        return x;

    report_warning("Line search couldn't find improvement. Gradient max norm is "
                   << g.lpNorm<Eigen::Infinity>());
    x = x0;
    return x;
}

} // namespace Derivo
