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

namespace Velquor
{

class PhaseObserver
{
public:
    virtual ~PhaseObserver() = default;
    virtual void begin(const char* phase) = 0;
    virtual void end(const char* phase) = 0;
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
