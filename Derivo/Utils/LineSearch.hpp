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
//
// An objective whose values take one thread each may offer to have several trials evaluated at
// once, by a member `Derivo::ThreadChoice& trial_threads() const` (its eval must then be safe to
// call from several threads at a time). The search then evaluates the trials after the current
// one ahead on the other threads, and decides them in order as they come in: the outcome is the
// sequential search's, bit for bit, whatever the count; a trial evaluated ahead that the search
// does not reach is wasted. The choice is timed per trial the sequential search would evaluate.
//
// A search that rejects NaN trials only needs to know of a trial whether its value passes the
// test. An objective whose value is a sum of parts that are never negative may offer
// `double eval_within(const Eigen::VectorXd& x, double bound) const`: the value at x whenever it
// is at most bound, and otherwise any number above bound (or NaN), which it may return as soon as
// the parts it has summed exceed bound. Most trials of a cut-back step fail on their first parts,
// so they cost a share of an evaluation; the outcome is the same bit for bit.

#include <Derivo/Parallel/ParallelFor.hpp>
#include <Derivo/Parallel/ThreadChoice.hpp>
#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>

#include <atomic>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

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
    double f = 0.0;        // objective at that trial (0 when there was none; see eval_within for a failed one)
};

namespace detail
{

// A search of fewer trials than this after the first is not timed.
constexpr int few_trials = 4;

template <typename Objective, typename = void>
struct OffersTrialThreads : std::false_type
{
};
template <typename Objective>
struct OffersTrialThreads<Objective, std::void_t<decltype(std::declval<const Objective&>().trial_threads())>>
    : std::true_type
{
};

template <typename Objective, typename = void>
struct OffersBoundedValue : std::false_type
{
};
template <typename Objective>
struct OffersBoundedValue<Objective, std::void_t<decltype(std::declval<const Objective&>().eval_within(
                                         std::declval<const Eigen::VectorXd&>(), 0.0))>> : std::true_type
{
};

// The step of the trial after the one at s. With s_max > 1 the full Newton step s = 1 is always
// among the trials: the first shrink that would jump below 1 lands on 1 instead.
inline double next_step(const double s, const BacktrackingConstants& c)
{
    return c.s_max > 1.0 && s > 1.0 && s * c.shrink < 1.0 ? 1.0 : s * c.shrink;
}

// The most a trial of step s may have to pass, evaluated as written: ((s * armijo_const) * dg) + f0.
inline double decrease_bound(const double f0, const double s, const double dg, const BacktrackingConstants& c)
{
    return f0 + (s * c.armijo_const) * dg;
}

// NaN on either side rejects.
inline bool sufficient_decrease(const double bound, const double f)
{
    return bound >= f;
}

// The value at a trial point, or where a NaN trial fails like any other, perhaps just enough of it
// to show that it is above the trial's bound.
template <typename Objective>
double trial_value(const Objective& objective, const Eigen::VectorXd& point, const double bound,
                   const NanTrial nan_trial)
{
    if constexpr (OffersBoundedValue<Objective>::value)
        if (nan_trial == NanTrial::reject)
            return objective.eval_within(point, bound);
    return objective.eval(point);
}

// The step of trial i (from 0).
inline double trial_step(const int i, const BacktrackingConstants& c)
{
    double s = c.s_max;
    for (int k = 0; k < i; ++k)
        s = next_step(s, c);
    return s;
}

// The search on one thread, trial after trial, of the trials from `from` (the ones before
// failed) to before `to`; `trials` receives how many it evaluated.
template <typename Objective>
BacktrackingStep search_in_turn(const Eigen::VectorXd& x0, const Eigen::VectorXd& d, const double f0, const double dg,
                                const Objective& objective, const BacktrackingConstants& c, const NanTrial nan_trial,
                                Eigen::VectorXd& trial, const int from, const int to, int& trials)
{
    double s = trial_step(from, c);
    BacktrackingStep last;
    trials = 0;
    for (int i = from; i < to; ++i)
    {
        ++trials;
        trial = s * d + x0;
        const double bound = decrease_bound(f0, s, dg, c);
        const double f = trial_value(objective, trial, bound, nan_trial);
        last = BacktrackingStep{false, s, f};
        if (sufficient_decrease(bound, f))
        {
            last.accepted = true;
            return last;
        }
        if (f != f && nan_trial == NanTrial::end_search)
            return last;
        s = next_step(s, c);
    }
    return last;
}

// The same search with the trials shared out on `threads` threads: each takes the next trial not
// yet taken, and whoever finishes one decides every trial in order that is now known, until one
// ends the search; no thread takes a trial after that. `trials` receives how many trials the
// search in turn would have evaluated.
template <typename Objective>
BacktrackingStep search_ahead(const int threads, const Eigen::VectorXd& x0, const Eigen::VectorXd& d, const double f0,
                              const double dg, const Objective& objective, const BacktrackingConstants& c,
                              const NanTrial nan_trial, Eigen::VectorXd& trial, const int from, int& trials)
{
    const auto count = static_cast<std::size_t>(c.max_iters);
    std::vector<double> steps(count), bounds(count), values(count);
    std::vector<char> known(count, 0);
    std::vector<std::exception_ptr> errors(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        steps[i] = i == 0 ? c.s_max : next_step(steps[i - 1], c);
        bounds[i] = decrease_bound(f0, steps[i], dg, c);
    }
    std::atomic<std::size_t> next{static_cast<std::size_t>(from)};
    std::atomic<bool> ended{false};
    std::mutex decision;
    auto decided = static_cast<std::size_t>(from); // trials before this one are known to fail
    std::size_t end = count; // the trial that ended the search (count: none did)

    share_work(threads, [&] {
        Eigen::VectorXd point(x0.size());
        while (!ended.load())
        {
            const std::size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            double f = 0.0;
            std::exception_ptr error;
            try
            {
                point = steps[i] * d + x0;
                f = trial_value(objective, point, bounds[i], nan_trial);
            }
            catch (...)
            {
                error = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(decision);
            values[i] = f;
            errors[i] = error;
            known[i] = 1;
            for (; end == count && decided < count && known[decided]; ++decided)
            {
                const double v = values[decided];
                if (errors[decided] || sufficient_decrease(bounds[decided], v) ||
                    (v != v && nan_trial == NanTrial::end_search))
                {
                    end = decided;
                    ended.store(true);
                }
            }
        }
    });
    const std::size_t last = end < count ? end : count - 1;
    trials = static_cast<int>(last + 1) - from;
    if (errors[last])
        std::rethrow_exception(errors[last]);
    trial = steps[last] * d + x0;
    return BacktrackingStep{sufficient_decrease(bounds[last], values[last]), steps[last], values[last]};
}

} // namespace detail

// objective: anything with `double eval(const Eigen::VectorXd&) const` (value only; the search
// needs no derivatives), and perhaps trial_threads() (see above). dg is the slope d . g. Every
// trial point is written into `trial` (the one that ended the search, or the last, is there at
// the end), which must have the length of x0; sizes are the caller's to check. An infinite value
// is rejected by the test whenever the threshold is finite.
template <typename Objective>
BacktrackingStep backtracking_search(const Eigen::VectorXd& x0, const Eigen::VectorXd& d, const double f0,
                                     const double dg, const Objective& objective, const BacktrackingConstants& c,
                                     const NanTrial nan_trial, Eigen::VectorXd& trial)
{
    int trials = 0;
    if constexpr (detail::OffersTrialThreads<Objective>::value)
    {
        if (c.max_iters > 1 && objective.trial_threads().most_threads() > 1)
        {
            // Most searches end at the first trial: it alone starts no thread. The rest is shared
            // out, and timed.
            BacktrackingStep step = detail::search_in_turn(x0, d, f0, dg, objective, c, nan_trial, trial, 0, 1, trials);
            if (step.accepted || (step.f != step.f && nan_trial == NanTrial::end_search))
                return step;
            objective.trial_threads().run_counted([&](const int threads) {
                step = threads > 1
                           ? detail::search_ahead(threads, x0, d, f0, dg, objective, c, nan_trial, trial, 1, trials)
                           : detail::search_in_turn(x0, d, f0, dg, objective, c, nan_trial, trial, 1, c.max_iters,
                                                    trials);
                return trials;
            }, detail::few_trials);
            return step;
        }
    }
    return detail::search_in_turn(x0, d, f0, dg, objective, c, nan_trial, trial, 0, c.max_iters, trials);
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
