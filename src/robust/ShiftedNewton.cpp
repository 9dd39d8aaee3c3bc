#include "ShiftedNewton.hpp"

#include <Derivo/Utils/LineSearch.hpp>
#include <Derivo/Utils/Report.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velquor
{

namespace
{

// Negative: mirror negative eigenvalues of element Hessians to their absolute values. Clamping
// them to a tiny positive value instead lets directions of negative curvature produce huge
// steps. Being the smallest normal number, the cheap dominance test keeps only blocks whose
// eigenvalues are provably not negative.
constexpr double mirror_eps = -std::numeric_limits<double>::min();

// How mu_rel reacts to each outcome.
constexpr double shift_after_full_step = 0.25;
constexpr double shift_after_short_step = 4.0;
constexpr double shift_after_failure = 16.0;

} // namespace

double mean_reduced_diagonal(const Eigen::SparseMatrix<double>& H, const Eigen::SparseMatrix<double>& B)
{
    double sum = 0.0;
    Eigen::Index count = 0;
    for (Eigen::Index j = 0; j < B.cols(); ++j)
    {
        for (Eigen::SparseMatrix<double>::InnerIterator it(B, j); it; ++it)
        {
            sum += it.value() * it.value() * H.coeff(it.row(), it.row());
            ++count;
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

ShiftedStep shifted_newton_step(const RobustFunction& func, const Eigen::SparseMatrix<double>& B,
                                RobustSolverCache& cache, Eigen::VectorXd& x, double& mu_rel,
                                const ShiftControls& controls)
{
    const auto [f, g, H] = func.eval_with_hessian_proj(x, mirror_eps);
    double diagonal = mean_reduced_diagonal(H, B);
    if (!(diagonal > 0.0) || !std::isfinite(diagonal))
        diagonal = 1.0; // no curvature to measure the shift by: fall back to an absolute shift

    Eigen::VectorXd trial(x.size());
    for (;;)
    {
        const Eigen::VectorXd d = Derivo::newton_direction_reduced_basis(g, H, B, cache, mu_rel * diagonal);
        const double slope = d.dot(g);
        if (slope < 0.0)
        {
            const double decrement = -0.5 * slope;
            if (decrement <= controls.relative_tolerance * f)
                return ShiftedStep{false, true, false, f};

            // Failing to find a decrease is an ordinary outcome here (the shift grows), and a trial
            // whose value is NaN or infinite is simply rejected.
            const Derivo::BacktrackingStep search = Derivo::backtracking_search(
                x, d, f, slope, func, Derivo::BacktrackingConstants{}, Derivo::NanTrial::reject, trial);
            if (search.accepted)
            {
                x.swap(trial);
                if (search.step == 1.0)
                    mu_rel = std::max(mu_rel * shift_after_full_step, controls.shift_min);
                else
                    mu_rel = std::min(mu_rel * shift_after_short_step, controls.shift_max);
                const bool small_change = std::abs(f - search.f) <= controls.relative_tolerance * f;
                return ShiftedStep{true, small_change, false, search.f};
            }
        }
        else if (d.squaredNorm() == 0.0)
            return ShiftedStep{false, true, false, f}; // no free gradient: stationary

        mu_rel *= shift_after_failure;
        if (mu_rel > controls.shift_max)
        {
            mu_rel = controls.shift_max;
            return ShiftedStep{false, true, true, f};
        }
    }
}

} // namespace Velquor
