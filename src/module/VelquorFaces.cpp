/*
 * Makes faces planar by minimising a planarity term plus a closeness term with projected Newton
 * steps in scaled coordinates. The input is checked, scaled and cut into windows first; then each
 * round sets the closeness weight and iterates on from the positions the round before left, and
 * the final positions are divided by the scale. The energies keep reading the locals they were
 * built from, so those must outlive the function object.
 */
#include "VelquorFaces.hpp"

#include "Energies.hpp"
#include "shared/MeshInput.hpp"
#include "shared/WeightSchedule.hpp"

#include <Derivo/Derivo.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Velquor
{

namespace
{

// Closeness weight of round p: geometric decay from closeness_weight towards the minimum weight
// (at least 0.001), or exactly 0 in the last round when the minimum weight is 0.
double round_weight(const VelquorSettings& settings, const GeometricSchedule& schedule, const int p)
{
    // With weights 1 and 0.1 over 10 rounds the factor is 0.1^(1/9), about 0.774, so round 1
    // weighs 0.774 and round 9 weighs 0.1.
    const double w = schedule.weight_by_factor(p);
    // A single round keeps its first weight even when the minimum is 0; otherwise the whole run
    // would have no closeness term.
    if (settings.optimization_rounds != 1 && settings.min_closeness_weight == 0.0 &&
        p == settings.optimization_rounds - 1)
        return 0.0;
    return w;
}

} // namespace

std::vector<Eigen::Vector3d> velquor_faces(const std::vector<Eigen::Vector3d>& vertices,
                                           const std::vector<std::vector<int>>& faces,
                                           const std::vector<int>& fixed_vertices, const VelquorSettings& settings)
{
    return velquor_faces(vertices, faces, fixed_vertices, settings, {});
}

std::vector<Eigen::Vector3d> velquor_faces(const std::vector<Eigen::Vector3d>& vertices,
                                           const std::vector<std::vector<int>>& faces,
                                           const std::vector<int>& fixed_vertices, const VelquorSettings& settings,
                                           const std::function<void()>& before_iteration)
{
    // Must precede the scale: the bounding box compares with < and >, which are false for NaN, so
    // it could pass over a NaN vertex.
    check_vertices_finite(vertices);
    const double scale = compute_scale(vertices);
    const int n = static_cast<int>(vertices.size());
    const std::vector<Window> windows = make_windows(faces, n);
    Derivo::ScalarFunction<3, double, std::int64_t> func(Derivo::range(n));
    const Eigen::SparseMatrix<double> B = make_reduced_basis(n, fixed_vertices);

    // The energies read these locals by reference: changing w changes the objective.
    double w = settings.closeness_weight;
    func.add_term<1>(Derivo::range(n), ClosenessEnergy{scale, vertices, w, n});
    const int n_windows = static_cast<int>(windows.size());
    func.add_term<4>(Derivo::range(n_windows), PlanarityEnergy{windows, n_windows});

    Eigen::VectorXd x = func.x_from_data([&](std::int64_t v) -> Eigen::Vector3d { return scale * vertices[v]; });
    Derivo::LDLTSolverCache<> cache;

    const int rounds = settings.optimization_rounds;
    // A last weight of 0 would make the factor 0 and every round after the first weightless, hence
    // the floor of 0.001.
    const GeometricSchedule schedule{settings.closeness_weight, std::max(settings.min_closeness_weight, 0.001),
                                     rounds};
    const Derivo::BacktrackingConstants search;

    for (int p = 0; p < rounds; ++p)
    {
        w = round_weight(settings, schedule, p);
        for (int iteration = 0; iteration < settings.max_iterations; ++iteration)
        {
            if (before_iteration)
                before_iteration();
            const auto [f, g, H] = func.eval_with_hessian_proj(x, settings.projection_eps);
            const Eigen::VectorXd d = Derivo::newton_direction_reduced_basis(g, H, B, cache, settings.w_identity);

            // A descent direction has d.dot(g) below 0, so this is positive: the decrease the
            // quadratic model predicts. A product of -1e-6 gives 5e-7, below the default threshold
            // of 1e-6.
            const double newton_decrement = -0.5 * d.dot(g);
            if (settings.convergence_eps > newton_decrement)
            {
                if (settings.verbose)
                    report_info("Newton decrement below convergence eps. Stopping early.");
                // Leaves this round only; the next one starts from x with its own weight.
                break;
            }

            const Eigen::VectorXd x_old = x;
            x = Derivo::line_search(x_old, d, f, g, func, search.s_max, search.shrink, search.max_iters,
                                    search.armijo_const);
            if ((x.array() == x_old.array()).all())
            {
                if (settings.verbose)
                    report_info("Line search couldn't find improvement. Stopping early.");
                break;
            }

            const double f_new = func.eval(x);
            // f and f_new belong to the same weight, since w changes only between rounds, so their
            // difference is due to the step alone.
            if (settings.convergence_eps > std::abs(f - f_new))
            {
                if (settings.verbose)
                    report_info("Function improvement below convergence eps. Stopping early.");
                break;
            }
        }
        if (settings.verbose)
            report_info("Energy | Closeness Weight after round " << p << ": " << func.eval(x) << " | " << w);
    }
    if (settings.verbose)
        report_info("Final energy: " << func.eval(x));

    std::vector<Eigen::Vector3d> result(vertices.size(), Eigen::Vector3d::Zero());
    func.x_to_data(x, [&](std::int64_t v, const Eigen::Vector3d& position) { result[v] = position / scale; });
    check_result_representable(result);
    return result;
}

} // namespace Velquor
