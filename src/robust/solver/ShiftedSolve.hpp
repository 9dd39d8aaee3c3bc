#pragma once
// The linear algebra of a shifted Newton step: (H_r + shift I) y = rhs for the reduced Hessian of a
// NewtonSystem. The pattern is analysed on the first solve and kept, so every later solve only
// factors and substitutes.

#include "robust/solver/PhaseObserver.hpp"
#include "robust/solver/RobustObjective.hpp"
#include "sparse/LowRankTerm.hpp"
#include "sparse/SupernodalCholesky.hpp"

#include <Derivo/Parallel/ThreadChoice.hpp>

#include <Eigen/Core>

namespace Velquor
{

class ShiftedSolve
{
public:
    // threads: for the factorisation (a count, or up to a count timed against one thread).
    explicit ShiftedSolve(Derivo::ThreadChoice threads);

    // y with (H_r + shift I) y = rhs for the system's current values. Throws when the shifted
    // matrix is not positive definite or y is not finite. Announces the "analysis",
    // "factorisation" and "solve" phases.
    void solve(const NewtonSystem& system, double shift, const Eigen::VectorXd& rhs, Eigen::VectorXd& y,
               PhaseObserver* observer);

    // The same after the system's values took on the term U U^T since the last solve (at the same
    // shift), when the factor of that solve with a correction for the term (Woodbury) costs less
    // than a new factorisation (the answer is then true); otherwise a new factorisation. Announces
    // the same phases.
    bool solve_with_term(const NewtonSystem& system, double shift, const LowRankTerm& U, const Eigen::VectorXd& rhs,
                         Eigen::VectorXd& y, PhaseObserver* observer);

    // The same when the correction is the cheaper way; otherwise nothing is solved or factorised,
    // and the answer is false.
    bool solve_on_factor_with_term(double shift, const LowRankTerm& U, const Eigen::VectorXd& rhs, Eigen::VectorXd& y,
                                   PhaseObserver* observer);

    // The arithmetic of one factorisation (floating-point operations), once a solve has analysed
    // the pattern.
    double factorisation_flops() const { return cholesky.factorisation_flops(); }

    // y for another right-hand side with the matrix of the last solve: on its factor, with the
    // term's correction again when the last solve made one (then the term must be unchanged since).
    // Announced as "solve" or "low-rank solve".
    void solve_again(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer) const;

private:
    SupernodalCholesky cholesky;
    const LowRankTerm* corrected_term = nullptr; // of the last solve, when it was a correction
    double factored_shift = 0.0;
    Derivo::ThreadChoice factorisation_threads;
    bool analysed = false;
};

} // namespace Velquor
