#include "robust/solver/PhaseObserver.hpp"
#include "robust/solver/ShiftedSolve.hpp"

#include "capture.hpp"

#include <doctest/doctest.h>

#include <Eigen/Dense>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

// A system of the given lower triangle (its pattern as assembled: every diagonal entry present).
Velquor::NewtonSystem system_of(const Eigen::SparseMatrix<double>& lower)
{
    Velquor::NewtonSystem system;
    system.hessian = lower;
    system.hessian.makeCompressed();
    for (Eigen::Index j = 0; j < system.hessian.outerSize(); ++j)
        for (Eigen::SparseMatrix<double>::InnerIterator it(system.hessian, j); it; ++it)
            if (it.row() == j)
                system.diagonal.push_back(static_cast<int>(&it.value() - system.hessian.valuePtr()));
    system.gradient = Eigen::VectorXd::LinSpaced(system.hessian.rows(), -1.0, 2.0);
    return system;
}

// A grid of 40 x 40 nodes with three coupled coordinates each, positive semi-definite like a mesh
// Hessian (a sum of squares), so that a small shift leaves it ill-conditioned.
Eigen::SparseMatrix<double> grid_hessian()
{
    const int side = 40, n = 3 * side * side;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Eigen::Triplet<double, int>> triplets;
    for (int i = 0; i + 1 < side; ++i)
        for (int j = 0; j + 1 < side; ++j)
        {
            // One random rank-one term per quad, over its four nodes' coordinates.
            const int p = i * side + j, nodes[4] = {p, p + 1, p + side, p + side + 1};
            Eigen::Matrix<double, 12, 1> u;
            for (int k = 0; k < 12; ++k)
                u[k] = uniform(rng);
            for (int a = 0; a < 12; ++a)
                for (int b = 0; b < 12; ++b)
                {
                    const int row = 3 * nodes[a / 3] + a % 3, column = 3 * nodes[b / 3] + b % 3;
                    if (row >= column)
                        triplets.emplace_back(row, column, u[a] * u[b]);
                }
        }
    for (int i = 0; i < n; ++i)
        triplets.emplace_back(i, i, 0.05); // a closeness term
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    return A;
}

double relative_residual(const Velquor::NewtonSystem& system, const double shift, const Eigen::VectorXd& rhs,
                         const Eigen::VectorXd& y)
{
    const Eigen::VectorXd product = system.hessian.selfadjointView<Eigen::Lower>() * y + shift * y;
    return (product - rhs).norm() / rhs.norm();
}

struct PhaseCounter : Velquor::PhaseObserver
{
    std::map<std::string, int> calls;
    void begin(const char*) override {}
    void end(const char* phase) override { ++calls[phase]; }
};

} // namespace

TEST_CASE("a shifted solve on a single-precision factor is refined to the accuracy of a double factor")
{
    const Velquor::NewtonSystem system = system_of(grid_hessian());
    const Eigen::VectorXd rhs = -system.gradient;
    for (const double relative_shift : {1e-2, 1e-6, 1e-10})
    {
        CAPTURE(relative_shift);
        const double shift = relative_shift * Eigen::VectorXd(system.hessian.diagonal()).mean();
        Velquor::ShiftedSolve reference(1, Velquor::SinglePrecision::never);
        Eigen::VectorXd expected;
        reference.solve(system, shift, rhs, expected, nullptr);
        CHECK(reference.precision() == Velquor::FactorPrecision::full);

        for (const int threads : {1, 3})
        {
            CAPTURE(threads);
            Velquor::ShiftedSolve linear(threads, Velquor::SinglePrecision::always);
            Eigen::VectorXd y;
            linear.solve(system, shift, rhs, y, nullptr);
            CHECK(relative_residual(system, shift, rhs, y) <= 1e-10);
            CHECK((y - expected).norm() <= 1e-6 * expected.norm());
            if (relative_shift >= 1e-6)
                CHECK(linear.precision() == Velquor::FactorPrecision::single);
            Eigen::VectorXd again;
            linear.solve_again(rhs, again, nullptr); // the same factor and refinement: the same y
            CHECK(again == y);
        }
    }
}

TEST_CASE("where single precision fails, a shifted solve factors in double and keeps the factor rounded; only a failure of that fails")
{
    // Positive definite, with a last pivot of 1e-9 that float arithmetic rounds to 0.
    Eigen::SparseMatrix<double> lower(2, 2);
    lower.insert(0, 0) = 1.0;
    lower.insert(1, 0) = 1.0;
    lower.insert(1, 1) = 1.0 + 1e-9;
    Velquor::NewtonSystem system = system_of(lower);
    const Eigen::VectorXd rhs(Eigen::Vector2d(1.0, 2.0));
    const Eigen::VectorXd exact(Eigen::Vector2d(1.0 - 1e9, 1e9));

    Velquor::ShiftedSolve linear(1, Velquor::SinglePrecision::always);
    PhaseCounter phases;
    Eigen::VectorXd y;
    linear.solve(system, 0.0, rhs, y, &phases);
    CHECK(linear.precision() == Velquor::FactorPrecision::rounded);
    CHECK(relative_residual(system, 0.0, rhs, y) <= 1e-10);
    CHECK((y - exact).norm() <= 1e-6 * exact.norm());
    CHECK(phases.calls["factorisation"] == 1);
    CHECK(phases.calls["rounded factorisation"] == 1);
    // At a shift as low, single-precision arithmetic is not tried again: the one factorisation is
    // rounded.
    linear.solve(system, 0.0, rhs, y, &phases);
    CHECK(linear.precision() == Velquor::FactorPrecision::rounded);
    CHECK(phases.calls["factorisation"] == 1);
    CHECK(phases.calls["rounded factorisation"] == 2);
    CHECK(phases.calls["double factorisation"] == 0);

    system.hessian.coeffRef(1, 1) = 0.5; // indefinite
    for (const auto single : {Velquor::SinglePrecision::always, Velquor::SinglePrecision::never})
    {
        Velquor::ShiftedSolve failing(1, single);
        CaptureCout out; // the error's red line
        CHECK(thrown_message([&] { failing.solve(system, 0.0, rhs, y, nullptr); }) == "[ERROR] Linear solve failed.");
    }
}

TEST_CASE("a shifted solve keeps L in double where the refinement on a rounded factor does not converge")
{
    // The grid's Hessian with a closeness of 1e-8 and no shift: its smallest eigenvalues lie so far
    // below the rounding of L's entries to single precision that the refinement on a rounded factor
    // stalls near a residual of 1e-5, where one on a double factor leaves about 4e-8.
    Eigen::SparseMatrix<double> lower = grid_hessian();
    for (int i = 0; i < lower.rows(); ++i)
        lower.coeffRef(i, i) -= 0.05 - 1e-8;
    const Velquor::NewtonSystem system = system_of(lower);
    const Eigen::VectorXd rhs = -system.gradient;
    Velquor::ShiftedSolve linear(1, Velquor::SinglePrecision::always);
    PhaseCounter phases;
    Eigen::VectorXd y;
    linear.solve(system, 0.0, rhs, y, &phases);
    CHECK(linear.precision() == Velquor::FactorPrecision::full);
    CHECK(phases.calls["rounded factorisation"] == 1);
    CHECK(phases.calls["double factorisation"] == 1);
    CHECK(relative_residual(system, 0.0, rhs, y) <= 1e-6);
}

TEST_CASE("an estimate on the factor leaves out a term added since, and changes nothing in the solver")
{
    const Velquor::NewtonSystem system = system_of(grid_hessian());
    const Eigen::VectorXd rhs = -system.gradient;
    const double shift = 1e-6 * Eigen::VectorXd(system.hessian.diagonal()).mean();
    for (const auto single : {Velquor::SinglePrecision::never, Velquor::SinglePrecision::always})
    {
        Velquor::ShiftedSolve linear(1, single);
        Eigen::VectorXd plain, estimate;
        linear.solve(system, shift, rhs, plain, nullptr);
        linear.estimate_again(rhs, estimate, nullptr);
        // One substitution: the solve itself on a double factor, before its refinement on a rounded one.
        if (single == Velquor::SinglePrecision::never)
            CHECK(estimate == plain);
        CHECK((estimate - plain).norm() <= 1e-4 * plain.norm());
        CHECK(linear.shift() == shift);
    }

    // Three columns of a few entries each, on the double factor (no refinement, which would need
    // the system's values to hold the term too).
    Velquor::LowRankTerm term;
    for (const int column : {0, 1, 2})
    {
        for (const int row : {10 * column, 10 * column + 4, 500 + column})
            term.add(row, 1.0 + column);
        term.end_column();
    }
    Velquor::ShiftedSolve linear(1, Velquor::SinglePrecision::never);
    Eigen::VectorXd plain, with_term, estimate, again;
    linear.solve(system, shift, rhs, plain, nullptr);
    REQUIRE(linear.solve_on_factor_with_term(system, shift, term, rhs, with_term, nullptr));
    CHECK((with_term - plain).norm() > 1e-3 * plain.norm());
    linear.estimate_again(rhs, estimate, nullptr);
    CHECK(estimate == plain);
    linear.solve_again(rhs, again, nullptr);
    CHECK(again == with_term);
}
