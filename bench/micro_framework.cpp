// Micro-benchmark of the framework on the planarity energy (one thread, std::chrono).
//
// Prints, per window of a 64 x 64 twisted quad grid (16384 windows):
//   - the evaluation of PlanarityEnergy on plain doubles, first- and second-order scalars
//     (12 variables), called directly through Derivo::Element;
//   - the Hessian projection of the second-order results, split into the Gershgorin test, the
//     12 x 12 eigen-decomposition and the rebuild, with how many windows needed the eigen-solver;
//   - the same through ScalarObjectiveTerm (type-erased energy, result slots, triplets);
// and the time of one eval_with_hessian_proj plus newton_direction_reduced_basis on the grid.
//
//   micro_framework [repeats]      (default 5; every figure is the median over the repeats)

#include "bench_support.hpp"

#include <Derivo/Derivo.hpp>
#include <module/Energies.hpp>
#include <module/shared/MeshInput.hpp>

#include <Eigen/Eigenvalues>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace VelquorBench;

namespace
{

// Runs the planarity energy of one fixed grid through progressively larger pieces of work and
// prints the median time of each. The stages depend on their order: the second-order results
// supply the unprojected Hessians, these feed the projection and the eigen-solvers, and the
// rebuild reads the decompositions the solvers have kept. After that the same energy runs behind a
// ScalarFunction term, and finally a two-term objective yields a complete Newton direction.
// Buffers that outlive a measurement are allocated outside the timed lambdas, and a number from
// each directly timed kernel goes to sink so that its work has a visible use.
constexpr int k = 12;
using Passive = Derivo::Element<3, 4, double>;
using First = Derivo::Element<3, 4, Derivo::Scalar<k, double, 0>>;
using Second = Derivo::Element<3, 4, Derivo::Scalar<k, double, 1>>;
using Hessian = Eigen::Matrix<double, k, k>;

// Keeps the compiler from dropping work whose result is otherwise unused.
volatile double sink = 0.0;

// The projection's cheap exit: every row diagonally dominant by at least eps.
bool dominant(const Hessian& H, const double eps)
{
    // By Gershgorin's theorem a symmetric matrix that passes has no eigenvalue below eps. The
    // reverse does not hold, so a failing matrix may still need no change. With eps = 1e-9, a
    // diagonal of 3 against off-diagonal magnitudes summing to 2 passes, while 2 against 2 fails.
    for (int i = 0; i < k; ++i)
    {
        double off = 0.0;
        for (int j = 0; j < k; ++j)
            if (j != i)
                off += std::abs(H(i, j));
        // The first failing row ends the test, so its cost depends on the matrices and not just on
        // their number.
        if (eps + off > H(i, i))
            return false;
    }
    return true;
}

// Median over `repeats` of the seconds one call of `work` takes.
double time_median(const int repeats, const std::function<void()>& work)
{
    // There must be at least one repeat, because median rejects an empty vector.
    std::vector<double> t;
    for (int r = 0; r < repeats; ++r)
    {
        // The std::function call lies inside the interval, but it happens once per pass over the
        // whole grid, so its share per window is negligible.
        const auto start = Clock::now();
        work();
        t.push_back(seconds_since(start));
    }
    return median(t);
}

// Turns the seconds of a whole pass into microseconds per window: 0.016384 s over 16384 windows
// prints as 1.000.
void line(const char* what, const double seconds, const std::size_t count)
{
    std::printf("  %-58s %9.3f us\n", what, 1e6 * seconds / static_cast<double>(count));
}

} // namespace

int main(int argc, char** argv)
{
    // atoi yields 0 for text that is not a number, and median then throws for lack of samples.
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    const int n = 64;
    const double eps = 1e-9;

    // For n = 64 this has 65 * 65 = 4225 vertices and 64 * 64 = 4096 quads.
    const Mesh mesh = twisted_grid(n);
    const double scale = Velquor::compute_scale(mesh.vertices);
    const int nv = static_cast<int>(mesh.vertices.size());
    const std::vector<Velquor::Window> windows = Velquor::make_windows(mesh.faces, nv);
    const int nw = static_cast<int>(windows.size());
    const Velquor::PlanarityEnergy energy{windows, nw};

    // Vertex v occupies entries 3v to 3v + 2, in scaled coordinates.
    Eigen::VectorXd x(3 * nv);
    for (int v = 0; v < nv; ++v)
        x.segment<3>(3 * v) = scale * mesh.vertices[static_cast<std::size_t>(v)];

    std::printf("micro_framework: %d x %d twisted grid, %d vertices, %d windows, median of %d repeats\n", n, n, nv,
                nw, repeats);
    std::printf("Per window, PlanarityEnergy called directly through Derivo::Element:\n");

    const double t_passive = time_median(repeats, [&] {
        double s = 0.0;
        for (int w = 0; w < nw; ++w)
        {
            // The element is built inside the loop, so gathering its variables counts towards the
            // evaluation time, here and in the two passes below.
            Passive e(w, x);
            s += energy(e);
        }
        sink = s;
    });
    const double t_first = time_median(repeats, [&] {
        double s = 0.0;
        for (int w = 0; w < nw; ++w)
        {
            First e(w, x);
            // Summing the gradient reads all 12 entries, so none of them can be dropped as unused.
            s += energy(e).gradient.sum();
        }
        sink = s;
    });
    // These are kept after the timing. Since x never changes, each repeat writes the same results,
    // and the Hessians of the last one are the projection's input.
    std::vector<Derivo::Scalar<k, double, 1>> results(static_cast<std::size_t>(nw));
    const double t_second = time_median(repeats, [&] {
        for (int w = 0; w < nw; ++w)
        {
            Second e(w, x);
            results[static_cast<std::size_t>(w)] = energy(e);
        }
        sink = results.back().hessian(0, 0);
    });
    line("passive (double)", t_passive, nw);
    line("first order (value + 12 gradient entries)", t_first, nw);
    line("second order (value + gradient + 12x12 Hessian)", t_second, nw);

    // Projection on copies of the unprojected Hessians, so every repeat does the same work.
    std::vector<Hessian> raw(static_cast<std::size_t>(nw)), work(static_cast<std::size_t>(nw));
    for (int w = 0; w < nw; ++w)
        raw[static_cast<std::size_t>(w)] = results[static_cast<std::size_t>(w)].hessian;
    // Counted with the local test above, not reported by project_positive_definite.
    int needs_eigen = 0;
    for (const Hessian& H : raw)
        needs_eigen += dominant(H, eps) ? 0 : 1;

    // The projection works in place and needs a fresh copy per repeat; this measures that copy
    // alone so that it can be subtracted. work already has the size of raw, so the assignment
    // allocates nothing.
    const double t_copy = time_median(repeats, [&] {
        work = raw;
        sink = work.back()(0, 0);
    });
    // This is a difference of two medians, not a median of differences, so noise in either one
    // shows up in it.
    const double t_projection = time_median(repeats, [&] {
                                    work = raw;
                                    for (Hessian& H : work)
                                        Derivo::project_positive_definite<k>(H, eps);
                                    sink = work.back()(0, 0);
                                }) -
                                t_copy;
    const double t_test = time_median(repeats, [&] {
        int c = 0;
        for (const Hessian& H : raw)
            c += dominant(H, eps) ? 1 : 0;
        sink = c;
    });
    // All windows are decomposed, including those the dominance test would let through. This
    // figure and the rebuild are therefore costs per decomposition, and they need not add up to
    // the projection time when fewer windows need the solver.
    std::vector<Eigen::SelfAdjointEigenSolver<Hessian>> solvers(static_cast<std::size_t>(nw));
    const double t_eigen = time_median(repeats, [&] {
        for (int w = 0; w < nw; ++w)
            solvers[static_cast<std::size_t>(w)].compute(raw[static_cast<std::size_t>(w)], Eigen::ComputeEigenvectors);
        sink = solvers.back().eigenvalues()(0);
    });
    const double t_rebuild = time_median(repeats, [&] {
        for (int w = 0; w < nw; ++w)
        {
            const auto& s = solvers[static_cast<std::size_t>(w)];
            // Eigenvalues below eps are raised to eps and the others stay: -0.5 and 2 become 1e-9
            // and 2.
            const Eigen::Matrix<double, k, 1> D = s.eigenvalues().cwiseMax(eps);
            work[static_cast<std::size_t>(w)] = s.eigenvectors() * D.asDiagonal() * s.eigenvectors().transpose();
        }
        sink = work.back()(0, 0);
    });
    // These are the windows the clamp really changes. The gap to needs_eigen is the windows that
    // fail the dominance test although their eigenvalues are all large enough.
    int below_eps = 0;
    for (const auto& s : solvers)
        below_eps += (s.eigenvalues().array() < eps).any() ? 1 : 0;
    // Compared with t_eigen, this shows what computing the eigenvectors costs.
    std::vector<Eigen::SelfAdjointEigenSolver<Hessian>> value_solvers(static_cast<std::size_t>(nw));
    const double t_values = time_median(repeats, [&] {
        for (int w = 0; w < nw; ++w)
            value_solvers[static_cast<std::size_t>(w)].compute(raw[static_cast<std::size_t>(w)],
                                                               Eigen::EigenvaluesOnly);
        sink = value_solvers.back().eigenvalues()(0);
    });
    std::printf("Hessian projection (%d of %d windows need the eigen-solver, %d have an eigenvalue below eps):\n",
                needs_eigen, nw, below_eps);
    line("project_positive_definite<12>", t_projection, nw);
    line("  of which: dominance test", t_test, nw);
    line("  of which: SelfAdjointEigenSolver 12x12 with eigenvectors", t_eigen, nw);
    line("  of which: rebuild V D V^T", t_rebuild, nw);
    line("  for comparison: SelfAdjointEigenSolver, eigenvalues only", t_values, nw);

    // The same through the objective term, as the scalar function calls it.
    Derivo::ScalarFunction<3, double, std::int64_t> planarity_only(Derivo::range(nv));
    planarity_only.add_term<4>(Derivo::range(nw), energy);
    const auto& term = *planarity_only.terms.front();
    std::vector<Eigen::Triplet<double, int>> triplets;
    Eigen::VectorXd g = Eigen::VectorXd::Zero(3 * nv);
    double f = 0.0;
    // Clearing the triplets keeps their capacity, so growing the buffer burdens the early repeats
    // and not the later ones. f and g are neither reset between repeats nor read afterwards; only
    // the time matters.
    const double t_term_raw = time_median(repeats, [&] {
        triplets.clear();
        term.eval_with_derivatives_add(x, f, g, triplets, false, eps);
    });
    // Only the projection flag differs from the run above, so the difference between the two is
    // the projection's cost inside the term.
    const double t_term_proj = time_median(repeats, [&] {
        triplets.clear();
        term.eval_with_derivatives_add(x, f, g, triplets, true, eps);
    });
    std::printf("Per window, through ScalarObjectiveTerm::eval_with_derivatives_add (with triplets):\n");
    line("without projection", t_term_raw, nw);
    line("with projection", t_term_proj, nw);

    // One Newton direction of the whole objective, as the driver computes it.
    double w = 1.0;
    Derivo::ScalarFunction<3, double, std::int64_t> func(Derivo::range(nv));
    func.add_term<1>(Derivo::range(nv), Velquor::ClosenessEnergy{scale, mesh.vertices, w, nv});
    func.add_term<4>(Derivo::range(nw), energy);
    const Eigen::SparseMatrix<double> B = Velquor::make_reduced_basis(nv, {});
    std::vector<double> t_eval, t_first_dir, t_dir;
    for (int r = 0; r < repeats; ++r)
    {
        auto start = Clock::now();
        const auto [f0, g0, H0] = func.eval_with_hessian_proj(x, eps);
        t_eval.push_back(seconds_since(start));
        // A new cache per repeat makes the next call pay for the symbolic analysis. The call after
        // it gets the same matrix and finds needs_analysis already false, so it times just the
        // numerical work.
        Derivo::LDLTSolverCache<> cache;
        start = Clock::now();
        // The last argument is the shift on the reduced diagonal. It is separate from the
        // projection's eps, although both are 1e-9 here.
        Eigen::VectorXd d = Derivo::newton_direction_reduced_basis(g0, H0, B, cache, 1e-9);
        t_first_dir.push_back(seconds_since(start));
        start = Clock::now();
        d = Derivo::newton_direction_reduced_basis(g0, H0, B, cache, 1e-9);
        t_dir.push_back(seconds_since(start));
        sink = d(0) + f0;
    }
    std::printf("One Newton direction on the %d x %d grid (closeness + planarity):\n", n, n);
    // From here on the times are milliseconds for the whole grid, not microseconds per window.
    std::printf("  %-58s %9.3f ms\n", "eval_with_hessian_proj", 1e3 * median(t_eval));
    std::printf("  %-58s %9.3f ms\n", "newton_direction_reduced_basis, first call (with analysis)",
                1e3 * median(t_first_dir));
    std::printf("  %-58s %9.3f ms\n", "newton_direction_reduced_basis, later call", 1e3 * median(t_dir));
    std::printf("  %-58s %9.3f ms\n", "total of one iteration's direction (first call)",
                1e3 * (median(t_eval) + median(t_first_dir)));

    // One machine-readable line for bench/run.py.
    std::printf("MICRO {\"windows\": %d, \"needs_eigen\": %d, \"passive_us\": %.4f, \"first_order_us\": %.4f, "
                "\"second_order_us\": %.4f, \"projection_us\": %.4f, \"dominance_test_us\": %.4f, "
                "\"eigen_solver_us\": %.4f, \"rebuild_us\": %.4f, \"eigenvalues_only_us\": %.4f, \"below_eps\": %d, \"term_raw_us\": %.4f, \"term_projected_us\": %.4f, "
                "\"eval_with_hessian_proj_ms\": %.4f, \"newton_direction_first_ms\": %.4f, "
                "\"newton_direction_ms\": %.4f}\n",
                nw, needs_eigen, 1e6 * t_passive / nw, 1e6 * t_first / nw, 1e6 * t_second / nw,
                1e6 * t_projection / nw, 1e6 * t_test / nw, 1e6 * t_eigen / nw, 1e6 * t_rebuild / nw, 1e6 * t_values / nw, below_eps,
                1e6 * t_term_raw / nw, 1e6 * t_term_proj / nw, 1e3 * median(t_eval), 1e3 * median(t_first_dir),
                1e3 * median(t_dir));
    return 0;
}
