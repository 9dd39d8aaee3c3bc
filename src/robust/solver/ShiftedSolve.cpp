#include "ShiftedSolve.hpp"

#include <Derivo/Utils/Report.hpp>

#include <algorithm>
#include <cmath>

namespace Velquor
{

namespace
{

// A term is solved with the factor when its arithmetic is below this share of a factorisation.
// Measured on the Costa mesh and the twisted 64 x 64 grid (one core), the correction takes about
// 0.5 ms plus 10-20 ms per unit of the share, where a new factorisation and its solve take 8-14
// ms: it breaks even near 0.6-0.7 on one thread and near 0.4 on two, where the factorisation runs
// in parallel and the correction does not. The share must not depend on the thread count (the two
// ways round differently), so it is one figure between.
constexpr double max_term_cost = 0.5;

// Single precision pays where a factorisation costs at least this many substitutions: a solve
// then takes two to four substitutions on the single-precision factor, each about 0.6 times one
// on a double factor, where the factorisation itself takes about 0.6 times as long. Measured on
// two threads: the Costa mesh and the airport roof (a factorisation costs 30-40 substitutions)
// and the twisted 128 x 128 grid (53) gain nothing or lose; 256 x 256 (95) gains, and 1024 x
// 1024 (about 300) most.
constexpr double min_factorisation_in_substitutions = 75.0;

// The refinement ends when |r| <= this share of |rhs|: what a solve on a double factor leaves on
// these systems, or less. At 1e-8 or 1e-6 the twisted grids took up to 15% more steps.
constexpr double refined_residual = 1e-10;
// Conjugate gradients gain a factor of 1e-2 to 1e-6 per iteration on the early rounds' systems and
// 0.1 to 0.3 on the last rounds'; beyond this many, the double factor is cheaper.
constexpr int max_refinements = 12;

} // namespace

ShiftedSolve::ShiftedSolve(const Derivo::ThreadChoice threads, const SinglePrecision single)
    : single(single), factorisation_threads(threads), product_threads(threads.capped(threads.most_threads()))
{
}

double ShiftedSolve::relative_shift() const
{
    return factored_shift * static_cast<double>(factored_system->diagonal.size()) / factored_system->diagonal_sum();
}

bool ShiftedSolve::factorize(const FactorPrecision precision, const char* phase_name, PhaseObserver* observer)
{
    const PhaseScope phase(observer, phase_name);
    factorisation_threads.run([&](const int count) {
        cholesky.set_threads(count);
        cholesky.factorize(factored_system->hessian.valuePtr(), factored_system->hessian.nonZeros(), factored_shift,
                           precision);
    });
    return cholesky.info() == Eigen::Success;
}

void ShiftedSolve::substitute(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer) const
{
    const PhaseScope phase(observer, cholesky.has_term() ? "low-rank solve" : "solve");
    y = cholesky.solve(rhs);
}

void ShiftedSolve::multiply(const Eigen::VectorXd& x, Eigen::VectorXd& result, PhaseObserver* observer)
{
    const PhaseScope phase(observer, "refinement");
    if (!product_analysed)
    {
        product.analyse(factored_system->hessian);
        product_analysed = true;
    }
    product_threads.run(
        [&](const int count) { product.multiply(factored_system->hessian, factored_shift, x, result, count); });
}

// Conjugate gradients on (H_r + shift I) y = rhs, preconditioned by the factor M, from y = M^-1
// rhs: where M is close to the matrix, each iteration gains about as much as a refinement step y +=
// M^-1 r, and where a few directions are far off (the ill-conditioned last rounds), far more. The
// residual is updated by the recurrence, and computed anew before the iteration ends on it.
bool ShiftedSolve::solve_on_factor(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer)
{
    substitute(rhs, y, observer);
    if (cholesky.precision() == FactorPrecision::full)
        return true;
    const double target = refined_residual * rhs.norm();
    // Vectors of the refinement's own, released before the next factorisation, whose peak of
    // memory they would add to (four of a million quads' take 0.1 KiB per quad).
    Eigen::VectorXd residual, preconditioned, direction, product;
    multiply(y, product, observer);
    residual = rhs - product;
    bool recomputed = true;
    double rz = 0.0;
    for (int step = 0;; ++step)
    {
        const double size = residual.norm();
        if (size <= target)
        {
            if (recomputed)
                return true;
            multiply(y, product, observer);
            residual = rhs - product;
            recomputed = true;
            continue;
        }
        if (step >= max_refinements || !std::isfinite(size))
            return false;
        substitute(residual, preconditioned, observer);
        const double rz_next = residual.dot(preconditioned);
        if (step == 0)
            direction = preconditioned;
        else
            direction = preconditioned + (rz_next / rz) * direction;
        rz = rz_next;
        multiply(direction, product, observer);
        const double curvature = direction.dot(product);
        if (!(curvature > 0.0 && rz > 0.0))
            return false; // in rounding, the factor is no longer a preconditioner
        const double length = rz / curvature;
        y += length * direction;
        residual -= length * product;
        recomputed = false;
    }
}

void ShiftedSolve::solve_or_factor_again(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer)
{
    if (!solve_on_factor(rhs, y, observer))
    {
        single_precision_floor = std::max(single_precision_floor, relative_shift());
        // A rounded factor of the matrix itself, unless the factor was one already. A rounded factor
        // with a low-rank term is one of the matrix before the term, corrected by Woodbury, which
        // can fail where a factor of the matrix with the term succeeds.
        const bool rounded = cholesky.precision() == FactorPrecision::single || cholesky.has_term();
        if (rounded && !factorize(FactorPrecision::rounded, "rounded factorisation", observer))
            report_error("Linear solve failed.");
        if (!(rounded && solve_on_factor(rhs, y, observer)))
        {
            if (!factorize(FactorPrecision::full, "double factorisation", observer))
                report_error("Linear solve failed.");
            substitute(rhs, y, observer);
        }
    }
    assert_finite(y); // a NaN pivot is not reported by the factorisation; it shows up here
}

void ShiftedSolve::solve(const NewtonSystem& system, const double shift, const Eigen::VectorXd& rhs,
                         Eigen::VectorXd& y, PhaseObserver* observer)
{
    if (!analysed)
    {
        const PhaseScope phase(observer, "analysis");
        cholesky.analyzePattern(system.hessian);
        analysed = true;
    }
    factored_system = &system;
    factored_shift = shift;
    const bool pays = single == SinglePrecision::always ||
                      (single == SinglePrecision::where_it_pays &&
                       cholesky.factorisation_in_substitutions() >= min_factorisation_in_substitutions);
    bool factored = false;
    if (!pays)
        factored = factorize(FactorPrecision::full, "factorisation", observer);
    else
    {
        const double relative = relative_shift();
        factored = relative > single_precision_floor && factorize(FactorPrecision::single, "factorisation", observer);
        if (!factored)
        {
            single_precision_floor = std::max(single_precision_floor, relative);
            factored = factorize(FactorPrecision::rounded, "rounded factorisation", observer);
        }
    }
    if (!factored)
        report_error("Linear solve failed.");
    solve_or_factor_again(rhs, y, observer);
}

void ShiftedSolve::solve_again(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer)
{
    assert_that(analysed && cholesky.info() == Eigen::Success);
    solve_or_factor_again(rhs, y, observer);
}

void ShiftedSolve::estimate_again(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer) const
{
    assert_that(analysed && cholesky.info() == Eigen::Success);
    const PhaseScope phase(observer, "solve");
    y = cholesky.solve(rhs, false);
}

bool ShiftedSolve::solve_with_term(const NewtonSystem& system, const double shift, const LowRankTerm& U,
                                   const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer)
{
    if (solve_on_factor_with_term(system, shift, U, rhs, y, observer))
        return true;
    solve(system, shift, rhs, y, observer);
    return false;
}

bool ShiftedSolve::solve_on_factor_with_term(const NewtonSystem& system, const double shift, const LowRankTerm& U,
                                             const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer)
{
    if (!(analysed && cholesky.info() == Eigen::Success && shift == factored_shift && &system == factored_system))
        return false;
    {
        const PhaseScope phase(observer, "low-rank solve");
        if (!cholesky.add_term(U, max_term_cost))
            return false;
    }
    solve_or_factor_again(rhs, y, observer);
    return true;
}

} // namespace Velquor
