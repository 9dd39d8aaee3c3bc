/*
 * Checks Derivo's backtracking search at two levels. backtracking_search tries shrinking steps s
 * along d until a value is at most f0 + 1e-4 * s * slope, and reports step, value and acceptance.
 * line_search returns a point: it falls back to the start with a printed warning when nothing
 * passes, and throws on bad arguments or a NaN trial. RecordingObjective stores its trials, so
 * tests can count evaluations and compare steps exactly. Later tests offer threads through
 * trial_threads, or a bound through eval_within, and require the outcome of evaluating one trial
 * after another.
 */
#include "capture.hpp"

#include <Derivo/Utils/LineSearch.hpp>

#include <Eigen/Core>
#include <doctest/doctest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace
{
const double infinity = std::numeric_limits<double>::infinity();
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Records every trial point it is evaluated at.
struct RecordingObjective
{
    std::function<double(const Eigen::VectorXd&)> f = [](const Eigen::VectorXd& x) { return x.squaredNorm(); };
    mutable std::vector<Eigen::VectorXd> trials;
    double eval(const Eigen::VectorXd& x) const
    {
        // The point is stored before f runs, so f can read trials.size() as the number of the
        // current trial, and a trial that throws or gives NaN is still counted.
        trials.push_back(x);
        return f(x);
    }
};

Eigen::VectorXd vec(std::initializer_list<double> values)
{
    Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (const double value : values)
        v(i++) = value;
    return v;
}

// The constants of the optimisation driver.
Eigen::VectorXd search(const Eigen::VectorXd& x0, const Eigen::VectorXd& d, double f0, const Eigen::VectorXd& g,
                       const RecordingObjective& objective)
{
    // In order: longest step 1, shrink factor 0.8, at most 64 trials, and 1e-4 as the share of the
    // slope that a step must gain.
    return Derivo::line_search(x0, d, f0, g, objective, 1.0, 0.8, 64, 1e-4);
}

} // namespace

TEST_CASE("backtracking on the squared length: accepted step, first-trial success, no improvement")
{
    struct Case
    {
        std::string name;
        Eigen::VectorXd x0, d;
        double f0;
        Eigen::VectorXd g;
        std::function<double(const Eigen::VectorXd&)> f; // null: squared length
        Eigen::VectorXd expected;
        std::size_t evaluations;
        std::string warning; // empty: none expected
    };
    const Eigen::VectorXd x0 = vec({1, 0, 0}), g = vec({2, 0, 0});
    const std::string no_improvement = "\033[33m[WARNING] Line search couldn't find improvement. Gradient max norm is ";
    // For ascent the value is (1 + s)^2 against a limit of 1 + 2e-4 * s, so 64 trials fail and x0
    // comes back. A zero gradient makes the limit f0 itself, which a value of 1 just meets. With a
    // NaN f0 the limit is NaN, and no value compares as below it. The max norm of (2, 0, -3) is 3,
    // although its largest signed entry is 2.
    const std::vector<Case> cases = {
        // f(-1, 0, 0) = 1 is above 1 - 4e-4 and rejected; s = 0.8 gives 0.36 and is accepted.
        {"overshoot, then accepted at 0.8", x0, vec({-2, 0, 0}), 1.0, g, nullptr, vec({0.8 * -2.0 + 1.0, 0, 0}), 2,
         ""},
        {"the full step is accepted", x0, vec({-1, 0, 0}), 1.0, g, nullptr, vec({0, 0, 0}), 1, ""},
        {"a value equal to the threshold is accepted", x0, vec({-1, 0, 0}), 1.0, vec({0, 0, 0}),
         [](const Eigen::VectorXd&) { return 1.0; }, vec({0, 0, 0}), 1, ""},
        {"ascent direction", x0, vec({1, 0, 0}), 1.0, g, nullptr, x0, 64, no_improvement + "2\033[0m"},
        {"the max norm is of absolute values", vec({1, 0, -1.5}), vec({1, 0, -1}), 3.25, vec({2, 0, -3}), nullptr,
         vec({1, 0, -1.5}), 64, no_improvement + "3\033[0m"},
        {"+inf values are rejected, not fatal", x0, vec({-1, 0, 0}), 1.0, g,
         [](const Eigen::VectorXd&) { return infinity; }, x0, 64, no_improvement + "2\033[0m"},
        {"a NaN f0 rejects every trial", x0, vec({-1, 0, 0}), not_a_number, g, nullptr, x0, 64,
         no_improvement + "2\033[0m"},
    };
    for (const auto& c : cases)
    {
        CAPTURE(c.name);
        RecordingObjective objective;
        if (c.f)
            objective.f = c.f;
        CaptureCout out;
        const Eigen::VectorXd x = search(c.x0, c.d, c.f0, c.g, objective);
        // Compared exactly, which is why the table spells a coordinate as 0.8 * -2.0 + 1.0: its
        // rounding may differ from that of the literal -0.6.
        CHECK(x == c.expected);
        CHECK(objective.trials.size() == c.evaluations);
        if (c.warning.empty())
            CHECK(out.text().empty());
        else
        {
            CHECK(out.text().rfind(c.warning + " (in function Derivo::line_search:", 0) == 0);
            CHECK(out.text().find("LineSearch.hpp)\n") != std::string::npos);
        }
    }
}

TEST_CASE("the trial steps shrink geometrically, snapping to 1 once when starting above it")
{
    struct Case
    {
        double s_max;
        std::vector<double> steps;
    };
    // These are 2.5, 2, 1.6, 1.28 and 1.024. The next product, 0.8192, would jump over 1, so the
    // search tries the full step 1 in its place and shrinks from there. Multiplying one step at a
    // time reproduces the rounding that the exact comparison below needs.
    const double a = 2.5, b = a * 0.8, c = b * 0.8, d = c * 0.8, e = d * 0.8;
    REQUIRE(e > 1.0);
    REQUIRE(e * 0.8 < 1.0);
    const std::vector<Case> cases = {
        {2.5, {a, b, c, d, e, 1.0, 0.8, 0.8 * 0.8}},
        {1.0, {1.0, 0.8, 0.8 * 0.8, 0.8 * 0.8 * 0.8}},
        {0.5, {0.5, 0.5 * 0.8, 0.5 * 0.8 * 0.8}},
    };
    for (const auto& tc : cases)
    {
        CAPTURE(tc.s_max);
        // Every trial is rejected; with x0 = 0 and d = 1 each trial point is its step.
        RecordingObjective objective;
        // With f0 = 0 and a zero gradient the limit is 0 at any step, so the constant 1 fails
        // every trial.
        objective.f = [](const Eigen::VectorXd&) { return 1.0; };
        CaptureCout out;
        const int iterations = static_cast<int>(tc.steps.size());
        Derivo::line_search(vec({0}), vec({1}), 0.0, vec({0}), objective, tc.s_max, 0.8, iterations, 1e-4);
        REQUIRE(objective.trials.size() == tc.steps.size());
        for (std::size_t i = 0; i < tc.steps.size(); ++i)
            CHECK(objective.trials[i](0) == tc.steps[i]);
    }
}

TEST_CASE("bad arguments and NaN values throw; only a NaN value costs an evaluation")
{
    struct Case
    {
        std::string name;
        Eigen::VectorXd d, g;
        double s_max;
        double value; // what the objective returns
        std::string message;
        std::size_t evaluations;
    };
    const Eigen::VectorXd d = vec({-1, 0, 0}), g = vec({2, 0, 0});
    // Arguments are checked before the first trial, hence 0 evaluations. A NaN value is found
    // after one, and here it throws, unlike an infinite value, which is rejected and followed by a
    // shorter step.
    const std::vector<Case> cases = {
        {"zero step", d, g, 0.0, 0.0, "[ERROR] Max step size not positive.", 0},
        {"negative step", d, g, -1.0, 0.0, "[ERROR] Max step size not positive.", 0},
        {"gradient of another length", d, vec({2, 0, 0, 0, 0, 0}), 1.0, 0.0, "[ERROR] Assertion failed: 3 == 6", 0},
        {"direction of another length", vec({-1, 0}), g, 1.0, 0.0, "[ERROR] Assertion failed: 3 == 2", 0},
        {"NaN at the first trial", d, g, 1.0, not_a_number, "[ERROR] Assertion failed: nan == nan", 1},
    };
    for (const auto& c : cases)
    {
        CAPTURE(c.name);
        RecordingObjective objective;
        objective.f = [&](const Eigen::VectorXd&) { return c.value; };
        CaptureCout out;
        const std::string message = thrown_message(
            [&] { Derivo::line_search(vec({1, 0, 0}), c.d, 1.0, c.g, objective, c.s_max, 0.8, 64, 1e-4); });
        CHECK(message == c.message);
        CHECK(objective.trials.size() == c.evaluations);
        CHECK(out.text().find("(in function Derivo::line_search:") != std::string::npos);
    }
}

TEST_CASE("errors raised by the objective propagate unchanged")
{
    RecordingObjective objective;
    objective.f = [](const Eigen::VectorXd&) -> double { throw std::runtime_error("[ERROR] from the objective"); };
    // The whole message is compared, so the search may neither wrap it nor add to it.
    CHECK(thrown_message([&] { search(vec({1}), vec({-1}), 1.0, vec({2}), objective); }) ==
          "[ERROR] from the objective");
}

TEST_CASE("the search itself reports acceptance, step and value, and treats NaN as told, silently")
{
    struct Case
    {
        std::string name;
        std::vector<double> values; // returned at the successive trials, the last one repeated
        Derivo::NanTrial nan_trial;
        bool accepted;
        // For a search without success this is the last step tried: 64 trials start at 1 and
        // shrink 63 times, giving 0.8^63.
        double step;
        std::size_t evaluations;
    };
    const double nan = not_a_number;
    // x0 = 0, d = 1, f0 = 1, slope -1: a trial passes when its value is at most 1 - 1e-4 s.
    const std::vector<Case> cases = {
        {"the full step", {0.5}, Derivo::NanTrial::reject, true, 1.0, 1},
        {"the third step", {2.0, infinity, 0.5}, Derivo::NanTrial::reject, true, 0.8 * 0.8, 3},
        {"a NaN trial is rejected and the search goes on", {nan, 0.5}, Derivo::NanTrial::reject, true, 0.8, 2},
        {"a NaN trial ends the search", {nan, 0.5}, Derivo::NanTrial::end_search, false, 1.0, 1},
        {"no decrease in 64 trials", {2.0}, Derivo::NanTrial::reject, false, std::pow(0.8, 63), 64},
    };
    for (const auto& c : cases)
    {
        CAPTURE(c.name);
        RecordingObjective objective;
        objective.f = [&](const Eigen::VectorXd&) {
            // trials already holds the current point, so size() - 1 is its index, and min repeats
            // the last value: the third trial of {2.0, infinity, 0.5} reads index 2, the 64th of
            // {2.0} reads index 0.
            return c.values[std::min(objective.trials.size(), c.values.size()) - 1];
        };
        Eigen::VectorXd trial(1);
        CaptureCout out;
        const Derivo::BacktrackingStep step = Derivo::backtracking_search(
            vec({0}), vec({1}), 1.0, -1.0, objective, Derivo::BacktrackingConstants{}, c.nan_trial, trial);
        CHECK(step.accepted == c.accepted);
        CHECK(step.step == doctest::Approx(c.step).epsilon(1e-12));
        CHECK(objective.trials.size() == c.evaluations);
        CHECK(out.text().empty());
        const double last_value = c.values[std::min(c.evaluations, c.values.size()) - 1];
        // step.f != step.f is true for NaN alone, so this accepts a NaN on both sides, which ==
        // would refuse.
        CHECK((step.f == last_value || (step.f != step.f && last_value != last_value)));
        // The caller's buffer holds the last point tried, even when no trial was accepted; with x0
        // = 0 and d = 1 that point equals the step.
        CHECK(trial(0) == step.step);
    }
}

namespace
{
// Values by the trial's step (x0 = 0, d = 1), safe to evaluate on several threads at once; it
// offers that through trial_threads(). Trials take a little while, longer the earlier they are,
// so that later ones tend to be known first.
struct SharedObjective
{
    std::function<double(double)> f;
    mutable Derivo::ThreadChoice choice;
    double eval(const Eigen::VectorXd& x) const
    {
        std::this_thread::sleep_for(std::chrono::microseconds(x(0) > 0.5 ? 200 : 20));
        return f(x(0));
    }
    Derivo::ThreadChoice& trial_threads() const { return choice; }
};

// The same objective without the offer: the search evaluates one trial after another.
struct InTurn
{
    const SharedObjective& shared;
    double eval(const Eigen::VectorXd& x) const { return shared.eval(x); }
};

// The same objective, which also offers to stop where a trial exceeds its bound: it then gives the
// least number above the bound. It records the bound of every trial it is asked about.
struct Bounded
{
    const SharedObjective& shared;
    mutable std::mutex lock;
    mutable std::vector<std::pair<double, double>> bounds; // (step, bound)
    double eval(const Eigen::VectorXd& x) const { return shared.eval(x); }
    double eval_within(const Eigen::VectorXd& x, const double bound) const
    {
        {
            // Several threads may append to the one vector, hence the lock. The inner scope
            // releases it before the evaluation; held longer, it would make the trials wait for
            // one another.
            const std::lock_guard<std::mutex> hold(lock);
            bounds.emplace_back(x(0), bound);
        }
        const double f = shared.eval(x);
        // nextafter gives the smallest double above the bound, so the trial still fails the
        // search's comparison. For a NaN, f > bound is false and the NaN itself is returned.
        return f > bound ? std::nextafter(bound, infinity) : f;
    }
    Derivo::ThreadChoice& trial_threads() const { return shared.trial_threads(); }
};
} // namespace

TEST_CASE("trials evaluated ahead on several threads end the search where the search in turn ends it, bit for bit")
{
    struct Case
    {
        std::string name;
        std::function<double(double)> f; // of the step
        double s_max;
        Derivo::NanTrial nan_trial;
    };
    const double nan = not_a_number;
    // f0 = 1, slope -1: a trial passes when its value is at most 1 - 1e-4 s.
    const auto passes_below = [](const double step) { return [step](const double s) { return s < step ? 0.5 : 2.0; }; };
    // From 1 the steps run 0.8, 0.64, 0.512, 0.4096, 0.32768 and so on. The sixth trial is the
    // first below 0.35, and the fortieth, 0.8^39 or about 1.7e-4, the first below 2e-4. From 1.5
    // the search goes to 1.2, then to 1 instead of 0.96. With end_search the NaN at 0.512 ends it;
    // with reject it goes past 0.512 and 0.4096, both NaN, and passes at 0.32768.
    const std::vector<Case> cases = {
        {"the second trial", passes_below(0.9), 1.0, Derivo::NanTrial::reject},
        {"the sixth trial", passes_below(0.35), 1.0, Derivo::NanTrial::reject},
        {"the fortieth trial", passes_below(2e-4), 1.0, Derivo::NanTrial::reject},
        {"no trial passes", passes_below(0.0), 1.0, Derivo::NanTrial::reject},
        {"a longest step above one, then the full step", passes_below(1.01), 1.5, Derivo::NanTrial::reject},
        {"a NaN trial is rejected", [&](const double s) { return s > 0.3 ? nan : 0.5; }, 1.0, Derivo::NanTrial::reject},
        {"a NaN trial ends the search",
         [&](const double s) { return s > 0.6 ? 2.0 : s > 0.4 ? nan : 0.5; }, 1.0, Derivo::NanTrial::end_search},
        {"a trial that would pass after the NaN one", [&](const double s) { return s > 0.6 ? 2.0 : s > 0.4 ? nan : 0.5; },
         1.0, Derivo::NanTrial::reject},
        {"a trial beyond the one that passes throws",
         [](const double s) -> double {
             // The search in turn passes at 0.4096 and does not reach 0.262, where this throws. A
             // thread working ahead may evaluate that step, and its error must then be dropped.
             if (s < 0.3)
                 throw std::runtime_error("[ERROR] past the end");
             return s < 0.5 ? 0.5 : 2.0;
         },
         1.0, Derivo::NanTrial::reject},
    };
    for (const auto& c : cases)
        for (const int threads : {1, 2, 3, 4})
        {
            CAPTURE(c.name);
            CAPTURE(threads);
            const Derivo::BacktrackingConstants constants{c.s_max, 0.8, 64, 1e-4};
            SharedObjective objective{c.f, Derivo::ThreadChoice(threads)};
            Eigen::VectorXd in_turn(1), ahead(1);
            const Derivo::BacktrackingStep expected = Derivo::backtracking_search(
                vec({0}), vec({1}), 1.0, -1.0, InTurn{objective}, constants, c.nan_trial, in_turn);
            const Derivo::BacktrackingStep step = Derivo::backtracking_search(vec({0}), vec({1}), 1.0, -1.0, objective,
                                                                              constants, c.nan_trial, ahead);
            CHECK(step.accepted == expected.accepted);
            CHECK(step.step == expected.step);
            CHECK((step.f == expected.f || (step.f != step.f && expected.f != expected.f)));
            CHECK(ahead(0) == in_turn(0));

            // An objective that stops at the bound is asked with each trial's own bound, where a
            // NaN trial is rejected like any other, and the search ends at the same trial.
            Bounded bounded{objective, {}, {}};
            Eigen::VectorXd within_trial(1);
            const Derivo::BacktrackingStep within = Derivo::backtracking_search(
                vec({0}), vec({1}), 1.0, -1.0, bounded, constants, c.nan_trial, within_trial);
            CHECK(within.accepted == expected.accepted);
            CHECK(within.step == expected.step);
            CHECK(within_trial(0) == in_turn(0));
            // The value is compared for accepted trials alone: a rejected one may report a number
            // just above its bound instead of its own value.
            if (expected.accepted)
                CHECK(within.f == expected.f);
            // With end_search the search must use plain eval, so no bound is recorded; with reject
            // it must have gone through eval_within.
            CHECK(bounded.bounds.empty() == (c.nan_trial == Derivo::NanTrial::end_search));
            // Threads may add the pairs in any order, so each one is checked by itself: for s =
            // 0.8 the bound is 1 - 8e-5. The brackets matter for the exact comparison, as another
            // order of multiplication could round differently.
            for (const auto& [s, bound] : bounded.bounds)
                CHECK(bound == 1.0 + (s * 1e-4) * -1.0);
        }
}

TEST_CASE("an error of a trial the search reaches propagates when trials are evaluated ahead")
{
    for (const int threads : {2, 4})
    {
        CAPTURE(threads);
        SharedObjective objective{[](const double s) -> double {
                                      // Steps 1 and 0.8 give 2.0 and are rejected, so the search
                                      // does get to 0.64 and its error counts, unlike one beyond
                                      // the trial that passes.
                                      if (s < 0.7)
                                          throw std::runtime_error("[ERROR] at the third trial");
                                      return s < 0.5 ? 0.5 : 2.0;
                                  },
                                  Derivo::ThreadChoice(threads)};
        Eigen::VectorXd trial(1);
        CHECK(thrown_message([&] {
                  Derivo::backtracking_search(vec({0}), vec({1}), 1.0, -1.0, objective, Derivo::BacktrackingConstants{},
                                              Derivo::NanTrial::reject, trial);
              }) == "[ERROR] at the third trial");
    }
}
