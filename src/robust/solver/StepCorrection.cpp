#include "StepCorrection.hpp"

#include <cmath>

namespace Velquor
{

namespace
{

// The correction is made when the bound overstates the curvature along the step by at least this
// share of the step's own curvature: y^T D y >= share y^T M y, where the exact model promises at
// least 1 + share times the decrement of y. A solve costs a third to a half of a factorisation,
// so below that the steps it saves do not pay for it. Measured on the Costa mesh, the airport
// roof and generated grids: 0.5 makes the correction on steps that the round's tolerance would
// end anyway, 0.7 misses most of the early rounds' steps, and a second iteration saves fewer
// steps than its solves cost.
constexpr double min_excess_share = 0.6;
// The same for the step with the edge barrier continued, whose rank-one terms add their own
// curvature along the step to y^T M y: there the rounds at weights 1e-3 take their continued steps
// in full but converge only linearly (10 and 11 steps on the Costa mesh and the roof at 0.6, 7
// at 0.2 to 0.4).
constexpr double min_excess_share_continued = 0.4;

} // namespace

template <typename Solve>
void StepCorrection::correct_with(const RobustObjective& objective, const Solve& solve, const Eigen::VectorXd& b,
                                  Eigen::VectorXd& y, const bool continued, PhaseObserver* observer)
{
    const double min_share = continued ? min_excess_share_continued : min_excess_share;
    // r = D y, z = M^-1 r, D z: the correction's own, so that they do not stay allocated through
    // the factorisations between corrections.
    Eigen::VectorXd residual, direction, product;
    {
        const PhaseScope phase(observer, "correction");
        objective.hessian_excess(y, residual); // r = b - (M - D) y = D y, as M y = b
    }
    const double step_curvature = b.dot(y); // y^T M y
    if (!(y.dot(residual) >= min_share * step_curvature))
        return; // no bounded term, or too little to gain (false for NaN too)
    solve(residual, direction); // z = M^-1 r
    const PhaseScope phase(observer, "correction");
    // The minimum of the exact model along z: y + alpha z with alpha = r^T z / z^T (M - D) z,
    // where M z = r. It is the first iteration of conjugate gradients on (M - D) y = b,
    // preconditioned by M, from y.
    objective.hessian_excess(direction, product);
    const double along = residual.dot(direction);
    const double curvature = along - direction.dot(product);
    if (along > 0.0 && curvature > 0.0 && std::isfinite(along / curvature))
        y += (along / curvature) * direction; // M - D is positive definite; in rounding, leave y
}

void StepCorrection::correct(const RobustObjective& objective, ShiftedSolve& linear, const Eigen::VectorXd& b,
                             Eigen::VectorXd& y, const bool continued, PhaseObserver* observer)
{
    correct_with(objective, [&](const Eigen::VectorXd& r, Eigen::VectorXd& z) { linear.solve_again(r, z, observer); },
                 b, y, continued, observer);
}

void StepCorrection::estimate(const RobustObjective& objective, const ShiftedSolve& linear, const Eigen::VectorXd& b,
                              Eigen::VectorXd& y, PhaseObserver* observer)
{
    correct_with(objective, [&](const Eigen::VectorXd& r, Eigen::VectorXd& z) { linear.estimate_again(r, z, observer); },
                 b, y, false, observer);
}

} // namespace Velquor
