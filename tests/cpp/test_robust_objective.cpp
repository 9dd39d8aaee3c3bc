/*
 * Compares a RobustObjective with the same energy put together from generic Derivo terms, and
 * checks that the number of threads leaves results unchanged. mixed_mesh supplies noisy vertices
 * and faces; prepare_robust_mesh turns them into the targets, edges and four-corner patches that
 * the terms read. Objectives are evaluated at the stacked targets after a small random shift,
 * three coordinates per vertex. Where sums must be formed in the same order the checks use exact
 * equality, elsewhere a relative tolerance.
 */
#include "reference/RobustEnergies.hpp"
#include "robust/mesh/RobustMesh.hpp"
#include "robust/solver/RobustObjective.hpp"
#include "robust/terms/CornerGuard.hpp"
#include "robust/terms/FairnessTerms.hpp"
#include "robust/RobustPlanarize.hpp"

#include <Derivo/Detail/ScalarFunctionImpl.hpp>
#include <Derivo/Parallel/ElementColouring.hpp>
#include <Derivo/Utils/Helpers.hpp>
#include <module/shared/MeshInput.hpp>

#include "points.hpp"

#include <doctest/doctest.h>

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace
{
using V = Eigen::Vector3d;

// Each face lists indices into vertices in order around its boundary; lengths differ, from three
// to five here.
struct Mesh
{
    std::vector<V> vertices;
    std::vector<std::vector<int>> faces;
};

// A noisy skew grid with a pentagon and a triangle glued on, so that every element kind occurs.
Mesh mixed_mesh(const int side, const double noise, const unsigned seed)
{
    Mesh m;
    std::mt19937 rng(seed);
    // The grid spacing is 2 / side, so the noise keeps its size relative to a cell: side 5 and
    // noise 0.3 give a deviation of 0.06 against a spacing of 0.4.
    std::normal_distribution<double> jitter(0.0, noise / side);
    for (int i = 0; i <= side; ++i)
        for (int j = 0; j <= side; ++j)
        {
            const double x = -1.0 + 2.0 * i / side, y = -1.0 + 2.0 * j / side;
            // The height x * y makes the grid a saddle, so its quads are not planar even without
            // noise. Vertex (i, j) gets index i * w + j, which the faces below rely on.
            m.vertices.emplace_back(x + jitter(rng), y + jitter(rng), x * y + jitter(rng));
        }
    const int w = side + 1;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            m.faces.push_back({i * w + j, (i + 1) * w + j, (i + 1) * w + j + 1, i * w + j + 1});
    const int a = static_cast<int>(m.vertices.size());
    // These two vertices must come after the grid so that a and a + 1 name them. With side 5 they
    // are 36 and 37, giving the pentagon 0, 36, 37, 2, 1 and the triangle 30, 31, 37.
    m.vertices.emplace_back(-1.2, -0.5, 0.6);
    m.vertices.emplace_back(-1.3, 0.0, 0.1);
    m.faces.push_back({0, a, a + 1, 2, 1});
    m.faces.push_back({w * side, w * side + 1, a + 1});
    return m;
}
} // namespace

TEST_CASE("robust objective: the generic energies' value and reduced gradient; Gauss-Newton planarity and mirrored "
          "barrier Hessians")
{
    const Mesh m = mixed_mesh(5, 0.3, 11);
    const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(m.vertices, m.faces);
    const int n = static_cast<int>(m.vertices.size());
    // With side 5 this fixes a grid corner, an interior grid vertex and the last glued vertex, so
    // the reduced system has to leave out rows at the start, middle and end.
    const std::vector<int> fixed = {0, 7, n - 1};
    Eigen::VectorXd x = stack(mesh.targets);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> move(-0.05, 0.05);
    for (Eigen::Index i = 0; i < x.size(); ++i)
        x[i] += move(rng);
    // Shrink one edge below 0.8 of its length, so that its barrier is active.
    const Velquor::BarrierEdge& e = mesh.edges[3];
    // Pulls end b halfway towards a. Half the shifted length stays below the 0.8 limit unless the
    // random shift had stretched the edge to 1.6 times its length.
    x.segment<3>(3 * e.b) = x.segment<3>(3 * e.a) + 0.5 * (x.segment<3>(3 * e.b) - x.segment<3>(3 * e.a));

    double w = 0.3;
    // The objective is handed only the mesh, so these two divisors have to match the ones it
    // derives from it; otherwise the exact comparison of values fails.
    const double normaliser = static_cast<double>(n) * mesh.mean_edge_length * mesh.mean_edge_length;
    const double n_edges = static_cast<double>(mesh.edges.size());
    Derivo::ScalarFunction<3, double, std::int64_t> func(Derivo::range(n));
    // The order closeness, planarity, barrier matters: floating-point addition is not associative,
    // and the sum is compared with == below.
    func.add_term<1>(Derivo::range(n), Velquor::RobustClosenessEnergy{mesh.targets, w, normaliser});
    func.add_term<4>(Derivo::range(static_cast<std::int64_t>(mesh.patches.size())),
                     Velquor::RobustPlanarityEnergy{mesh.patches, mesh.n_windows});
    func.add_term<2>(Derivo::range(static_cast<std::int64_t>(mesh.edges.size())),
                     Velquor::EdgeBarrierEnergy{mesh.edges, n_edges});
    // The value and gradient from this call serve as reference. The reference Hessian is built
    // separately, because the planarity part has to be Gauss-Newton instead of a projected exact
    // Hessian.
    const auto [f, g, H_all] = func.eval_with_hessian_proj(x, -std::numeric_limits<double>::min());
    // The Hessian: closeness and barrier mirrored by the framework, planarity by Gauss-Newton per patch.
    Derivo::ScalarFunction<3, double, std::int64_t> curved(Derivo::range(n));
    curved.add_term<1>(Derivo::range(n), Velquor::RobustClosenessEnergy{mesh.targets, w, normaliser});
    curved.add_term<2>(Derivo::range(static_cast<std::int64_t>(mesh.edges.size())),
                       Velquor::EdgeBarrierEnergy{mesh.edges, n_edges});
    Eigen::MatrixXd H = Eigen::MatrixXd(std::get<2>(curved.eval_with_hessian_proj(x, -std::numeric_limits<double>::min())));
    for (const Velquor::PlanarityPatch& patch : mesh.patches)
    {
        const auto& c = patch.corners;
        Velquor::ElementDerivatives<12> gn;
        Velquor::planarity_gauss_newton(x.segment<3>(3 * c[0]), x.segment<3>(3 * c[1]), x.segment<3>(3 * c[2]),
                                        x.segment<3>(3 * c[3]), Velquor::PlanarityConstants(patch, mesh.n_windows), gn);
        // Local index a stands for coordinate a % 3 of corner a / 3: a = 7 is the y coordinate of
        // corner 2 and goes to row 3 * c[2] + 1. Patches share vertices, so the blocks are added,
        // not assigned.
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 12; ++b)
                H(3 * c[a / 3] + a % 3, 3 * c[b / 3] + b % 3) += gn.hessian(a, b);
    }
    // For x = x0 + B * u the chain rule gives the gradient B^T g and the Hessian B^T H B in the
    // reduced unknowns u.
    const Eigen::SparseMatrix<double> B = Velquor::make_reduced_basis(n, fixed);
    const Eigen::MatrixXd reduced = Eigen::MatrixXd(B.transpose()) * H * Eigen::MatrixXd(B);
    const Eigen::VectorXd reduced_gradient = B.transpose() * g;

    for (const int threads : {1, 3})
    {
        CAPTURE(threads);
        Velquor::RobustObjective objective(mesh, fixed, threads, Velquor::RobustOptions{}.min_edge_ratio);
        // Has to equal the w given to the reference closeness term, and be set before the first
        // evaluation.
        objective.weight = w;
        CHECK(objective.eval(x) == func.eval(x)); // the same sums in the same order
        Velquor::NewtonSystem system = objective.make_system();
        objective.evaluate(x, system);
        // Evaluating with derivatives has to match only up to rounding, unlike eval above.
        CHECK(system.f == doctest::Approx(f).epsilon(1e-14));
        CHECK((system.gradient - reduced_gradient).norm() <= 1e-12 * reduced_gradient.norm());
        const Eigen::MatrixXd lower = Eigen::MatrixXd(system.hessian);
        CHECK(lower.isLowerTriangular(0.0));
        // The system stores the lower triangle alone. Adding the transpose counts the diagonal
        // twice, so it is subtracted once: lower rows (2, 0), (1, 3) become (2, 1), (1, 3).
        const Eigen::MatrixXd full = lower + lower.transpose() - Eigen::MatrixXd(lower.diagonal().asDiagonal());
        // Measured against the largest entry, since entries that nearly cancel have no meaningful
        // relative error of their own.
        CHECK((full - reduced).cwiseAbs().maxCoeff() <= 1e-10 * reduced.cwiseAbs().maxCoeff());
    }
}

TEST_CASE("element colours: no two elements of a colour share a handle, every element once")
{
    const Mesh m = mixed_mesh(6, 0.1, 2);
    const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(m.vertices, m.faces);
    const auto corners = [&](std::int64_t e) { return mesh.patches[static_cast<std::size_t>(e)].corners; };
    const auto colours = Derivo::colour_elements(static_cast<std::int64_t>(mesh.patches.size()),
                                                 static_cast<std::int64_t>(m.vertices.size()), corners);
    CHECK(colours.size() >= 4); // a grid vertex has four quads around it
    std::size_t total = 0;
    for (const auto& colour : colours)
    {
        // Starts empty for each colour: elements of one colour can add into shared arrays
        // concurrently only if no vertex occurs twice among them. A repeated vertex makes insert
        // return false.
        std::set<int> seen;
        for (const std::int64_t e : colour)
            for (const int v : corners(e))
                CHECK(seen.insert(v).second);
        total += colour.size();
    }
    CHECK(total == mesh.patches.size());
}

TEST_CASE("robust planarization gives the same result, bit for bit, on one thread and on several")
{
    // Large enough that the element loops and the factorisation do use several threads.
    const Mesh m = mixed_mesh(64, 0.2, 5);
    Velquor::RobustOptions options;
    options.rounds = 3;
    options.threads = 1;
    const Velquor::RobustResult one = Velquor::robust_planarize(m.vertices, m.faces, {3}, options);
    for (const int threads : {2, 3, 0}) // 0: up to every core, timed against one thread
    {
        CAPTURE(threads);
        options.threads = threads;
        const Velquor::RobustResult many = Velquor::robust_planarize(m.vertices, m.faces, {3}, options);
        // Exact equality on purpose: a sum whose order depended on the threads would differ in its
        // last bits, and the iterations would carry that on into the vertices.
        CHECK(many.vertices == one.vertices);
        // REQUIRE ends the test case on a mismatch, which keeps the loop below from indexing past
        // the shorter list.
        REQUIRE(many.report.rounds.size() == one.report.rounds.size());
        for (std::size_t r = 0; r < one.report.rounds.size(); ++r)
        {
            CHECK(many.report.rounds[r].iterations == one.report.rounds[r].iterations);
            CHECK(many.report.rounds[r].energy == one.report.rounds[r].energy);
        }
    }
    CHECK(one.report.max_planarity < 1e-3);
}

TEST_CASE("the value with the fairness and the corner guard is the same, bit for bit, on one thread and on several")
{
    // Enough values that they are shared out among threads (one thread evaluates a whole trial
    // below that); one corner of a face collapsed in the second point.
    const Mesh m = mixed_mesh(100, 0.2, 8);
    const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(m.vertices, m.faces);
    const Velquor::FlatFaces faces(m.faces);
    Velquor::FairnessStencils stencils = Velquor::make_fairness_stencils(faces, mesh.targets);
    const double normaliser =
        static_cast<double>(m.vertices.size()) * mesh.mean_edge_length * mesh.mean_edge_length;
    // Both terms are passed to the objectives below by address, so they have to outlive them.
    Velquor::FairnessTerms fairness(stencils, 10.0, normaliser);
    Velquor::CornerGuard guard(faces, mesh.targets, 15.0);
    Eigen::VectorXd x = stack(mesh.targets);
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> move(-0.02, 0.02);
    for (Eigen::Index i = 0; i < x.size(); ++i)
        x[i] += move(rng);
    Eigen::VectorXd collapsed = x;
    // Gives the edge between the first two corners of face 5 zero length, for which the objective
    // has to return infinity.
    collapsed.segment<3>(3 * m.faces[5][1]) = collapsed.segment<3>(3 * m.faces[5][0]);

    std::vector<double> values, collapsed_values;
    for (const int threads : {1, 2, 3})
    {
        CAPTURE(threads);
        Velquor::RobustObjective objective(mesh, {0}, threads, 0.8, {&fairness, &guard});
        objective.weight = 0.01;
        values.push_back(objective.eval(x));
        collapsed_values.push_back(objective.eval(collapsed));
        CHECK(values.back() == values.front());
        CHECK(collapsed_values.back() == std::numeric_limits<double>::infinity());
        // Bounded: the same value where it is within the bound, a number above the bound otherwise,
        // whichever part the evaluations before made it compute first.
        const double f = values.back();
        for (const double share : {0.0, 0.5, 0.99})
        {
            // The bound is inclusive: one representable step below f the result need only exceed
            // the bound, while at f itself, in the next loop, it has to be exactly f.
            for (const double bound : {std::nextafter(f, 0.0), 0.5 * f, share * f, 0.0})
                CHECK(objective.eval_within(x, bound) > bound);
            for (const double bound : {f, std::nextafter(f, 2.0 * f), 2.0 * f})
                CHECK(objective.eval_within(x, bound) == f);
        }
        CHECK(objective.eval_within(collapsed, 1.0) > 1.0);
        // A plain evaluation afterwards must still give f, so a bounded one that stopped early may
        // leave nothing behind that changes later sums.
        CHECK(objective.eval(x) == f);
    }
    CHECK(guard.value(x, 0.01) > 0.0); // some corners are outside their band, so their values count
}
