#pragma once
// A correction of the Newton step for the curvature the system overstates.
//
// Where an added term puts a bound of its Hessian into the system instead of the Hessian itself
// (the fairness's polylines, whose exact Hessian would add a third to the pattern and more to the
// factor), the factored matrix is M = A + D: A the shifted Hessian of the objective, D >= 0 the
// bound's excess. The step y = M^-1 b is then too short along what D overstates, and the rounds
// the fairness dominates converge only linearly: on the Costa mesh each of their full steps gains
// 1.6 to 2 times what the model promised.
//
// An iteration of conjugate gradients on A y = b, preconditioned by M and started from y0 =
// M^-1 b, recovers most of the exact step along what D overstates. It takes one solve with the
// factor already made (and the continued barrier's low-rank correction where the step has it)
// and two products with D, which couples only the two ends of each polyline:
// from y0 the residual is r = b - A y0 = D y0, and M times the search direction M^-1 r is r.
// Without bounded terms r is zero, and the step stays as it is.

#include "robust/solver/PhaseObserver.hpp"
#include "robust/solver/RobustObjective.hpp"
#include "robust/solver/ShiftedSolve.hpp"

#include <Eigen/Core>

namespace Velquor
{

class StepCorrection
{
public:
    // Improves y = M^-1 b, just solved by `linear`, toward the solution of (M - D) y = b, where
    // that gains enough (see StepCorrection.cpp); `continued`: M holds the edge barrier continued
    // above its floor. The sums run in index order, so y does not depend on the thread count.
    // Announced as "correction", its solve as ShiftedSolve::solve_again announces it.
    void correct(const RobustObjective& objective, ShiftedSolve& linear, const Eigen::VectorXd& b,
                 Eigen::VectorXd& y, bool continued, PhaseObserver* observer);

    // The same for an estimate of a step, with the solve an estimate on the factor as it stands
    // (ShiftedSolve::estimate_again): `linear` does not change.
    void estimate(const RobustObjective& objective, const ShiftedSolve& linear, const Eigen::VectorXd& b,
                  Eigen::VectorXd& y, PhaseObserver* observer);

private:
    // correct() with z = M^-1 r computed by solve(r, z).
    template <typename Solve>
    void correct_with(const RobustObjective& objective, const Solve& solve, const Eigen::VectorXd& b,
                      Eigen::VectorXd& y, bool continued, PhaseObserver* observer);
};

} // namespace Velquor
