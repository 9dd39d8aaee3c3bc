/*
 * Opens one corner of a quad step by step and checks where the energy of a CornerGuard starts, how
 * it grows and that its derivatives fit. opened_quad() makes the points, evaluate() takes the
 * guard from coupling to added derivatives, and value() alone serves the finite differences and
 * the comparison of angles. The guard is made from an input shape, and a corner already wide in
 * that shape gets a limit of its own.
 */
#include "robust/terms/CornerGuard.hpp"

#include <Derivo/Parallel/LowerPattern.hpp>

#include "points.hpp"

#include <Eigen/Eigenvalues>
#include <Eigen/SparseCore>

#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using V = Eigen::Vector3d;

// One quad with its corner at vertex 1 opened to `angle` degrees (its other corners follow).
std::vector<V> opened_quad(const double angle)
{
    // The side from vertex 1 to vertex 0 points along -x, so its dot product with the unit side to
    // vertex 2 is cos(a). At 120 degrees vertex 2 is at (0.5, 0.866, 0); at 180 the two sides form
    // one straight line.
    const double a = angle * M_PI / 180.0;
    return {V(-1.0, 0.0, 0.0), V(0.0, 0.0, 0.0), V(-std::cos(a), std::sin(a), 0.0), V(-1.2, 1.0, 0.1)};
}

struct Evaluated
{
    double value = 0.0;
    Eigen::VectorXd gradient;
    Eigen::MatrixXd hessian; // lower triangle
};

// Value and derivatives with every coordinate free, so the numbering is the identity. The order is
// fixed: couple before the pattern is built, locate once it is, and add_derivatives last, as it
// writes into the values of the built matrix. A fresh pattern is made on each call, so the results
// start from zero.
Evaluated evaluate(Velquor::CornerGuard& guard, const Eigen::VectorXd& x, const int n)
{
    std::vector<int> reduced_of(static_cast<std::size_t>(3 * n));
    for (int i = 0; i < 3 * n; ++i)
        reduced_of[static_cast<std::size_t>(i)] = i;
    Derivo::LowerPattern<3> lower(reduced_of, n);
    guard.couple(lower);
    Eigen::SparseMatrix<double> hessian = lower.build();
    guard.locate(lower);
    Evaluated e;
    e.gradient = Eigen::VectorXd::Zero(3 * n);
    e.value = guard.add_derivatives(x, 1.0, reduced_of, e.gradient.data(), hessian.valuePtr());
    e.hessian = Eigen::MatrixXd(hessian);
    return e;
}

} // namespace

TEST_CASE("corner guard: zero inside the band, a barrier with its exact gradient outside, endless at 180 degrees")
{
    const Velquor::FlatFaces faces({{0, 1, 2, 3}});
    const std::vector<V> input = opened_quad(120.0);
    Velquor::CornerGuard guard(faces, input, 15.0);
    const int n = 4;

    // Inside the band (and the input itself): nothing at all.
    const Evaluated rest = evaluate(guard, stack(input), n);
    CHECK(rest.value == 0.0);
    CHECK(rest.gradient.isZero(0.0));
    CHECK(guard.corners_outside(stack(input)) == 0);

    // Opened to 170 degrees: beyond the band of 165, the barrier pushes back.
    const Eigen::VectorXd x = stack(opened_quad(170.0));
    const Evaluated out = evaluate(guard, x, n);
    CHECK(out.value > 0.0);
    CHECK(out.value == doctest::Approx(guard.value(x, 1.0)));
    CHECK(guard.corners_outside(x) == 1);
    for (Eigen::Index i = 0; i < x.size(); ++i)
    {
        const double h = 1e-7;
        Eigen::VectorXd plus = x, minus = x;
        plus[i] += h;
        minus[i] -= h;
        CHECK(out.gradient[i] == doctest::Approx((guard.value(plus, 1.0) - guard.value(minus, 1.0)) / (2 * h)).epsilon(1e-5));
    }
    // Gauss-Newton: positive semi-definite.
    const Eigen::MatrixXd full = out.hessian + out.hessian.transpose() - Eigen::MatrixXd(out.hessian.diagonal().asDiagonal());
    // Rounding can turn a zero eigenvalue slightly negative, so the bound scales with the norm.
    CHECK(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(full).eigenvalues().minCoeff() >= -1e-12 * full.norm());
    // Opening further costs ever more, without bound at 180 degrees.
    CHECK(guard.value(stack(opened_quad(175.0)), 1.0) > out.value);
    CHECK(guard.value(stack(opened_quad(179.999)), 1.0) > 1e6 * out.value);
}

TEST_CASE("corner guard: a corner beyond the band in the input may go on halfway to 180 degrees, not further")
{
    const Velquor::FlatFaces faces({{0, 1, 2, 3}});
    // Halfway from 170 to 180 is 175, which replaces the band's 165 for this corner: 172 degrees
    // still costs nothing, 177 does.
    const std::vector<V> input = opened_quad(170.0);
    Velquor::CornerGuard guard(faces, input, 15.0);
    CHECK(guard.value(stack(input), 1.0) == 0.0);
    CHECK(guard.corners_outside(stack(input)) == 0);
    CHECK(guard.value(stack(opened_quad(172.0)), 1.0) == 0.0);
    CHECK(guard.value(stack(opened_quad(177.0)), 1.0) > 0.0);
    CHECK(guard.corners_outside(stack(opened_quad(177.0))) == 1);
    // A side of no length: as far out as a corner can be.
    std::vector<V> collapsed = input;
    // With vertex 2 on vertex 1 the corner has no defined angle, yet the value must be infinity
    // and not NaN, which would fail this comparison.
    collapsed[2] = collapsed[1];
    CHECK(guard.value(stack(collapsed), 1.0) == std::numeric_limits<double>::infinity());
}
