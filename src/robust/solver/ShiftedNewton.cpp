#include "ShiftedNewton.hpp"

#include <Derivo/Utils/LineSearch.hpp>

#include <algorithm>
#include <cmath>

namespace Velquor
{

namespace
{

// How mu_rel reacts to each outcome.
constexpr double shift_after_full_step = 0.25;
constexpr double shift_after_short_step = 4.0;
constexpr double shift_after_failure = 16.0;

// A shortened step is solved again with the barrier continued for the edges its full step takes
// below the floor: on the factor when that term is cheap, with a factorisation of its own when it
// is not. Where thousands of edges crowd at the floor (a twisted grid at low closeness weights),
// the second step is cut back as far as the first (the edges it takes across are others), and
// the factorisation is wasted. Once one was, the floor counts as crowded for the rest of the
// round: every system carries the continued barrier's curvature for the edges in a band this
// much above their floor (see RobustObjective::evaluate), which keeps the steps from crossing as
// far, and a shortened step is solved again only on the factor. Real meshes cross 2-20 edges a
// step, whose term is cheap, and a grid whose second steps are longer never sees the band
// either: there it would stiffen edges that are about to leave the floor. Nor does a mesh whose
// factorisation is cheap beside the rest of a step (ShiftControls::dear_factorisation).
constexpr double crowded_floor_band = 1.025;

// A round ends where the decrement of the next step is below the tolerance, which takes a
// factorisation to know. After a full step of small decrement, the next system differs from the
// last one factored only by that step and a smaller shift, and the decrement measured with the
// last factor tells the answer in advance: the round ends without a factorisation when that
// estimate, bounded for the smaller shift, is at most this share of the tolerance. Where the step
// was solved again with the barrier continued in a term on the factor, the estimate leaves the
// term out: the edges the step took to their floor hold at least that curvature in the next
// system, or none where the step left them above it. On the Costa mesh, the airport roof and
// twisted grids of 64 and 128, with and without a target, the decrement of the factorisation
// an estimate stood for was at most 1.18 times the estimate (1.11 where the estimate was below
// the tolerance), so the rounds end where they ended with it.
constexpr double estimated_round_end = 0.6;
// The estimate is made only after a step whose own decrement was at most this multiple of the
// tolerance: further from the end, the round hardly ever ends at the next step, and the estimate
// would cost its substitutions for nothing.
constexpr double estimate_after_decrement = 10.0;

// Frees the vectors of a step that are dead while a system is factored, which they would add
// to the factorisation's peak of memory (at a million quads each takes 24 MB); they are written
// anew before they are read.
void release(Eigen::VectorXd& dead)
{
    Eigen::VectorXd().swap(dead);
}

// The step from x with the system as it now stands (the barrier of the crossing edges continued),
// into work.second_trial; slopes are measured with the objective's own gradient. Where the term is
// too dear for the factor, the step is solved with a factorisation of its own (factorised) when
// may_factorise, and not at all otherwise (declined; the step returned is not accepted).
Derivo::BacktrackingStep second_solve(const RobustObjective& objective, NewtonWorkspace& work, const Eigen::VectorXd& x,
                                      const double f, const Eigen::VectorXd& gradient, const double shift,
                                      const bool may_factorise, bool& factorised, bool& declined,
                                      PhaseObserver* observer)
{
    factorised = false;
    declined = false;
    // The first search's trial is kept: it is taken when this step does no better.
    for (Eigen::VectorXd* dead : {&work.step, &work.direction, &work.full_step, &work.second_trial})
        release(*dead);
    if (may_factorise)
        factorised = !work.linear.solve_with_term(work.system, shift, work.continuation, -work.system.gradient,
                                                  work.step, observer);
    else if (!work.linear.solve_on_factor_with_term(work.system, shift, work.continuation, -work.system.gradient,
                                                    work.step, observer))
    {
        declined = true;
        return Derivo::BacktrackingStep{};
    }
    work.correction.correct(objective, work.linear, -work.system.gradient, work.step, true, observer);
    const double slope = work.step.dot(gradient);
    if (!(slope < 0.0))
        return Derivo::BacktrackingStep{};
    objective.expand(work.step, work.full_step);
    const PhaseScope phase(observer, "line search");
    return Derivo::backtracking_search(x, work.full_step, f, slope, objective, Derivo::BacktrackingConstants{},
                                       Derivo::NanTrial::reject, work.second_trial);
}

// The decrement -g^T y / 2 of the step y = -(H + shift I)^-1 g from the factor of the last solve
// (shift s0, for H0), with the step correction, bounded for the smaller shift s1: with z = (H +
// s0 I)^-1 g over the eigenvalues l >= s0 of H + s0 I, g^T (H + s1 I)^-1 g = sum of (g_i^2 / l_i)
// / (1 - (s0 - s1) / l_i), and the chord of that convex function of 1 / l between 0 and 1 / s0
// bounds it by g^T z + (s0 (s0 - s1) / s1) z^T z. Exact for H = H0 but for rounding. Whether
// that is at most `bound`; the correction only adds to g^T z (by a multiple of z^T D z >= 0 for
// the excess D), so where g^T z / 2 alone exceeds the bound, its solve is left out.
bool estimated_decrement_within(const RobustObjective& objective, NewtonWorkspace& work,
                                const Eigen::VectorXd& gradient, const double shift, const double bound,
                                PhaseObserver* observer)
{
    const Eigen::VectorXd rhs = -gradient;
    work.linear.estimate_again(rhs, work.step, observer);
    if (!(0.5 * rhs.dot(work.step) <= bound))
        return false;
    work.correction.estimate(objective, work.linear, rhs, work.step, observer);
    const double s0 = work.linear.shift();
    const double smaller_shift = shift < s0 ? (s0 * (s0 - shift) / shift) * work.step.squaredNorm() : 0.0;
    return 0.5 * (rhs.dot(work.step) + smaller_shift) <= bound;
}

// What rejected the last trial a search along direction from x rejected, into record: the trial
// before the accepted one, or the last one when none was accepted.
void record_rejection(const RobustObjective& objective, const Eigen::VectorXd& x, const Eigen::VectorXd& direction,
                      const Derivo::BacktrackingStep& search, StepRecord& record)
{
    record.rejected_trial = search.accepted ? search.step / Derivo::BacktrackingConstants{}.shrink : search.step;
    const Eigen::VectorXd trial = x + record.rejected_trial * direction;
    const std::vector<double> before = objective.piece_values(x), after = objective.piece_values(trial);
    record.rejected_change = 0.0;
    for (std::size_t i = 0; i < before.size(); ++i)
    {
        const double rise = after[i] - before[i];
        record.rejected_change += rise;
        if (record.rejected_by < 0 || rise > record.rejected_rise)
        {
            record.rejected_by = static_cast<int>(i);
            record.rejected_rise = rise;
        }
    }
}

} // namespace

NewtonWorkspace::NewtonWorkspace(RobustObjective& objective, const Derivo::ThreadChoice threads)
    : system(objective.make_system()), linear(threads)
{
}

double mean_diagonal(const NewtonSystem& system)
{
    return system.diagonal.empty() ? 0.0 : system.diagonal_sum() / static_cast<double>(system.diagonal.size());
}

ShiftedStep shifted_newton_step(const RobustObjective& objective, NewtonWorkspace& work, Eigen::VectorXd& x,
                                double& mu_rel, const ShiftControls& controls, PhaseObserver* observer)
{
    StepRecord record;
    record.weight = objective.weight;
    record.relative_shift = mu_rel;
    // Every way out tells the observer what the iteration did.
    const auto done = [&](const ShiftedStep& step, const char* ended_by) {
        if (observer)
        {
            record.f_after = step.f;
            record.crowded_floor = work.crowded_floor;
            record.ended_by = step.round_done ? ended_by : "";
            observer->step(record);
        }
        return step;
    };
    NewtonSystem& system = work.system;
    {
        const PhaseScope phase(observer, "evaluation");
        objective.evaluate(x, system, work.crowded_floor ? crowded_floor_band : 1.0);
    }
    const double f = system.f;
    record.f = f;
    // The tolerances are relative to what the free vertices can change.
    const double changeable = std::max(0.0, f - objective.unchangeable_part());
    double diagonal = 0.0;
    {
        const PhaseScope phase(observer, "shift");
        diagonal = mean_diagonal(system);
        if (!(diagonal > 0.0) || !std::isfinite(diagonal))
            diagonal = 1.0; // no curvature to measure the shift by: fall back to an absolute shift
    }

    // The objective's own gradient: the slopes are measured with it even when the model is extended.
    const Eigen::VectorXd gradient = system.gradient;
    // The decrement -g^T y / 2 of y = -(H + shift I)^-1 g is at most |g|^2 / (2 (floor + shift)) for
    // H at least floor times the identity: when that already meets the tolerance, the test below
    // would end the round, and it ends here without a factorisation.
    const double tolerance = controls.relative_tolerance * changeable;
    record.tolerance = tolerance;
    if (0.5 * gradient.squaredNorm() / (objective.curvature_floor() + mu_rel * diagonal) <= tolerance)
        return done(ShiftedStep{false, true, false, f}, "gradient bound");
    const bool estimate = work.factor_of_full_step && work.full_step_decrement <= estimate_after_decrement * tolerance;
    work.factor_of_full_step = false; // every way on makes a new factor or ends the round
    if (estimate && estimated_decrement_within(objective, work, gradient, mu_rel * diagonal,
                                               estimated_round_end * tolerance, observer))
        return done(ShiftedStep{false, true, false, f}, "estimate");
    bool continued = false;        // the barrier of crossing edges is continued in the system
    bool factor_continued = false; // and in the factor
    for (;;)
    {
        factor_continued = continued;
        record.relative_shift = mu_rel;
        for (Eigen::VectorXd* dead : {&work.step, &work.direction, &work.trial, &work.full_step, &work.second_trial})
            release(*dead);
        work.linear.solve(system, mu_rel * diagonal, -system.gradient, work.step, observer);
        work.correction.correct(objective, work.linear, -system.gradient, work.step, false, observer);
        const double slope = work.step.dot(gradient);
        objective.expand(work.step, work.direction);
        if (slope < 0.0)
        {
            const double decrement = -0.5 * slope;
            record.decrement = decrement;
            if (decrement <= tolerance)
                return done(ShiftedStep{false, true, false, f}, "decrement");

            // Failing to find a decrease is an ordinary outcome here (the shift grows), and a trial
            // whose value is NaN or infinite is simply rejected.
            Derivo::BacktrackingStep search;
            {
                const PhaseScope phase(observer, "line search");
                search = Derivo::backtracking_search(x, work.direction, f, slope, objective,
                                                     Derivo::BacktrackingConstants{}, Derivo::NanTrial::reject,
                                                     work.trial);
            }
            record.first_step = search.step;
            if (search.step < 1.0 && observer && observer->wants_rejections())
                record_rejection(objective, x, work.direction, search, record);
            if (search.step < 1.0 && !continued)
            {
                work.full_step = x + work.direction;
                record.crossing_edges =
                    objective.add_floor_continuation(x, work.full_step, system, &work.continuation);
                continued = record.crossing_edges > 0;
                if (continued)
                {
                    bool factorised = false, declined = false;
                    const Derivo::BacktrackingStep second =
                        second_solve(objective, work, x, f, gradient, mu_rel * diagonal, !work.crowded_floor,
                                     factorised, declined, observer);
                    factor_continued = factorised;
                    using Second = StepRecord::Second;
                    record.second = declined ? Second::declined : factorised ? Second::factorised : Second::on_factor;
                    record.second_step = second.accepted ? second.step : -1.0;
                    // The factorisation bought no longer step.
                    if (factorised && !(second.accepted && second.step > search.step) &&
                        work.linear.factorisation_in_substitutions() >= controls.dear_factorisation)
                        work.crowded_floor = true;
                    if (second.accepted && (!search.accepted || second.f < search.f))
                    {
                        work.trial.swap(work.second_trial);
                        search = second;
                        record.took_second = true;
                    }
                }
            }
            if (search.accepted)
            {
                x.swap(work.trial);
                work.factor_of_full_step = search.step == 1.0 && !factor_continued;
                work.full_step_decrement = decrement;
                if (search.step == 1.0)
                    mu_rel = std::max(mu_rel * shift_after_full_step, controls.shift_min);
                else
                    mu_rel = std::min(mu_rel * shift_after_short_step, controls.shift_max);
                const double change = std::abs(f - search.f) / (controls.change_of_full_step ? search.step : 1.0);
                const bool small_change = change <= tolerance;
                record.step = search.step;
                return done(ShiftedStep{true, small_change, false, search.f, search.step == 1.0}, "small change");
            }
        }
        else if (work.direction.squaredNorm() == 0.0)
            return done(ShiftedStep{false, true, false, f}, "stationary"); // no free gradient

        mu_rel *= shift_after_failure;
        if (mu_rel > controls.shift_max)
        {
            mu_rel = controls.shift_max;
            return done(ShiftedStep{false, true, true, f}, "gave up");
        }
    }
}

} // namespace Velquor
