#include "ShiftedSolve.hpp"

#include <Derivo/Utils/Report.hpp>

#include <limits>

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

} // namespace

ShiftedSolve::ShiftedSolve(const Derivo::ThreadChoice threads) : factorisation_threads(threads)
{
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
    {
        const PhaseScope phase(observer, "factorisation");
        factorisation_threads.run([&](const int count) {
            cholesky.set_threads(count);
            cholesky.factorize(system.hessian.valuePtr(), system.hessian.nonZeros(), shift);
        });
    }
    factored_shift = shift;
    corrected_term = nullptr;
    if (cholesky.info() != Eigen::Success)
        report_error("Linear solve failed.");
    const PhaseScope phase(observer, "solve");
    y = cholesky.solve(rhs);
    assert_finite(y); // a NaN pivot is not reported by the factorisation; it shows up here
}

void ShiftedSolve::solve_again(const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer) const
{
    assert_that(analysed && cholesky.info() == Eigen::Success);
    if (corrected_term)
    {
        // The term's cost was accepted for this factor already.
        const PhaseScope phase(observer, "low-rank solve");
        const bool solved = cholesky.solve_with_term(*corrected_term, rhs, std::numeric_limits<double>::infinity(), y);
        assert_that(solved);
    }
    else
    {
        const PhaseScope phase(observer, "solve");
        y = cholesky.solve(rhs);
    }
    assert_finite(y);
}

bool ShiftedSolve::solve_with_term(const NewtonSystem& system, const double shift, const LowRankTerm& U,
                                   const Eigen::VectorXd& rhs, Eigen::VectorXd& y, PhaseObserver* observer)
{
    if (solve_on_factor_with_term(shift, U, rhs, y, observer))
        return true;
    solve(system, shift, rhs, y, observer);
    return false;
}

bool ShiftedSolve::solve_on_factor_with_term(const double shift, const LowRankTerm& U, const Eigen::VectorXd& rhs,
                                             Eigen::VectorXd& y, PhaseObserver* observer)
{
    if (!(analysed && cholesky.info() == Eigen::Success && shift == factored_shift))
        return false;
    {
        const PhaseScope phase(observer, "low-rank solve");
        if (!cholesky.solve_with_term(U, rhs, max_term_cost, y))
            return false;
    }
    corrected_term = &U;
    assert_finite(y);
    return true;
}

} // namespace Velquor
