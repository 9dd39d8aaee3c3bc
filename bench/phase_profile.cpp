// Where the time of a Newton iteration goes (one thread, std::chrono around each phase).
//
//   phase_profile classic MESH.obj [iterations]   phases of the first iterations of the first round
//   phase_profile classic-full MESH.obj [--check] the whole default schedule through the product
//                                                 calls, with Newton iterations per round
//   phase_profile robust MESH.obj [iterations]    phases of the robust mode's first iterations
//
// The per-phase run rebuilds the iteration from the framework's public pieces (see
// profiled_term.hpp) and checks at its first iteration that value, gradient, Hessian and
// direction are bit for bit those of the product's eval_with_hessian_proj and
// newton_direction_reduced_basis. The last line of the output is machine-readable JSON for
// bench/run.py.

#include "bench_support.hpp"
#include "profiled_term.hpp"

#include <Derivo/Derivo.hpp>
#include <module/Energies.hpp>
#include <module/MeshInput.hpp>
#include <module/VelquorFaces.hpp>
#include <module/VelquorSettings.hpp>
#if __has_include(<robust/ShiftedNewton.hpp>)
#define VELQUOR_BENCH_ROBUST 1
#include <robust/RobustEnergies.hpp>
#include <robust/RobustMesh.hpp>
#include <robust/ShiftedNewton.hpp>
#endif

#include <Eigen/SparseCholesky>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <string>

using namespace VelquorBench;

namespace
{

// The driver's line-search constants.
constexpr double step_max = 1.0;
constexpr double step_shrink = 0.8;
constexpr int step_trials = 64;
constexpr double armijo_const = 1e-4;

using Function = Derivo::ScalarFunction<3, double, std::int64_t>;
using Solver = Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>;

// Phase name -> seconds of every profiled iteration, in the order the phases were first met.
struct PhaseTimes
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> seconds;

    void add(const std::string& phase, const double s)
    {
        if (!seconds.count(phase))
            order.push_back(phase);
        seconds[phase].push_back(s);
    }
};

double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

// The objective as the line search sees it, counting its evaluations.
struct CountingObjective
{
    const Function& func;
    mutable int evaluations = 0;
    double eval(const Eigen::VectorXd& x) const
    {
        ++evaluations;
        return func.eval(x);
    }
};

void print_phases(const PhaseTimes& phases, const int iterations)
{
    double total = 0.0;
    for (const std::string& p : phases.order)
        total += median(phases.seconds.at(p));
    std::printf("  %-34s %12s %8s\n", "phase", "median s", "share");
    for (const std::string& p : phases.order)
    {
        const double m = median(phases.seconds.at(p));
        std::printf("  %-34s %12.4f %7.1f%%\n", p.c_str(), m, 100.0 * m / total);
    }
    std::printf("  %-34s %12.4f   (median of %d iterations per phase)\n", "sum", total, iterations);
}

std::string phases_json(const PhaseTimes& phases)
{
    std::ostringstream out;
    out << "{";
    for (std::size_t i = 0; i < phases.order.size(); ++i)
    {
        const std::string& p = phases.order[i];
        out << (i ? ", " : "") << "\"" << p << "\": " << median(phases.seconds.at(p));
    }
    out << "}";
    return out.str();
}

// Value, gradient and assembled Hessian of the given profiled terms at x, each phase of the
// evaluation timed on its own: the same steps, in the same order, as eval_with_hessian_proj.
struct Evaluation
{
    double f = 0.0;
    Eigen::VectorXd g;
    Eigen::SparseMatrix<double> H;
};

template <typename... Terms>
Evaluation timed_evaluation(PhaseTimes& phases, const Eigen::VectorXd& x, const double projection_eps, Terms&... terms)
{
    auto start = Clock::now();
    (terms.evaluate(x), ...);
    phases.add("element evaluation", seconds_since(start));

    start = Clock::now();
    (terms.project(projection_eps), ...);
    phases.add("Hessian projection", seconds_since(start));

    start = Clock::now();
    (terms.check_finite(), ...);
    phases.add("finiteness checks", seconds_since(start));

    start = Clock::now();
    Evaluation e;
    e.g = Eigen::VectorXd::Zero(x.size());
    std::vector<Triplet> triplets;
    (terms.accumulate(e.f, e.g, triplets), ...);
    phases.add("triplet assembly: append", seconds_since(start));

    start = Clock::now();
    e.H = Eigen::SparseMatrix<double>(x.size(), x.size());
    e.H.setFromTriplets(triplets.begin(), triplets.end());
    phases.add("triplet assembly: setFromTriplets", seconds_since(start));

    start = Clock::now();
    triplets = {};
    (terms.release(), ...);
    phases.add("freeing element records", seconds_since(start));
    return e;
}


// Phases of the first `iterations` Newton iterations of the classic mode's first round, with the
// default settings.
int profile_classic(const Mesh& mesh, const int iterations)
{
    const Velquor::VelquorSettings settings;
    const auto setup_start = Clock::now();
    Velquor::check_vertices_finite(mesh.vertices);
    const double scale = Velquor::compute_scale(mesh.vertices);
    const int n = static_cast<int>(mesh.vertices.size());
    const std::vector<Velquor::Window> windows = Velquor::make_windows(mesh.faces, n);
    const int nw = static_cast<int>(windows.size());
    Function func(Derivo::range(n));
    const Eigen::SparseMatrix<double> B = Velquor::make_reduced_basis(n, {});
    double w = settings.closeness_weight;
    const Velquor::ClosenessEnergy closeness_energy{scale, mesh.vertices, w, n};
    const Velquor::PlanarityEnergy planarity_energy{windows, nw};
    func.add_term<1>(Derivo::range(n), closeness_energy);
    func.add_term<4>(Derivo::range(nw), planarity_energy);
    Eigen::VectorXd x = func.x_from_data([&](std::int64_t v) -> Eigen::Vector3d { return scale * mesh.vertices[v]; });
    const double setup_s = seconds_since(setup_start);

    auto closeness = profiled_term<1>(Derivo::range(n), closeness_energy);
    auto planarity = profiled_term<4>(Derivo::range(nw), planarity_energy);
    const std::int64_t N = func.variable_count;
    Solver solver;
    PhaseTimes phases;
    double product_eval_s = 0.0, product_direction_s = 0.0;
    bool matches_product = true;
    std::vector<int> trials;

    std::printf("classic: %d vertices, %zu faces, %d windows, %lld variables; setup %.3f s\n", n, mesh.faces.size(),
                nw, static_cast<long long>(N), setup_s);
    for (int it = 0; it < iterations; ++it)
    {
        const auto [f, g, H] = timed_evaluation(phases, x, settings.projection_eps, closeness, planarity);

        auto start = Clock::now();
        const Eigen::Index m = B.cols();
        Eigen::SparseMatrix<double> Id(m, m);
        Id.setIdentity();
        const Eigen::SparseMatrix<double> Hr = B.transpose() * H * B + settings.w_identity * Id;
        phases.add("reduced product B^T H B + w I", seconds_since(start));

        if (it == 0)
        {
            start = Clock::now();
            solver.analyzePattern(Hr);
            phases.add("analysis (once)", seconds_since(start));
        }

        start = Clock::now();
        solver.factorize(Hr);
        assert_that(solver.info() == Eigen::Success);
        phases.add("factorisation", seconds_since(start));

        start = Clock::now();
        Eigen::VectorXd r = Eigen::VectorXd::Zero(m);
        for (Eigen::Index j = 0; j < m; ++j)
            for (Eigen::SparseMatrix<double>::InnerIterator e(B, j); e; ++e)
                r(j) += -e.value() * g(e.row());
        const Eigen::VectorXd y = solver.solve(r);
        assert_finite(y);
        Eigen::VectorXd d = Eigen::VectorXd::Zero(N);
        for (Eigen::Index j = 0; j < m; ++j)
            for (Eigen::SparseMatrix<double>::InnerIterator e(B, j); e; ++e)
                d(e.row()) += y(j) * e.value();
        phases.add("solve", seconds_since(start));

        if (it == 0)
        {
            // The product's own calls on the same point, timed and compared with the replica.
            start = Clock::now();
            const auto [pf, pg, pH] = func.eval_with_hessian_proj(x, settings.projection_eps);
            product_eval_s = seconds_since(start);
            Derivo::LDLTSolverCache<> cache;
            start = Clock::now();
            const Eigen::VectorXd pd = Derivo::newton_direction_reduced_basis(pg, pH, B, cache, settings.w_identity);
            product_direction_s = seconds_since(start);
            const Eigen::SparseMatrix<double> dH = pH - H;
            matches_product = pf == f && pg == g && pH.nonZeros() == H.nonZeros() &&
                              (dH.nonZeros() == 0 || dH.coeffs().cwiseAbs().maxCoeff() == 0.0) && pd == d;
        }

        start = Clock::now();
        const double decrement = -0.5 * d.dot(g);
        const CountingObjective counted{func};
        const Eigen::VectorXd x_new =
            Derivo::line_search(x, d, f, g, counted, step_max, step_shrink, step_trials, armijo_const);
        phases.add("line search", seconds_since(start));
        trials.push_back(counted.evaluations);

        start = Clock::now();
        const double f_new = func.eval(x_new);
        phases.add("stop test evaluation", seconds_since(start));
        std::printf("  iteration %d: f %.6e -> %.6e, decrement %.3e, line-search trials %d\n", it, f, f_new, decrement,
                    trials.back());
        x = x_new;
    }

    print_phases(phases, iterations);
    std::printf("  product eval_with_hessian_proj %.4f s, newton_direction_reduced_basis (with analysis) %.4f s\n",
                product_eval_s, product_direction_s);
    std::printf("  replica bit-identical to the product at iteration 0: %s\n", matches_product ? "yes" : "NO");
    std::printf("  peak RSS of this process %.1f MiB (%.1f KiB per face)\n", peak_rss_mib(),
                1024.0 * peak_rss_mib() / static_cast<double>(mesh.faces.size()));

    std::ostringstream trial_list;
    for (std::size_t i = 0; i < trials.size(); ++i)
        trial_list << (i ? ", " : "") << trials[i];
    std::printf("PROFILE {\"mode\": \"classic\", \"vertices\": %d, \"faces\": %zu, \"elements\": %d, "
                "\"iterations\": %d, \"setup_s\": %.6f, \"phases\": %s, \"product_eval_s\": %.6f, "
                "\"product_direction_s\": %.6f, \"matches_product\": %s, \"line_search_trials\": [%s], "
                "\"peak_rss_mib\": %.1f}\n",
                n, mesh.faces.size(), nw + n, iterations, setup_s, phases_json(phases).c_str(), product_eval_s,
                product_direction_s, matches_product ? "true" : "false", trial_list.str().c_str(), peak_rss_mib());
    return matches_product ? 0 : 1;
}

// The classic driver's loop with the default settings, through the product calls, timed per call
// kind and counting the Newton iterations of every round. With check, the result is compared
// with Velquor::velquor_faces on the same input.
int full_classic(const Mesh& mesh, const bool check)
{
    Velquor::VelquorSettings settings;
    settings.verbose = false;
    const auto total_start = Clock::now();
    Velquor::check_vertices_finite(mesh.vertices);
    const double scale = Velquor::compute_scale(mesh.vertices);
    const int n = static_cast<int>(mesh.vertices.size());
    const std::vector<Velquor::Window> windows = Velquor::make_windows(mesh.faces, n);
    Function func(Derivo::range(n));
    const Eigen::SparseMatrix<double> B = Velquor::make_reduced_basis(n, {});
    double w = settings.closeness_weight;
    func.add_term<1>(Derivo::range(n), Velquor::ClosenessEnergy{scale, mesh.vertices, w, n});
    const int nw = static_cast<int>(windows.size());
    func.add_term<4>(Derivo::range(nw), Velquor::PlanarityEnergy{windows, nw});
    Eigen::VectorXd x = func.x_from_data([&](std::int64_t v) -> Eigen::Vector3d { return scale * mesh.vertices[v]; });
    Derivo::LDLTSolverCache<> cache;

    const int rounds = settings.optimization_rounds;
    const double w_end = std::max(settings.min_closeness_weight, 0.001);
    const double base = rounds == 1 ? 1.0 : std::pow(w_end / settings.closeness_weight, 1.0 / (rounds - 1.0));
    double t_eval = 0.0, t_direction = 0.0, t_search = 0.0, t_test = 0.0;
    std::vector<int> per_round;
    std::vector<std::string> stops;
    for (int p = 0; p < rounds; ++p)
    {
        w = rounds == 1 ? settings.closeness_weight
                        : std::pow(base, static_cast<double>(p)) * settings.closeness_weight;
        if (rounds != 1 && settings.min_closeness_weight == 0.0 && p == rounds - 1)
            w = 0.0;
        int iterations = 0;
        std::string stop = "iteration limit";
        for (int it = 0; it < settings.max_iterations; ++it)
        {
            ++iterations;
            auto start = Clock::now();
            const auto [f, g, H] = func.eval_with_hessian_proj(x, settings.projection_eps);
            t_eval += seconds_since(start);
            start = Clock::now();
            const Eigen::VectorXd d = Derivo::newton_direction_reduced_basis(g, H, B, cache, settings.w_identity);
            t_direction += seconds_since(start);
            if (settings.convergence_eps > -0.5 * d.dot(g))
            {
                stop = "decrement";
                break;
            }
            const Eigen::VectorXd x_old = x;
            start = Clock::now();
            x = Derivo::line_search(x_old, d, f, g, func, step_max, step_shrink, step_trials, armijo_const);
            t_search += seconds_since(start);
            if ((x.array() == x_old.array()).all())
            {
                stop = "no line-search progress";
                break;
            }
            start = Clock::now();
            const double f_new = func.eval(x);
            t_test += seconds_since(start);
            if (settings.convergence_eps > std::abs(f - f_new))
            {
                stop = "improvement";
                break;
            }
        }
        per_round.push_back(iterations);
        stops.push_back(stop);
    }
    const double total_s = seconds_since(total_start);

    int total_iterations = 0;
    std::ostringstream rounds_json, stops_json;
    for (std::size_t i = 0; i < per_round.size(); ++i)
    {
        total_iterations += per_round[i];
        rounds_json << (i ? ", " : "") << per_round[i];
        stops_json << (i ? ", " : "") << "\"" << stops[i] << "\"";
    }
    std::printf("classic-full: %d vertices, %zu faces: %d Newton iterations (per round: %s) in %.3f s\n", n,
                mesh.faces.size(), total_iterations, rounds_json.str().c_str(), total_s);
    std::printf("  eval_with_hessian_proj %.3f s, newton_direction_reduced_basis %.3f s, line_search %.3f s, "
                "stop-test eval %.3f s\n",
                t_eval, t_direction, t_search, t_test);

    std::string matches = "null";
    if (check)
    {
        std::vector<Eigen::Vector3d> expected = Velquor::velquor_faces(mesh.vertices, mesh.faces, {}, settings);
        bool same = true;
        func.x_to_data(x, [&](std::int64_t v, const Eigen::Vector3d& position) {
            same = same && (position / scale) == expected[static_cast<std::size_t>(v)];
        });
        matches = same ? "true" : "false";
        std::printf("  same result as Velquor::velquor_faces: %s\n", same ? "yes" : "NO");
    }
    std::printf("FULL {\"mode\": \"classic\", \"newton_iterations\": %d, \"per_round\": [%s], \"stops\": [%s], "
                "\"total_s\": %.6f, \"eval_with_hessian_proj_s\": %.6f, \"newton_direction_s\": %.6f, "
                "\"line_search_s\": %.6f, \"stop_test_s\": %.6f, \"matches_product\": %s}\n",
                total_iterations, rounds_json.str().c_str(), stops_json.str().c_str(), total_s, t_eval, t_direction,
                t_search, t_test, matches.c_str());
    return matches == "false" ? 1 : 0;
}

#ifdef VELQUOR_BENCH_ROBUST
// Phases of the robust mode's first iterations, first round: its three energies, mirrored element
// Hessians, the shift relative to the mean reduced diagonal, and its backtracking search. The
// shift starts at the robust mode's initial value and adapts as the product's step does; an
// iteration whose direction fails is re-solved with a larger shift, and each such solve is timed
// as another factorisation and solve. Each iteration's replica is followed by the product's
// shifted_newton_step from the same point, timed and checked to reach the same point.
int profile_robust(const Mesh& input, const int iterations)
{
    constexpr double mirror_eps = -std::numeric_limits<double>::min(); // the robust mode's projection
    constexpr double initial_shift = 1e-4;
    const auto setup_start = Clock::now();
    const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(input.vertices, input.faces);
    const int n = static_cast<int>(input.vertices.size());
    const Eigen::SparseMatrix<double> B = Velquor::make_reduced_basis(n, {});
    double w = 1.0;
    const double closeness_normaliser = static_cast<double>(n) * mesh.mean_edge_length * mesh.mean_edge_length;
    const double n_edges = static_cast<double>(mesh.edges.size());
    const Velquor::RobustClosenessEnergy closeness_energy{mesh.targets, w, closeness_normaliser};
    const Velquor::RobustPlanarityEnergy planarity_energy{mesh.patches, mesh.n_windows};
    const Velquor::EdgeBarrierEnergy barrier_energy{mesh.edges, n_edges};
    const auto n_patches = static_cast<std::int64_t>(mesh.patches.size());
    const auto n_barrier = static_cast<std::int64_t>(mesh.edges.size());
    Velquor::RobustFunction func(Derivo::range(n));
    func.add_term<1>(Derivo::range(n), closeness_energy);
    func.add_term<4>(Derivo::range(n_patches), planarity_energy);
    func.add_term<2>(Derivo::range(n_barrier), barrier_energy);
    Eigen::VectorXd x = func.x_from_data([&](std::int64_t v) -> Eigen::Vector3d { return mesh.targets[v]; });
    const double setup_s = seconds_since(setup_start);

    auto closeness = profiled_term<1>(Derivo::range(n), closeness_energy);
    auto planarity = profiled_term<4>(Derivo::range(n_patches), planarity_energy);
    auto barrier = profiled_term<2>(Derivo::range(n_barrier), barrier_energy);
    const std::int64_t N = func.variable_count;
    const Velquor::ShiftControls controls;
    Velquor::SupernodalCholesky solver; // the robust mode's factorisation
    Velquor::RobustSolverCache product_cache;
    PhaseTimes phases;
    double mu_rel = initial_shift;
    bool matches_product = true;
    std::vector<double> product_step_s;
    std::vector<int> solves;

    std::printf("robust: %d vertices, %zu faces, %lld planarity patches, %lld barrier edges, %lld variables; "
                "setup %.3f s\n",
                n, input.faces.size(), static_cast<long long>(n_patches), static_cast<long long>(n_barrier),
                static_cast<long long>(N), setup_s);
    for (int it = 0; it < iterations; ++it)
    {
        const Eigen::VectorXd x_start = x;
        const double mu_start = mu_rel;

        const auto [f, g, H] = timed_evaluation(phases, x, mirror_eps, closeness, planarity, barrier);

        auto start = Clock::now();
        double diagonal = Velquor::mean_reduced_diagonal(H, B);
        if (!(diagonal > 0.0) || !std::isfinite(diagonal))
            diagonal = 1.0;
        phases.add("shift: mean reduced diagonal", seconds_since(start));

        // Solve, search, and on failure solve again with a larger shift, as the product does.
        double t_product = 0.0, t_factor = 0.0, t_solve = 0.0, t_search = 0.0;
        int n_solves = 0;
        bool analysed = it > 0;
        for (;;)
        {
            ++n_solves;
            start = Clock::now();
            const Eigen::Index m = B.cols();
            Eigen::SparseMatrix<double> Id(m, m);
            Id.setIdentity();
            const Eigen::SparseMatrix<double> Hr = B.transpose() * H * B + (mu_rel * diagonal) * Id;
            t_product += seconds_since(start);
            if (!analysed)
            {
                start = Clock::now();
                solver.analyzePattern(Hr);
                phases.add("analysis (once)", seconds_since(start));
                analysed = true;
            }
            start = Clock::now();
            solver.factorize(Hr);
            assert_that(solver.info() == Eigen::Success);
            t_factor += seconds_since(start);
            start = Clock::now();
            Eigen::VectorXd r = Eigen::VectorXd::Zero(m);
            for (Eigen::Index j = 0; j < m; ++j)
                for (Eigen::SparseMatrix<double>::InnerIterator e(B, j); e; ++e)
                    r(j) += -e.value() * g(e.row());
            const Eigen::VectorXd y = solver.solve(r);
            Eigen::VectorXd d = Eigen::VectorXd::Zero(N);
            for (Eigen::Index j = 0; j < m; ++j)
                for (Eigen::SparseMatrix<double>::InnerIterator e(B, j); e; ++e)
                    d(e.row()) += y(j) * e.value();
            t_solve += seconds_since(start);

            const double slope = d.dot(g);
            if (slope < 0.0)
            {
                if (-0.5 * slope <= controls.relative_tolerance * f)
                    break; // converged: the round would end here
                Eigen::VectorXd trial(x.size());
                start = Clock::now();
                const Derivo::BacktrackingStep search = Derivo::backtracking_search(
                    x, d, f, slope, func, Derivo::BacktrackingConstants{}, Derivo::NanTrial::reject, trial);
                t_search += seconds_since(start);
                if (search.accepted)
                {
                    x.swap(trial);
                    mu_rel = search.step == 1.0 ? std::max(mu_rel * 0.25, controls.shift_min)
                                                : std::min(mu_rel * 4.0, controls.shift_max);
                    break;
                }
            }
            mu_rel *= 16.0;
            if (mu_rel > controls.shift_max)
            {
                mu_rel = controls.shift_max;
                break;
            }
        }
        phases.add("reduced product B^T H B + mu I", t_product);
        phases.add("factorisation", t_factor);
        phases.add("solve", t_solve);
        phases.add("line search", t_search);
        solves.push_back(n_solves);

        // The product's step from the same point and shift.
        Eigen::VectorXd x_product = x_start;
        double mu_product = mu_start;
        start = Clock::now();
        Velquor::shifted_newton_step(func, B, product_cache, x_product, mu_product, controls);
        product_step_s.push_back(seconds_since(start));
        matches_product = matches_product && x_product == x && mu_product == mu_rel;
        std::printf("  iteration %d: f %.6e, %d solve(s), shift %.2e -> %.2e, product step %.3f s\n", it, f,
                    n_solves, mu_start, mu_rel, product_step_s.back());
    }

    print_phases(phases, iterations);
    std::printf("  replica reaches the product's point and shift in every iteration: %s\n",
                matches_product ? "yes" : "NO");
    std::printf("  peak RSS of this process %.1f MiB (%.1f KiB per face)\n", peak_rss_mib(),
                1024.0 * peak_rss_mib() / static_cast<double>(input.faces.size()));
    std::ostringstream solve_list;
    for (std::size_t i = 0; i < solves.size(); ++i)
        solve_list << (i ? ", " : "") << solves[i];
    std::printf("PROFILE {\"mode\": \"robust\", \"vertices\": %d, \"faces\": %zu, \"iterations\": %d, "
                "\"setup_s\": %.6f, \"phases\": %s, \"product_step_s\": %.6f, \"matches_product\": %s, "
                "\"solves\": [%s], \"peak_rss_mib\": %.1f}\n",
                n, input.faces.size(), iterations, setup_s, phases_json(phases).c_str(), median(product_step_s),
                matches_product ? "true" : "false", solve_list.str().c_str(), peak_rss_mib());
    return 0;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: phase_profile classic|classic-full|robust MESH.obj [iterations | --check]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const Mesh mesh = read_obj(argv[2]);
    if (mode == "classic")
        return profile_classic(mesh, argc > 3 ? std::atoi(argv[3]) : 3);
#ifdef VELQUOR_BENCH_ROBUST
    if (mode == "robust")
        return profile_robust(mesh, argc > 3 ? std::atoi(argv[3]) : 3);
#endif
    if (mode == "classic-full")
        return full_classic(mesh, argc > 3 && std::string(argv[3]) == "--check");
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
