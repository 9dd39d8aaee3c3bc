/*
 * Tests robust planarization from its parts up to the full solver. The energies are wrapped as
 * single-term functions and compared with finite differences and closed formulas; mesh preparation
 * is checked for its patches, windows and edges. The solver then runs on generated grids, where
 * its result is measured by a separate planarity routine and its report is compared with the
 * callbacks and options. The grids use fixed seeds, so repeated runs of one build see the same
 * input.
 */
#include "capture.hpp"
#include "robust/terms/FairnessStencils.hpp"
#include "reference/RobustEnergies.hpp"
#include "robust/mesh/RobustMesh.hpp"
#include "robust/RobustPlanarize.hpp"

#include <Derivo/Detail/ScalarFunctionImpl.hpp>
#include <Derivo/Utils/Helpers.hpp>

#include "points.hpp"
#include "quad_grid.hpp"

#include <doctest/doctest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using Function = Derivo::ScalarFunction<3, double, std::int64_t>;
using V = Eigen::Vector3d;


// Value, gradient and the unprojected Hessian of the function's single term, evaluated on each
// of the three number types.
struct Evaluation
{
    double passive = 0.0, first_order = 0.0, second_order = 0.0;
    Eigen::VectorXd gradient_first, gradient_second;
    Eigen::MatrixXd hessian;
};

// Reads just the first term, so the function under test must hold exactly the term of interest.
// The three eval methods run separately and fill separate fields, which lets the caller compare
// them.
Evaluation evaluate(const Function& func, const Eigen::VectorXd& x)
{
    Evaluation e;
    const auto& term = *func.terms.front();
    e.passive = term.eval(x);
    e.gradient_first = Eigen::VectorXd::Zero(x.size());
    term.eval_with_gradient_add(x, e.first_order, e.gradient_first);
    e.gradient_second = Eigen::VectorXd::Zero(x.size());
    std::vector<Eigen::Triplet<double, int>> triplets;
    // Left unprojected, since the result is compared with differences of the gradient.
    term.eval_with_derivatives_add(x, e.second_order, e.gradient_second, triplets, false, 0.0);
    Eigen::SparseMatrix<double> H(x.size(), x.size());
    H.setFromTriplets(triplets.begin(), triplets.end());
    e.hessian = Eigen::MatrixXd(H);
    return e;
}

// Central differences: of the value for the gradient, of the first-order gradient for the
// Hessian; compared entry by entry relative to the largest entry.
void check_against_finite_differences(const Function& func, const Eigen::VectorXd& x, const double h)
{
    const Evaluation e = evaluate(func, x);
    CHECK(e.first_order == doctest::Approx(e.passive).epsilon(1e-12));
    CHECK(e.second_order == doctest::Approx(e.passive).epsilon(1e-12));
    CHECK((e.gradient_second - e.gradient_first).norm() <= 1e-12 * (1.0 + e.gradient_first.norm()));
    // Symmetry is checked on its own because the difference test below has a looser tolerance.
    CHECK((e.hessian - e.hessian.transpose()).norm() <= 1e-10 * (1.0 + e.hessian.norm()));

    Eigen::VectorXd fd_gradient(x.size());
    Eigen::MatrixXd fd_hessian(x.size(), x.size());
    for (Eigen::Index i = 0; i < x.size(); ++i)
    {
        Eigen::VectorXd xp = x, xm = x;
        xp[i] += h;
        xm[i] -= h;
        fd_gradient[i] = (func.terms.front()->eval(xp) - func.terms.front()->eval(xm)) / (2 * h);
        // Column i of the Hessian is the change of the whole gradient when variable i moves.
        fd_hessian.col(i) = (evaluate(func, xp).gradient_first - evaluate(func, xm).gradient_first) / (2 * h);
    }
    // The tiny floor avoids 0 / 0 when the derivatives vanish; the resulting NaN would fail the
    // comparison even for a correct zero.
    const double g_scale = std::max(e.gradient_first.cwiseAbs().maxCoeff(), 1e-300);
    const double h_scale = std::max(e.hessian.cwiseAbs().maxCoeff(), 1e-300);
    CHECK((fd_gradient - e.gradient_first).cwiseAbs().maxCoeff() / g_scale < 1e-6);
    CHECK((fd_hessian - e.hessian).cwiseAbs().maxCoeff() / h_scale < 1e-5);
}

// A noisy n x n vertex grid on z = x * y (no planar quad mesh nearby without moving vertices).
using Grid = QuadGrid;

// The surface is z = 0.5 * x * y plus noise. Dividing by n - 1 ties the noise to the grid's
// resolution: 0.02 on a 7 x 7 grid gives a deviation of about 0.0033.
Grid skew_grid(const int n, const double noise, const unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, noise / (n - 1));
    return quad_grid(n, [&](const double x, const double y) {
        return V(x + normal(rng), y + normal(rng), 0.5 * x * y + normal(rng));
    });
}

// Returns the worst distance between a quad's two diagonals, relative to their mean length. It
// reads the first four indices of a face, so it suits quads. A unit square with one corner lifted
// by 0.1 gives about 0.05 / 1.416 = 0.035.
double max_quad_planarity(const std::vector<V>& vertices, const std::vector<std::vector<int>>& faces)
{
    double worst = 0.0;
    for (const auto& f : faces)
    {
        const V u = vertices[f[2]] - vertices[f[0]], v = vertices[f[3]] - vertices[f[1]];
        const V normal = u.cross(v);
        // The cross product is perpendicular to both diagonals, so projecting a vector from one
        // diagonal to the other onto it gives the distance of their lines.
        const double distance = std::abs((vertices[f[1]] - vertices[f[0]]).dot(normal)) / normal.norm();
        worst = std::max(worst, distance / (0.5 * (u.norm() + v.norm())));
    }
    return worst;
}
} // namespace

TEST_CASE("robust energies: all evaluation kinds agree and match finite differences")
{
    SUBCASE("planarity of a quad patch and of a pentagon window")
    {
        const std::vector<V> corners = {V(0, 0, 0), V(1.2, 0.1, 0.05), V(1, 1, 0.3), V(-0.1, 0.9, 0.2)};
        for (const double weight : {4.0, 1.0})
        {
            CAPTURE(weight);
            // The 1.3 is the mean diagonal used for scaling. It enters as a constant and need not
            // fit these corners for the derivatives to be tested.
            std::vector<Velquor::PlanarityPatch> patches = {{Velquor::Window(0, 1, 2, 3), weight, 1.3}};
            const double n_windows = 5.0;
            Function func(Derivo::range(4));
            func.add_term<4>(Derivo::range(1), Velquor::RobustPlanarityEnergy{patches, n_windows});
            check_against_finite_differences(func, stack(corners), 1e-5);
        }
    }
    SUBCASE("closeness")
    {
        const std::vector<V> targets = {V(0.1, 0.2, 0.3), V(-1, 0.5, 2)};
        const double w = 0.3, normaliser = 2.0 * 0.04;
        Function func(Derivo::range(2));
        func.add_term<1>(Derivo::range(2), Velquor::RobustClosenessEnergy{targets, w, normaliser});
        const Eigen::VectorXd x = stack({V(0.15, 0.1, 0.35), V(-0.9, 0.55, 1.8)});
        check_against_finite_differences(func, x, 1e-5);
        // By hand: the squared offsets are 0.015 and 0.0525, their sum 0.0675, and 0.3 / 0.08 *
        // 0.0675 = 0.253125.
        CHECK(func.eval(x) == doctest::Approx(w / normaliser * (stack(targets) - x).squaredNorm()));
    }
    SUBCASE("edge barrier, active and inactive")
    {
        // The third entry is the squared input length.
        const std::vector<Velquor::BarrierEdge> edges = {{0, 1, 4.0}}; // input length 2
        const double n_edges = 3.0;
        Function func(Derivo::range(2));
        func.add_term<2>(Derivo::range(1), Velquor::EdgeBarrierEnergy{edges, n_edges});
        // The barrier starts at 0.8 * 2 = 1.6, so both lengths are active, while 1.7 below is not.
        // The direction (0.6, 0, 0.8) has length one, which makes the factor the edge length.
        for (const double length : {1.0, 1.5})
        {
            CAPTURE(length);
            const Eigen::VectorXd x = stack({V(0.1, 0.2, 0.3), V(0.1, 0.2, 0.3) + length * V(0.6, 0.0, 0.8)});
            check_against_finite_differences(func, x, 1e-6);
        }
        const Eigen::VectorXd inactive = stack({V(0, 0, 0), V(1.7, 0, 0)});
        const Evaluation e = evaluate(func, inactive);
        CHECK(e.passive == 0.0);
        // A tolerance of 0.0 demands exact zeros: an inactive edge must contribute nothing at all.
        CHECK(e.gradient_second.isZero(0.0));
        CHECK(e.hessian.isZero(0.0));
    }
    SUBCASE("fairness of a polyline and of a valence-5 Laplacian")
    {
        const double w = 0.3, normaliser = 0.7;
        Velquor::FairnessStencil<3> line;
        line.vertices = {0, 1, 2};
        // The second difference of three points along a line, from which the rest vector is
        // subtracted before squaring.
        line.coefficients = {1.0, -2.0, 1.0};
        line.rest = V(0.05, -0.1, 0.2);
        const std::vector<Velquor::FairnessStencil<3>> lines = {line};
        Function func(Derivo::range(3));
        func.add_term<3>(Derivo::range(1), Velquor::FairnessEnergy<3>{lines, w, 2.0, normaliser});
        const Eigen::VectorXd x = stack({V(0, 0, 0), V(1, 0.2, 0.1), V(2.1, 0.1, 0.5)});
        check_against_finite_differences(func, x, 1e-5);
        // delta comes to (0.05, -0.2, 0.1) with squared norm 0.0525, so the energy is 2 * 0.3 /
        // 0.7 * 0.0525 = 0.045.
        const V delta = V(0, 0, 0) - 2.0 * V(1, 0.2, 0.1) + V(2.1, 0.1, 0.5) - line.rest;
        CHECK(func.eval(x) == doctest::Approx(2.0 * w / normaliser * delta.squaredNorm()));

        Velquor::FairnessStencil<6> star;
        // The centre, vertex 5, comes first with coefficient -1, followed by its neighbours at 0.2
        // each. The coefficients sum to zero, so shifting all points together leaves the energy
        // unchanged.
        star.vertices = {5, 0, 1, 2, 3, 4};
        star.coefficients = {-1.0, 0.2, 0.2, 0.2, 0.2, 0.2};
        const std::vector<Velquor::FairnessStencil<6>> stars = {star};
        Function fan(Derivo::range(6));
        fan.add_term<6>(Derivo::range(1), Velquor::FairnessEnergy<6>{stars, w, 1.5, normaliser});
        std::vector<V> points;
        for (int k = 0; k < 5; ++k)
            points.emplace_back(std::cos(1.3 * k), std::sin(1.3 * k), 0.1 * k);
        // Added after the five neighbours so that the centre gets index 5, as the stencil expects.
        points.emplace_back(0.1, -0.2, 0.4);
        check_against_finite_differences(fan, stack(points), 1e-5);
    }
}

TEST_CASE("edge barrier: zero down to 0.8 of the input length, then (0.64 L^2/|e|^2 - 1)^2 / n_edges")
{
    const std::vector<Velquor::BarrierEdge> edges = {{0, 1, 1.0}};
    const double n_edges = 2.0;
    Function func(Derivo::range(2));
    func.add_term<2>(Derivo::range(1), Velquor::EdgeBarrierEnergy{edges, n_edges});
    struct Case
    {
        double ratio;
        double value;
    };
    // With L = 1 the ratio is the edge length itself. At 0.4 the formula gives (4 - 1)^2 / 2 =
    // 4.5; at 0.79, just inside the barrier, about 0.00032.
    const std::vector<Case> cases = {
        {1.2, 0.0}, {1.0, 0.0}, {0.85, 0.0}, {0.8, 0.0},
        {0.79, std::pow(0.64 / (0.79 * 0.79) - 1.0, 2) / 2.0},
        {0.4, std::pow(0.64 / 0.16 - 1.0, 2) / 2.0},
    };
    for (const Case& c : cases)
    {
        CAPTURE(c.ratio);
        const double value = func.eval(stack({V(1, 1, 1), V(1, 1, 1) + c.ratio * V(0, 1, 0)}));
        // A relative tolerance is no use at zero, and an inactive barrier should be exactly zero
        // anyway.
        if (c.value == 0.0)
            CHECK(value == 0.0);
        else
            CHECK(value == doctest::Approx(c.value).epsilon(1e-12));
    }
}

TEST_CASE("planarity: one quad element of weight 4 equals its four windows; 8 (distance / d)^2 per quad")
{
    const std::vector<V> quad = {V(0, 0, 0), V(1.1, 0.1, 0.2), V(1, 1, -0.1), V(0.1, 1.2, 0.3)};
    const Eigen::VectorXd x = stack(quad);

    const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(quad, {{0, 1, 2, 3}});
    REQUIRE(mesh.patches.size() == 1);
    CHECK(mesh.patches[0].weight == 4.0);
    CHECK(mesh.n_windows == 4.0);
    // The prepared mesh stores lengths multiplied by its scale, so dividing brings the diagonal
    // back to the input's units.
    const double d = mesh.patches[0].mean_diagonal / mesh.scale; // in the units of quad
    CHECK(d == doctest::Approx(0.5 * ((quad[2] - quad[0]).norm() + (quad[3] - quad[1]).norm())));

    std::vector<Velquor::PlanarityPatch> one = {{Velquor::Window(0, 1, 2, 3), 4.0, d}};
    std::vector<Velquor::PlanarityPatch> four;
    // The four windows are the rotations of the same quad: 0123, 1230, 2301 and 3012. Weight 1
    // each must add up to the single patch of weight 4.
    for (int r = 0; r < 4; ++r)
        four.push_back({Velquor::Window(r, (r + 1) % 4, (r + 2) % 4, (r + 3) % 4), 1.0, d});
    const double n_windows = 4.0;
    Function f_one(Derivo::range(4)), f_four(Derivo::range(4));
    f_one.add_term<4>(Derivo::range(1), Velquor::RobustPlanarityEnergy{one, n_windows});
    f_four.add_term<4>(Derivo::range(4), Velquor::RobustPlanarityEnergy{four, n_windows});
    // Both functions use the same n_windows, so value, gradient and Hessian should agree up to
    // rounding.
    const Evaluation a = evaluate(f_one, x), b = evaluate(f_four, x);
    CHECK(a.passive == doctest::Approx(b.passive).epsilon(1e-12));
    CHECK((a.gradient_second - b.gradient_second).norm() <= 1e-10 * a.gradient_second.norm());
    CHECK((a.hessian - b.hessian).norm() <= 1e-10 * a.hessian.norm());

    const double relative = max_quad_planarity(quad, {{0, 1, 2, 3}});
    // Weight 4 and n_windows 4 cancel, leaving 8 times the squared relative distance measured by
    // the independent routine.
    CHECK(a.passive == doctest::Approx(8.0 * relative * relative).epsilon(1e-9));
    CHECK(Velquor::max_patch_planarity(one, x) == doctest::Approx(relative).epsilon(1e-12));
}

TEST_CASE("robust mesh preparation: patches per face size, unique edges, skipped degenerate input")
{
    const std::vector<V> vertices = {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0), V(-1, 0.5, 0), V(2, 0.5, 0)};
    // A quad, a pentagon sharing the edge 0-3 and a triangle sharing 1-2.
    const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(vertices, {{0, 1, 2, 3}, {3, 4, 0, 1, 2}, {1, 5, 2}});
    // The quad counts as 4 windows in one patch, the pentagon as 5 windows in 5 patches, and the
    // triangle, being flat by nature, adds none: 9 windows in 6 patches.
    CHECK(mesh.n_windows == 9.0);
    REQUIRE(mesh.patches.size() == 6);
    CHECK(mesh.patches[0].weight == 4.0);
    CHECK(mesh.patches[1].weight == 1.0);
    // Edges: 0-1 1-2 2-3 0-3 3-4 0-4 1-5 2-5, each once.
    CHECK(mesh.edges.size() == 8);

    CaptureCout quiet;
    // Six vertices allow indices 0 to 5, so 7 must be refused.
    const std::string message = thrown_message([&] { Velquor::prepare_robust_mesh(vertices, {{0, 1, 7}}); });
    CHECK(message.find("outside the vertex range") != std::string::npos);
}

TEST_CASE("robust planarization of a small noisy skew grid: planar, no short edge, fixed vertices stay")
{
    const Grid grid = skew_grid(7, 0.02, 3);
    const std::vector<int> fixed = {0, 6, 48};
    std::vector<Velquor::RoundInfo> rounds;
    int interrupt_checks = 0;
    // The first callback gets one record per round and the second is called repeatedly during the
    // solve; both are counted for the checks below.
    const Velquor::RobustResult result = Velquor::robust_planarize(
        grid.vertices, grid.faces, fixed, Velquor::RobustOptions{},
        [&](const Velquor::RoundInfo& info) { rounds.push_back(info); }, [&] { ++interrupt_checks; });

    const double before = max_quad_planarity(grid.vertices, grid.faces);
    const double after = max_quad_planarity(result.vertices, grid.faces);
    CHECK(before > 1e-2);
    CHECK(after < 1e-6);
    // The solver's own figure is compared with a measurement on the returned vertices, so a stale
    // or wrongly scaled report would show up.
    CHECK(result.report.max_planarity == doctest::Approx(after).epsilon(1e-3));
    // The bound lies a little under the barrier's 0.8 because the barrier is a penalty, not a hard
    // limit, and edges may dip slightly below it.
    CHECK(result.report.shortest_edge_ratio >= 0.75);
    // Exact equality: fixed vertices must come back with the same coordinates, not merely close
    // ones.
    for (const int v : fixed)
        CHECK(result.vertices[v] == grid.vertices[v]);

    REQUIRE(rounds.size() == 10);
    CHECK(result.report.rounds_kept == 10);
    CHECK_FALSE(result.report.budget_exceeded);
    for (int p = 0; p < 10; ++p)
    {
        CHECK(rounds[p].round == p);
        // The weight falls geometrically from 1 in round 0 to 1e-9 in round 9, a factor of 0.1 per
        // round.
        CHECK(rounds[p].weight == doctest::Approx(std::pow(1e-9, p / 9.0)));
    }
    int iterations = 0;
    for (const auto& r : rounds)
        iterations += r.iterations;
    // The interrupt check has to run at least as often as there are iterations, so a caller can
    // stop within a round.
    CHECK(interrupt_checks >= iterations);
}

TEST_CASE("robust planarization: the last round does not end on a step the line search cut back")
{
    // On this grid a step of the last round is cut back to a small share whose energy change is
    // below the tolerance; ending the round there left a face at 1e-6.
    const Grid grid = skew_grid(7, 0.02, 3);
    const Velquor::RobustResult result = Velquor::robust_planarize(grid.vertices, grid.faces, {0, 6, 48}, {});
    CHECK(result.report.max_planarity <= 1e-8);
    CHECK(result.report.rounds.back().iterations >= 2);
}

TEST_CASE("robust planarization: the budget returns the last round within it; callbacks may abort")
{
    const Grid grid = skew_grid(6, 0.0, 1); // needs large moves: no planar mesh nearby
    Velquor::RobustOptions options;
    const Velquor::RobustResult free_run = Velquor::robust_planarize(grid.vertices, grid.faces, {}, options);
    // The unlimited run must move far enough for half of its displacement to be a budget that is
    // really exceeded.
    REQUIRE(free_run.report.rms_displacement > 0.004);

    options.displacement_budget = 0.5 * free_run.report.rms_displacement;
    const Velquor::RobustResult limited = Velquor::robust_planarize(grid.vertices, grid.faces, {}, options);
    CHECK(limited.report.budget_exceeded);
    CHECK(limited.report.rms_displacement <= options.displacement_budget);
    const int kept = limited.report.rounds_kept;
    // The report also lists the round that broke the budget, so it holds more entries than were
    // kept. With 3 kept, rounds 0 to 2 count and rounds[3] is the one over budget. REQUIRE
    // protects that index.
    REQUIRE(kept < static_cast<int>(limited.report.rounds.size()));
    CHECK(limited.report.rounds[kept].rms_displacement > options.displacement_budget);
    // With no round kept there is no earlier entry to compare with.
    if (kept > 0)
        CHECK(limited.report.rms_displacement ==
              doctest::Approx(limited.report.rounds[kept - 1].rms_displacement).epsilon(1e-9));

    // An exception from the interrupt callback must reach the caller with its text unchanged.
    const std::string message = thrown_message([&] {
        Velquor::robust_planarize(grid.vertices, grid.faces, {}, Velquor::RobustOptions{}, {},
                                  [] { throw std::runtime_error("stop"); });
    });
    CHECK(message == "stop");
}

TEST_CASE("robust planarization rejects bad options and input with clear messages")
{
    const Grid grid = skew_grid(3, 0.0, 1);
    struct Case
    {
        Velquor::RobustOptions options;
        std::string expected;
    };
    // The cases start from default options and spoil one field each, so the message can be traced
    // to that field.
    std::vector<Case> cases(4);
    cases[0].options.rounds = -1, cases[0].expected = "option 'rounds' must be between 0 and 1000, got -1.";
    cases[1].options.last_weight = 0.0, cases[1].expected = "option 'last_weight' must be a finite number > 0, got 0.";
    // The message uses the public name 'budget', which differs from the field's name.
    cases[2].options.displacement_budget = std::nan(""), cases[2].expected = "option 'budget' must be a finite number > 0";
    cases[3].options.relative_tolerance = -1.0, cases[3].expected = "option 'relative_tolerance' must be a finite number >= 0";
    CaptureCout quiet;
    for (const Case& c : cases)
    {
        CAPTURE(c.expected);
        const std::string message =
            thrown_message([&] { Velquor::robust_planarize(grid.vertices, grid.faces, {}, c.options); });
        CHECK(message.find(c.expected) != std::string::npos);
    }
    // A 3 x 3 grid has vertices 0 to 8, which makes 9 the first index out of range.
    const std::string fixed_message =
        thrown_message([&] { Velquor::robust_planarize(grid.vertices, grid.faces, {9}, Velquor::RobustOptions{}); });
    CHECK(fixed_message.find("Fixed vertex index 9") != std::string::npos);
}
