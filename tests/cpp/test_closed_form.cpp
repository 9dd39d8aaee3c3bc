/*
 * Compares the closed-form value, gradient and Hessian of a planarity element and of an edge
 * barrier with automatic differentiation of the same energy. Each case makes the energy the single
 * term of a Function, which reference() differentiates, and calls the closed-form routine on the
 * same points. The planarity Hessian is a Gauss-Newton one, so it is mostly checked against the
 * outer product of the gradient, while the barrier's is compared with the mirrored Hessian
 * directly.
 */
#include "robust/terms/ClosedFormElements.hpp"
#include "reference/RobustEnergies.hpp"

#include <Derivo/Detail/ScalarFunctionImpl.hpp>
#include <Derivo/Utils/Helpers.hpp>

#include "points.hpp"

#include <doctest/doctest.h>

#include <Eigen/Dense>

#include <limits>
#include <random>
#include <vector>

namespace
{
using Function = Derivo::ScalarFunction<3, double, std::int64_t>;
using V = Eigen::Vector3d;
// For a floating-point type min() is the smallest positive normal number, so this lies a hair
// below zero and is not a large negative value.
constexpr double mirror_eps = -std::numeric_limits<double>::min();

struct Reference
{
    double value = 0.0;
    Eigen::VectorXd gradient;
    Eigen::MatrixXd hessian;
};

// The framework's automatic differentiation of the single term of func, with or without the
// framework's mirroring of the element Hessian.
Reference reference(const Function& func, const Eigen::VectorXd& x, const bool mirrored)
{
    Reference r;
    // The evaluation below adds to what it is given, so the gradient must be sized and zeroed
    // first, just as value starts at 0.
    r.gradient = Eigen::VectorXd::Zero(x.size());
    std::vector<Eigen::Triplet<double, int>> triplets;
    func.terms.front()->eval_with_derivatives_add(x, r.value, r.gradient, triplets, mirrored, mirror_eps);
    Eigen::SparseMatrix<double> H(x.size(), x.size());
    // Triplets that name the same place are summed here.
    H.setFromTriplets(triplets.begin(), triplets.end());
    r.hessian = Eigen::MatrixXd(H);
    return r;
}

double relative(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b)
{
    // The scale is the largest entry of b, so the reference goes second. Where b is zero
    // throughout, the absolute size of a is returned instead of 0 / 0, so two zero Hessians, as
    // for an edge past the barrier's reach, compare as 0.
    const double scale = b.cwiseAbs().maxCoeff();
    return scale == 0.0 ? a.cwiseAbs().maxCoeff() : (a - b).cwiseAbs().maxCoeff() / scale;
}

// Quads of every kind the optimisation meets: skew, nearly planar, exactly planar, long and thin,
// folded, and windows of weight 1.
std::vector<std::vector<V>> test_quads()
{
    std::vector<std::vector<V>> quads = {
        {V(0, 0, 0), V(1.2, 0.1, 0.05), V(1, 1, 0.3), V(-0.1, 0.9, 0.2)},
        {V(0, 0, 0), V(1, 0, 0), V(1, 1, 1e-9), V(0, 1, 0)},
        {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)},
        {V(0, 0, 0), V(10, 0, 0), V(10, 0.1, 0.02), V(0, 0.1, 0)},
        {V(0, 0, 0), V(1, 0, 0.4), V(0.1, 0.05, 0.2), V(0, 1, -0.3)},
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    // Unit squares with each coordinate moved by up to 0.3; the seed is fixed, so a failure can be
    // repeated.
    for (int q = 0; q < 20; ++q)
    {
        std::vector<V> corners = {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)};
        for (V& p : corners)
            p += V(jitter(random), jitter(random), jitter(random));
        quads.push_back(corners);
    }
    return quads;
}
} // namespace

TEST_CASE("Gauss-Newton planarity element: the exact gradient, and the Hessian of the squared distance's linearisation")
{
    int index = 0;
    for (const std::vector<V>& corners : test_quads())
    {
        CAPTURE(index++);
        const double d = 0.5 * ((corners[2] - corners[0]).norm() + (corners[3] - corners[1]).norm());
        const std::vector<Velquor::PlanarityPatch> patches = {{Velquor::Window(0, 1, 2, 3), 4.0, d}};
        const double n_windows = 7.0;
        Function func(Derivo::range(4));
        func.add_term<4>(Derivo::range(1), Velquor::RobustPlanarityEnergy{patches, n_windows});
        const Eigen::VectorXd x = stack(corners);
        Velquor::ElementDerivatives<12> gn;
        Velquor::planarity_gauss_newton(corners[0], corners[1], corners[2], corners[3],
                                        Velquor::PlanarityConstants(patches[0], n_windows), gn);
        const Reference ad = reference(func, x, false);

        CHECK(gn.value == func.eval(x));
        CHECK(relative(gn.gradient, ad.gradient) <= 1e-12);
        CHECK(relative(gn.hessian, gn.hessian.transpose()) <= 1e-15);
        // E = c q^2 with gradient 2 c q dq, so the Gauss-Newton Hessian 2 c dq dq^T is g g^T / (2 E);
        // where the patch is planar it is the whole Hessian.
        if (ad.value > 1e-20)
            CHECK(relative(gn.hessian, ad.gradient * ad.gradient.transpose() / (2.0 * ad.value)) <= 1e-10);
        else
            CHECK(relative(gn.hessian, ad.hessian) <= 1e-9);
        // A Hessian of rank one has eleven zero eigenvalues here, which rounding can turn slightly
        // negative, so the bound is relative to the largest.
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 12, 12>> eigen(gn.hessian);
        CHECK(eigen.eigenvalues().minCoeff() >= -1e-12 * eigen.eigenvalues().maxCoeff());
    }
}

TEST_CASE("closed-form edge barrier equals the automatic differentiation, mirrored")
{
    const std::vector<Velquor::BarrierEdge> edges = {{0, 1, 4.0}}; // input length 2
    const double n_edges = 3.0;
    // The barrier ends at 2 * ratio. For 0.8 that is 1.6, so 1.7 and 2.5 lie past it; for 0.5 it
    // is 1.0, so 1.5 does too. Both ratios thus see lengths on either side of the end.
    for (const double ratio : {0.8, 0.5})
        for (const double length : {0.3, 0.9, 1.5, 1.7, 2.5})
        {
            CAPTURE(ratio);
            CAPTURE(length);
            Function func(Derivo::range(2));
            func.add_term<2>(Derivo::range(1), Velquor::EdgeBarrierEnergy{edges, n_edges, ratio});
            // (0.6, 0, 0.8) is a unit vector, so the edge gets the length asked for.
            const V a(0.1, 0.2, 0.3), b = a + length * V(0.6, 0.0, 0.8);
            Velquor::ElementDerivatives<6> closed;
            Velquor::barrier_derivatives(a, b, edges[0], n_edges, ratio, closed);
            const Reference ad = reference(func, stack({a, b}), true);
            CHECK(closed.value == func.eval(stack({a, b})));
            CHECK(relative(closed.gradient, ad.gradient) <= 1e-13);
            CHECK(relative(closed.hessian, ad.hessian) <= 1e-12);
            if (length >= 2.0 * ratio)
            {
                // Past the end the closed form must give exact zeros, not merely small numbers.
                CHECK(closed.value == 0.0);
                CHECK(closed.hessian.isZero(0.0));
            }
        }
}
