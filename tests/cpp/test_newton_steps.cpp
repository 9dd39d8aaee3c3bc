#include "robust/mesh/RobustMesh.hpp"
#include "robust/solver/RobustObjective.hpp"
#include "robust/RobustPlanarize.hpp"
#include "robust/solver/ShiftedNewton.hpp"
#include "robust/terms/FairnessStencils.hpp"
#include "robust/terms/FairnessTerms.hpp"

#include "points.hpp"
#include "quad_grid.hpp"

#include <Derivo/Utils/LineSearch.hpp>

#include <doctest/doctest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using V = Eigen::Vector3d;

// An n x n vertex grid on the saddle z = x y, every quad skew, with a small fixed wave as noise.
QuadGrid wavy_saddle(const int n)
{
    const double amplitude = 0.01 * 2.0 / (n - 1);
    return quad_grid(n, [&](const double x, const double y) {
        const double i = std::round((x + 1.0) * (n - 1) / 2.0), j = std::round((y + 1.0) * (n - 1) / 2.0);
        return V(x + amplitude * std::sin(3.1 * i + 1.7 * j), y + amplitude * std::sin(2.3 * i - 1.1 * j),
                 x * y + amplitude * std::sin(1.3 * i + 2.9 * j));
    });
}

// The edges below the floor at x.
std::vector<int> below_floor(const Velquor::RobustMesh& mesh, const Eigen::VectorXd& x, const double ratio)
{
    std::vector<int> below;
    for (std::size_t i = 0; i < mesh.edges.size(); ++i)
    {
        const Velquor::BarrierEdge& e = mesh.edges[i];
        if ((x.segment<3>(3 * e.b) - x.segment<3>(3 * e.a)).squaredNorm() < ratio * ratio * e.rest_length_sq)
            below.push_back(static_cast<int>(i));
    }
    return below;
}

// Largest shortfall below the floor over the given edges, as a share of the floor length.
double deepest_below_floor(const Velquor::RobustMesh& mesh, const Eigen::VectorXd& x, const double ratio,
                           const std::vector<int>& edges)
{
    double deepest = 0.0;
    for (const int i : edges)
    {
        const Velquor::BarrierEdge& e = mesh.edges[static_cast<std::size_t>(i)];
        const double floor = ratio * std::sqrt(e.rest_length_sq);
        deepest = std::max(deepest, 1.0 - (x.segment<3>(3 * e.b) - x.segment<3>(3 * e.a)).norm() / floor);
    }
    return deepest;
}

int total_steps(const Velquor::RobustReport& report)
{
    int steps = 0;
    for (const Velquor::RoundInfo& r : report.rounds)
        steps += r.iterations;
    return steps;
}
} // namespace

TEST_CASE("the barrier continued above the floor keeps a Newton step from pushing edges below it")
{
    // The floor just under the input lengths: planarity wants shorter edges, the step does not know
    // the barrier is there.
    const QuadGrid grid = wavy_saddle(6);
    const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(grid.vertices, grid.faces);
    const double ratio = 0.99;
    Velquor::RobustObjective objective(mesh, {}, 1, ratio);
    objective.weight = 1e-3;
    Velquor::NewtonWorkspace work(objective, 1);
    const Eigen::VectorXd x = stack(mesh.targets);
    objective.evaluate(x, work.system);
    const double shift = 1e-8 * Velquor::mean_diagonal(work.system);
    const auto step = [&] {
        Eigen::VectorXd y, d;
        work.linear.solve(work.system, shift, -work.system.gradient, y, nullptr);
        objective.expand(y, d);
        return Eigen::VectorXd(x + d);
    };

    REQUIRE(below_floor(mesh, x, ratio).empty());
    const Eigen::VectorXd plain = step();
    const std::vector<int> crossing = below_floor(mesh, plain, ratio);
    REQUIRE(deepest_below_floor(mesh, plain, ratio, crossing) > 0.02);
    CHECK(objective.add_floor_continuation(x, plain, work.system) == static_cast<int>(crossing.size()));
    const Eigen::VectorXd continued = step();
    CAPTURE(deepest_below_floor(mesh, plain, ratio, crossing));
    CHECK(deepest_below_floor(mesh, continued, ratio, crossing) < 0.1 * deepest_below_floor(mesh, plain, ratio, crossing));
    CHECK(objective.eval(continued) < objective.eval(plain));

    // Nothing crosses between a point and itself.
    CHECK(objective.add_floor_continuation(x, x, work.system) == 0);
}

TEST_CASE("the band above the floor adds only curvature, and only for edges inside it")
{
    // Floor 0.99 of the input lengths: every input edge is 1% above it.
    const QuadGrid grid = wavy_saddle(6);
    const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(grid.vertices, grid.faces);
    Velquor::RobustObjective objective(mesh, {}, 1, 0.99);
    objective.weight = 1e-3;
    Velquor::NewtonSystem plain = objective.make_system();
    Velquor::NewtonSystem banded = plain;
    const Eigen::VectorXd x = stack(mesh.targets);
    objective.evaluate(x, plain);
    const auto added = [&](const double band) {
        objective.evaluate(x, banded, band);
        CHECK(banded.f == plain.f);
        CHECK(banded.gradient == plain.gradient);
        const Eigen::MatrixXd lower = Eigen::MatrixXd(banded.hessian) - Eigen::MatrixXd(plain.hessian);
        return Eigen::MatrixXd(lower + lower.transpose() - Eigen::MatrixXd(lower.diagonal().asDiagonal()));
    };
    CHECK(added(1.005).isZero(0.0)); // the band ends below every edge
    const Eigen::MatrixXd extra = added(1.025);
    CHECK(extra.norm() > 0.0);
    CHECK(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(extra).eigenvalues().minCoeff() >= -1e-12 * extra.norm());
}

TEST_CASE("a skew grid with edges at the floor is planarized in few full Newton steps")
{
    // With the barrier invisible to the Newton model and the shift alternating between a full and a
    // cut-back step, this grid took 86 steps; its third round alone ran to the limit of 50.
    const QuadGrid grid = wavy_saddle(25);
    Velquor::RobustOptions options;
    options.threads = 1;
    // The layout terms off (on a saddle they conflict with planarity and take larger moves), on
    // the schedule that ends at a closeness weight of 1e-9, as these steps were counted on.
    options.fairness = 0.0;
    options.corner_band = 0.0;
    options.last_weight = 1e-9;
    const Velquor::RobustResult result = Velquor::robust_planarize(grid.vertices, grid.faces, {}, options);
    CHECK(total_steps(result.report) <= 55);
    for (const Velquor::RoundInfo& r : result.report.rounds)
        CHECK(r.iterations < options.max_iterations);
    CHECK(result.report.max_planarity <= 1e-7);
    CHECK(result.report.shortest_edge_ratio >= 0.79);
    CHECK(result.report.rms_displacement <= 0.0065);
}

namespace
{

// Counts the phases a run announces.
struct PhaseCounter : Velquor::PhaseObserver
{
    int factorisations = 0, low_rank_solves = 0;
    void begin(const char*) override {}
    void end(const char* phase) override
    {
        factorisations += std::string(phase) == "factorisation";
        low_rank_solves += std::string(phase) == "low-rank solve";
    }
};

} // namespace

TEST_CASE("a second factorisation that buys no longer step makes the floor crowded; a crowded floor takes none")
{
    // The floor 1% below the input lengths, every edge in the band above it, and a closeness weight
    // low enough that planarity takes the full step far below the floor. The continued barrier's
    // term is too dear for the factor of grids this small, so a second solve factorises; a
    // factorisation of theirs counts as dear only when the controls say so.
    struct Case
    {
        int n;
        double dear_factorisation;
        bool crowded_after; // the second step was cut back as far as the first (8), or not (12)
    };
    const double by_default = Velquor::ShiftControls{}.dear_factorisation;
    for (const Case c : {Case{8, 0.0, true}, Case{12, 0.0, false}, Case{8, by_default, false}})
    {
        CAPTURE(c.n);
        CAPTURE(c.dear_factorisation);
        const QuadGrid grid = wavy_saddle(c.n);
        const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(grid.vertices, grid.faces);
        const auto first_step = [&](const bool crowded, PhaseCounter& counter) {
            Velquor::RobustObjective objective(mesh, {}, 1, 0.99);
            objective.weight = 1e-3;
            Velquor::NewtonWorkspace work(objective, 1);
            work.crowded_floor = crowded;
            Eigen::VectorXd x = stack(mesh.targets);
            double mu_rel = 1e-10;
            Velquor::ShiftControls controls;
            controls.dear_factorisation = c.dear_factorisation;
            const Velquor::ShiftedStep step =
                Velquor::shifted_newton_step(objective, work, x, mu_rel, controls, &counter);
            CHECK(step.moved);
            CHECK(work.crowded_floor == (crowded || c.crowded_after));
            return step;
        };
        PhaseCounter plain_count;
        const Velquor::ShiftedStep plain = first_step(false, plain_count);
        CHECK(!plain.full);
        CHECK(plain_count.factorisations == 2);
        if (!c.crowded_after)
            continue;
        // With the band the step stays above the floor: one factorisation, the full step, and
        // further down than the cut-back step.
        PhaseCounter banded_count;
        const Velquor::ShiftedStep banded = first_step(true, banded_count);
        CHECK(banded_count.factorisations == 1);
        CHECK(banded.full);
        CHECK(banded.f < plain.f);
    }
}

TEST_CASE("a shortened step is solved again on its own factor, and a planar mesh needs no factorisation")
{
    Velquor::RobustOptions options;
    options.threads = 1;
    const QuadGrid grid = wavy_saddle(25);
    PhaseCounter counter;
    const Velquor::RobustResult result =
        Velquor::robust_planarize(grid.vertices, grid.faces, {}, options, {}, {}, &counter);
    CHECK(counter.low_rank_solves > 0);
    CHECK(result.report.max_planarity <= 1e-7); // as with a factorisation for every solve

    const QuadGrid flat = quad_grid(8, [](const double x, const double y) { return V(x, y, 0.0); });
    PhaseCounter none;
    const Velquor::RobustResult same = Velquor::robust_planarize(flat.vertices, flat.faces, {}, options, {}, {}, &none);
    CHECK(none.factorisations == 0);
    CHECK(same.vertices == flat.vertices);
}


TEST_CASE("a round a full step took near its end ends without a factorisation, where one would have ended it")
{
    // The steps of a round from the same start, once as they are taken and once with the last
    // factor never used for an estimate of the next decrement: the same steps and the same end,
    // with a factorisation fewer. At the last round's tolerance and at an intermediate one, at two
    // closeness weights, with the layout fairness on (its Hessian bound brings the step correction
    // into the estimate).
    struct Case
    {
        double weight;
        double tolerance;
    };
    for (const Case c : {Case{1.0, 1e-5}, Case{1.0, 1e-3}, Case{0.1, 1e-5}, Case{0.1, 1e-3}})
    {
        CAPTURE(c.weight);
        CAPTURE(c.tolerance);
        const QuadGrid grid = wavy_saddle(12);
        const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(grid.vertices, grid.faces);
        Velquor::FairnessStencils stencils = Velquor::make_fairness_stencils(grid.faces, mesh.targets);
        const double normaliser =
            static_cast<double>(grid.vertices.size()) * mesh.mean_edge_length * mesh.mean_edge_length;
        Velquor::FairnessTerms fairness(stencils, 10.0, normaliser);
        struct Round
        {
            std::vector<Eigen::VectorXd> points;
            double mu_rel = 1e-4;
            int factorisations = 0;
        };
        const auto round = [&](const bool estimates) {
            Velquor::RobustObjective objective(mesh, {}, 1, 0.8, {&fairness});
            objective.weight = c.weight;
            Velquor::NewtonWorkspace work(objective, 1);
            Velquor::ShiftControls controls;
            controls.relative_tolerance = c.tolerance;
            Eigen::VectorXd x = stack(mesh.targets);
            Round r;
            PhaseCounter counter;
            for (int i = 0; i < 50; ++i)
            {
                if (!estimates)
                    work.factor_of_full_step = false;
                const Velquor::ShiftedStep step =
                    Velquor::shifted_newton_step(objective, work, x, r.mu_rel, controls, &counter);
                r.points.push_back(x);
                if (step.round_done)
                    break;
            }
            r.factorisations = counter.factorisations;
            return r;
        };
        const Round estimated = round(true), factored = round(false);
        CHECK(estimated.points.size() < 50);
        CHECK(estimated.points == factored.points);
        CHECK(estimated.mu_rel == factored.mu_rel);
        CHECK(estimated.factorisations == factored.factorisations - 1);
    }
}

namespace
{

// Keeps what every Newton iteration told, what rejected its trials included.
struct StepLog : Velquor::PhaseObserver
{
    std::vector<Velquor::StepRecord> steps;
    void begin(const char*) override {}
    void end(const char*) override {}
    void step(const Velquor::StepRecord& record) override { steps.push_back(record); }
    bool wants_rejections() const override { return true; }
};

} // namespace

TEST_CASE("every Newton iteration tells the observer what it did, and telling it changes nothing")
{
    Velquor::RobustOptions options;
    options.threads = 1;
    const QuadGrid grid = wavy_saddle(25);
    StepLog log;
    const Velquor::RobustResult told = Velquor::robust_planarize(grid.vertices, grid.faces, {}, options, {}, {}, &log);
    const Velquor::RobustResult untold = Velquor::robust_planarize(grid.vertices, grid.faces, {}, options);
    CHECK(told.vertices == untold.vertices);

    int moved = 0, shortened = 0, on_factor = 0;
    for (const Velquor::StepRecord& r : log.steps)
    {
        CAPTURE(r.weight);
        CAPTURE(r.f);
        if (r.step > 0.0)
        {
            ++moved;
            CHECK(r.decrement > r.tolerance); // a smaller one ends the round before the search
            CHECK(r.f_after < r.f);
        }
        else
            CHECK(r.f_after == r.f);
        if (r.first_step >= 0.0 && r.first_step < 1.0)
        {
            // The trial before the accepted one failed the sufficient decrease the search asks for.
            ++shortened;
            CHECK(r.rejected_trial > r.first_step);
            CHECK(r.rejected_change > -2.0 * Derivo::BacktrackingConstants{}.armijo_const * r.rejected_trial * r.decrement);
            CHECK(r.rejected_by >= 0);
        }
        else
            CHECK(r.rejected_by == -1);
        using Second = Velquor::StepRecord::Second;
        CHECK((r.second == Second::none) == (r.crossing_edges == 0));
        on_factor += r.second == Second::on_factor;
        if (r.took_second)
            CHECK(r.second_step == r.step);
        else if (r.step > 0.0)
            CHECK(r.first_step == r.step);
    }
    CHECK(moved == total_steps(told.report));
    CHECK(shortened > 0);
    CHECK(on_factor > 0);
}
