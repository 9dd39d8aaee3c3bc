#pragma once
// A seam for timing the robust driver: it announces the start and the end of each phase of its
// work to an observer, when one is given. The phases:
//
//   "setup"          preparing the mesh, the objective's pattern and colours
//   "evaluation"     value, gradient and positive semi-definite Hessian of all elements, assembled
//   "shift"          the mean diagonal of the Hessian, which scales the shift
//   "analysis"       ordering and symbolic factorisation (once per run)
//   "factorisation"  the numeric Cholesky factorisation of the shifted system (in single
//                    precision on large meshes, see ShiftedSolve)
//   "rounded factorisation"
//                    the factorisation in double arithmetic with L kept in single precision,
//                    where single-precision arithmetic failed
//   "double factorisation"
//                    the factorisation again, L kept in double, where the refinement on a
//                    rounded factor failed
//   "solve"          the triangular solves for the direction
//   "refinement"     the products with the system that refine a solve on a single-precision factor
//   "correction"     the step corrected for the curvature the fairness's Hessian bound overstates
//                    (its solve on the same factor is a "solve")
//   "low-rank solve" the second solve of a shortened step on the factor of the first, corrected
//                    for the barrier continued above the floor (when cheaper than a new factor)
//   "line search"    the trial evaluations of the backtracking search
//   "round figures"  planarity and displacement at the end of a round
//
// It is also told what every Newton iteration did (StepRecord): the figures that show why a round
// takes the steps it takes, without changing a bit of what the run computes.

namespace Velquor
{

// One iteration of the shifted Newton method (see shifted_newton_step), as it ended.
struct StepRecord
{
    // How the second solve of a shortened step went.
    enum class Second
    {
        none,       // no second solve: the step was not shortened, or no edge crossed its floor
        on_factor,  // on the factor of the first, with a low-rank correction
        factorised, // with a factorisation of its own
        declined    // the correction was too dear and no factorisation was allowed (a crowded floor)
    };

    double weight = 0.0;         // the round's closeness weight
    double relative_shift = 0.0; // mu_rel of the solve (the last one, after any retries)
    double f = 0.0;              // objective before the iteration
    double f_after = 0.0;        // and after it (f when x did not move)
    double decrement = -1.0;     // of the first solve; -1 when the round ended before one
    double tolerance = 0.0;      // the round's end test, absolute
    double first_step = -1.0;    // share of the first direction its line search accepted; -1: no search
    int crossing_edges = 0;      // edges the first full step took below their floor (when shortened)
    Second second = Second::none;
    double second_step = -1.0;   // share of the second direction accepted; -1: none accepted
    bool took_second = false;    // x moved along the second direction
    double step = 0.0;           // share of the direction x moved by (0: it did not move)
    // Of a shortened first step, when the observer asks for it (wants_rejections): the last trial
    // its line search rejected (a share of the direction), how much the objective rose there
    // against x, and the piece of the objective that rose most (0 closeness, 1 planarity, 2
    // barrier, 3 + j the added term j) with its rise; -1 and 0 otherwise.
    double rejected_trial = -1.0;
    double rejected_change = 0.0;
    int rejected_by = -1;
    double rejected_rise = 0.0;
    bool crowded_floor = false;  // the systems carry the band above the edge floor
    const char* ended_by = "";   // what ended the round at this iteration ("" when it goes on)
};

class PhaseObserver
{
public:
    virtual ~PhaseObserver() = default;
    virtual void begin(const char* phase) = 0;
    virtual void end(const char* phase) = 0;
    virtual void step(const StepRecord& /*record*/) {}
    // Whether step() is to be told what rejected a shortened step's trials, which takes two more
    // evaluations of the objective's value (the result does not change).
    virtual bool wants_rejections() const { return false; }
};

// Announces one phase for the lifetime of the object; does nothing without an observer.
class PhaseScope
{
public:
    PhaseScope(PhaseObserver* observer, const char* phase) : observer(observer), phase(phase)
    {
        if (observer)
            observer->begin(phase);
    }
    ~PhaseScope()
    {
        if (observer)
            observer->end(phase);
    }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    PhaseObserver* observer;
    const char* phase;
};

} // namespace Velquor
