#include "ShiftedSolve.hpp"

#include <Derivo/Utils/Report.hpp>

namespace Velquor
{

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
    if (cholesky.info() != Eigen::Success)
        report_error("Linear solve failed.");
    const PhaseScope phase(observer, "solve");
    y = cholesky.solve(rhs);
    assert_finite(y); // a NaN pivot is not reported by the factorisation; it shows up here
}

} // namespace Velquor
