#include "robust/mesh/RobustMesh.hpp"
#include "robust/solver/RobustObjective.hpp"
#include "robust/solver/ShiftedNewton.hpp"
#include "robust/solver/ShiftedSolve.hpp"
#include "robust/solver/StepCorrection.hpp"
#include "robust/terms/FairnessStencils.hpp"
#include "robust/terms/FairnessTerms.hpp"
#include "sparse/LowRankTerm.hpp"

#include "points.hpp"
#include "quad_grid.hpp"

#include <doctest/doctest.h>

#include <Eigen/Dense>

#include <cmath>
#include <vector>

namespace
{
using V = Eigen::Vector3d;

// A flat grid whose vertices a wave moved within the plane, which keeps it planar: the closeness
// and the fairness pull them back, the fairness most, as in the early rounds of a run.
struct Fixture
{
    QuadGrid grid = quad_grid(9, [](const double x, const double y) { return V(x, y, 0.0); });
    Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(grid.vertices, grid.faces);
    Velquor::FairnessStencils stencils = Velquor::make_fairness_stencils(grid.faces, mesh.targets);
    Velquor::FairnessTerms fairness{stencils, 10.0,
                                    static_cast<double>(grid.vertices.size()) * mesh.mean_edge_length *
                                        mesh.mean_edge_length};
    Eigen::VectorXd x = stack(mesh.targets);

    Fixture()
    {
        for (Eigen::Index v = 0; 3 * v < x.size(); ++v)
        {
            const V p = x.segment<3>(3 * v);
            x.segment<3>(3 * v) += 0.03 * V(std::sin(2.1 * p.y()), std::sin(1.7 * p.x()), 0.0);
        }
    }
};

// The dense reduced matrix of a lower-triangle system.
Eigen::MatrixXd dense(const Velquor::NewtonSystem& system)
{
    const Eigen::MatrixXd lower(system.hessian);
    return lower + lower.transpose() - Eigen::MatrixXd(lower.diagonal().asDiagonal());
}

// The dense excess D of the objective's Hessian, column by column.
Eigen::MatrixXd dense_excess(const Velquor::RobustObjective& objective)
{
    const int n = objective.reduced_size();
    Eigen::MatrixXd D(n, n);
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(n), column;
    for (int j = 0; j < n; ++j)
    {
        unit[j] = 1.0;
        objective.hessian_excess(unit, column);
        D.col(j) = column;
        unit[j] = 0.0;
    }
    return D;
}
} // namespace

TEST_CASE("the step correction takes the Newton step toward that of the exact Hessian, also with a low-rank term")
{
    for (const auto single : {Velquor::SinglePrecision::never, Velquor::SinglePrecision::always})
    for (const bool continued : {false, true})
    {
        CAPTURE(continued);
        CAPTURE(single == Velquor::SinglePrecision::always);
        Fixture f;
        Velquor::RobustObjective objective(f.mesh, {0, 8}, 1, 0.5, {&f.fairness});
        objective.weight = 1.0;
        Velquor::NewtonSystem system = objective.make_system();
        objective.evaluate(f.x, system);
        const double shift = 1e-6 * Velquor::mean_diagonal(system);
        const Eigen::VectorXd b = -system.gradient;
        Velquor::ShiftedSolve linear(1, single); // a single-precision factor is refined as far
        Eigen::VectorXd y;
        linear.solve(system, shift, b, y, nullptr);
        // As the continued barrier adds it: a term U U^T on the factored system, here of two
        // columns of one coordinate each, taken into the system's values too.
        Velquor::LowRankTerm term;
        if (continued)
        {
            for (const int r : {4, 40})
            {
                term.add(r, 0.5 * std::sqrt(system.hessian.valuePtr()[system.diagonal[r]]));
                term.end_column();
                system.hessian.valuePtr()[system.diagonal[r]] += term.values.back() * term.values.back();
            }
            linear.solve_with_term(system, shift, term, b, y, nullptr);
        }
        const Eigen::VectorXd plain = y;

        // The objective's own shifted Hessian A = M - D, and its Newton step.
        const Eigen::MatrixXd M = dense(system) + shift * Eigen::MatrixXd::Identity(b.size(), b.size());
        const Eigen::VectorXd r = Eigen::VectorXd::LinSpaced(b.size(), -1.0, 2.0);
        Eigen::VectorXd z;
        linear.solve_again(r, z, nullptr); // with the matrix of the last solve, the term included
        CHECK((M * z - r).norm() <= 1e-9 * r.norm());
        const Eigen::MatrixXd D = dense_excess(objective);
        const Eigen::MatrixXd A = M - D;
        const Eigen::VectorXd newton = A.ldlt().solve(b);
        CHECK(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(D).eigenvalues().minCoeff() >= -1e-12 * D.norm());
        CHECK(plain.dot(D * plain) >= 0.5 * plain.dot(M * plain)); // the bound overstates much

        Velquor::StepCorrection correction;
        correction.correct(objective, linear, b, y, continued, nullptr);
        // The error in A's norm, which conjugate gradients shrink at every iteration, and the
        // exact model's decrement, which they raise.
        const auto error = [&](const Eigen::VectorXd& v) { return (v - newton).dot(A * (v - newton)); };
        const auto decrement = [&](const Eigen::VectorXd& v) { return b.dot(v) - 0.5 * v.dot(A * v); };
        CHECK(error(y) <= 0.25 * error(plain));
        CHECK(decrement(y) > 2.0 * decrement(plain));
        CHECK(decrement(y) <= decrement(newton) * (1.0 + 1e-12));
    }
}

TEST_CASE("the step correction leaves the step as it is without a bounded term, and where the shift sets its length")
{
    Fixture f;
    Velquor::RobustObjective plain_objective(f.mesh, {0}, 1, 0.5);
    Velquor::RobustObjective fair_objective(f.mesh, {0}, 1, 0.5, {&f.fairness});
    for (Velquor::RobustObjective* objective : {&plain_objective, &fair_objective})
    {
        CAPTURE(objective == &fair_objective);
        Velquor::NewtonSystem system = objective->make_system();
        objective->evaluate(f.x, system);
        const Eigen::VectorXd b = -system.gradient;
        // A shift far above the curvature (as after failed steps): the bound's excess is a
        // small share of the step's curvature.
        const double shift = objective == &fair_objective ? 1e3 * Velquor::mean_diagonal(system) : 1e-6;
        Velquor::ShiftedSolve linear(1);
        Eigen::VectorXd y;
        linear.solve(system, shift, b, y, nullptr);
        const Eigen::VectorXd before = y;
        Velquor::StepCorrection correction;
        correction.correct(*objective, linear, b, y, false, nullptr);
        CHECK(y == before);
    }
}
