#pragma once
// The linear algebra of a shifted Newton step: (H_r + shift I) y = rhs for the reduced Hessian of a
// NewtonSystem. The pattern is analysed on the first solve and kept, so every later solve only
// factors and substitutes.
//
// Where a factorisation costs many substitutions (large meshes), the matrix is factored in single
// precision, which halves the memory of the factor and the bytes its substitutions read and
// doubles the width of its arithmetic, and every solution is refined in double by conjugate
// gradients preconditioned with that factor, until the residual is as small a share of rhs as a
// solve on a double factor leaves it (the steps, and so the results, stay those of a double
// factor but for rounding). When the single-precision factor fails (a pivot not positive in
// rounding: an ill-conditioned system, as the last rounds' are, whose smallest eigenvalues are
// below the rounding of float arithmetic) or its refinement does not converge, the matrix is
// factored again in double arithmetic, and L is kept rounded to single precision (the "rounded"
// factor): it holds the same memory, and as a preconditioner it is off only by the rounding of
// its entries, which conjugate gradients correct in a few iterations. Only where that refinement
// fails too is L kept in double. Only a failure of the factorisation in double arithmetic is a
// failure of the solve: the shift logic sees the same matrices as not positive definite as with a
// double factor alone.

#include "robust/solver/PhaseObserver.hpp"
#include "robust/solver/RobustObjective.hpp"
#include "sparse/LowRankTerm.hpp"
#include "sparse/SupernodalCholesky.hpp"
#include "sparse/SymmetricProduct.hpp"

#include <Derivo/Parallel/ThreadChoice.hpp>

#include <Eigen/Core>

#include <limits>

namespace Velquor
{

// When the factor is kept in single precision (see above).
enum class SinglePrecision
{
    where_it_pays, // where a factorisation costs many substitutions
    always,
    never
};

class ShiftedSolve
{
public:
    // threads: for the factorisation (a count, or up to a count timed against one thread).
    explicit ShiftedSolve(Derivo::ThreadChoice threads, SinglePrecision single = SinglePrecision::where_it_pays);

    // y with (H_r + shift I) y = rhs for the system's current values. Throws when the shifted
    // matrix is not positive definite or y is not finite. Announces the "analysis",
    // "factorisation", "solve", "refinement", "rounded factorisation" and "double factorisation"
    // phases.
    void solve(const NewtonSystem& system, double shift, const Eigen::VectorXd& rhs, Eigen::VectorXd& y,
               PhaseObserver* observer);

    // The same after the system's values took on the term U U^T since the last solve (at the same
    // shift), when the factor of that solve with a correction for the term (Woodbury) costs less
    // than a new factorisation (the answer is then true); otherwise a new factorisation. Announces
    // the same phases; the correction, and every solve with it, as "low-rank solve".
    bool solve_with_term(const NewtonSystem& system, double shift, const LowRankTerm& U, const Eigen::VectorXd& rhs,
                         Eigen::VectorXd& y, PhaseObserver* observer);

    // The same when the correction is the cheaper way; otherwise nothing is solved and no new
    // factorisation made, and the answer is false.
    bool solve_on_factor_with_term(const NewtonSystem& system, double shift, const LowRankTerm& U,
                                   const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer);

    // y for another right-hand side with the matrix of the last solve (whose system must be
    // unchanged since): on its factor, with the term's correction again when the last solve made
    // one. Announces the same phases.
    void solve_again(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer);

    // An estimate of y with the factor of the last solve's matrix (the system may have changed
    // since), without the term a solve with a term added: one substitution, not refined, and
    // nothing about the solver changes. Announced as a solve.
    void estimate_again(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer) const;

    // The shift of the matrix the factor is of, the one estimate_again() solves with (the round-end
    // estimate's bound for a smaller shift depends on it).
    double shift() const { return factored_shift; }

    // The precision of the factor in use.
    FactorPrecision precision() const { return cholesky.precision(); }

    // The arithmetic of a factorisation over that of one substitution, once a solve has analysed
    // the pattern (see SupernodalCholesky).
    double factorisation_in_substitutions() const { return cholesky.factorisation_in_substitutions(); }

private:
    // Factors the last solve's system in the given precision, announced as the named phase; false
    // when it is not positive definite.
    bool factorize(FactorPrecision precision, const char* phase, PhaseObserver* observer);
    // y = M^-1 rhs on the factor, refined when it is in single precision; false when the
    // refinement does not converge.
    bool solve_on_factor(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer);
    // solve_on_factor, and when that fails the system factored again, rounded and then in double
    // (see above), and solved on that.
    void solve_or_factor_again(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer);
    // One substitution with the factor (and the term's correction).
    void substitute(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer) const;
    // product = (H_r + shift I) x for the last solve's system.
    void multiply(const Eigen::VectorXd& x, Eigen::VectorXd& product, PhaseObserver* observer);
    double relative_shift() const; // the last solve's shift over its system's mean diagonal

    SupernodalCholesky cholesky;
    SymmetricProduct product; // the refinement's products, analysed on the first
    bool product_analysed = false;
    const NewtonSystem* factored_system = nullptr; // of the last solve
    double factored_shift = 0.0;
    SinglePrecision single;
    // Single-precision arithmetic is tried only above this relative shift: the largest at which it
    // failed. The systems get harder as the rounds go on, so a failure foretells failures at
    // lower shifts; below it the factor is a rounded one from the start.
    double single_precision_floor = -std::numeric_limits<double>::infinity();
    Derivo::ThreadChoice factorisation_threads;
    Derivo::ThreadChoice product_threads; // the same count, timed on its own
    bool analysed = false;
};

} // namespace Velquor
