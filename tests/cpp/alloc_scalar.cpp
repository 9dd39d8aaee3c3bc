// Evaluating formulas on Derivo::Scalar must not touch the heap: every global operator new of
// this program is counted, and the evaluations below must add nothing to the count. Eigen takes
// its heap memory from malloc, not operator new, so its own guard is switched on as well: with
// EIGEN_RUNTIME_NO_MALLOC each refused Eigen allocation fails an eigen_assert, counted here.
namespace
{
long eigen_refusals = 0;
} // namespace

#define EIGEN_RUNTIME_NO_MALLOC
#define eigen_assert(x) ((x) ? static_cast<void>(0) : static_cast<void>(++eigen_refusals))

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "counting_allocator.hpp"

#include <doctest/doctest.h>

#include <Derivo/Scalar.hpp>

#include <Eigen/Dense>

#include <array>
#include <vector>

using counting_allocator::allocations;

namespace
{
template <typename T, int n>
using Vec = Eigen::Matrix<T, n, 1>;

// Sum of squared triple products of the normalised edges of a closed 4-point polygon.
template <typename S>
S planarity_like(const Vec<double, 12>& x)
{
    Vec<S, 12> v;
    for (int i = 0; i < 12; ++i)
        v(i) = S(x(i), i);
    std::array<Vec<S, 3>, 4> edges;
    for (int i = 0; i < 4; ++i)
        edges[i] = (v.template segment<3>(3 * ((i + 1) % 4)) - v.template segment<3>(3 * i)).normalized();
    S sum(0.0);
    for (int i = 0; i < 4; ++i)
    {
        Eigen::Matrix<S, 3, 3> m;
        m << edges[i], edges[(i + 1) % 4], edges[(i + 2) % 4];
        sum += 0.25 * square(m.determinant());
    }
    return sum;
}

// |x - t p|^2, the shape of a closeness energy.
template <typename S>
S closeness_like(const Eigen::Vector3d& x, const Eigen::Vector3d& p, double t)
{
    const Vec<S, 3> v(S(x(0), 0), S(x(1), 1), S(x(2), 2));
    return (v - t * p).squaredNorm() * 0.5;
}
} // namespace

TEST_CASE("the counters see heap allocations")
{
    const long before = allocations;
    std::vector<double> buffer(64, 1.0);
    const long after = allocations;
    CHECK(after == before + 1);
    CHECK(buffer[63] == 1.0);

    Eigen::internal::set_is_malloc_allowed(false);
    Eigen::VectorXd dynamic(64);
    Eigen::internal::set_is_malloc_allowed(true);
    const long refused = eigen_refusals;
    eigen_refusals = 0;
    CHECK(refused > 0);
    dynamic.setZero();
    CHECK(dynamic.sum() == 0);
}

TEST_CASE("evaluating 12- and 3-variable formulas on scalars allocates nothing")
{
    Vec<double, 12> x;
    x << 0.1, 0.2, 0.0, 1.1, -0.1, 0.3, 0.9, 1.2, -0.2, -0.1, 0.8, 0.4;
    const Eigen::Vector3d y(0.3, -0.4, 1.5), p(1.0, 2.0, -0.5);

    const long before = allocations;
    Eigen::internal::set_is_malloc_allowed(false);
    const auto second = planarity_like<Derivo::Scalar<12, double, 1, 0, 0, 12, 12>>(x);
    const auto first = planarity_like<Derivo::Scalar<12, double, 0, 0, 0, 12, 12>>(x);
    const auto close_second = closeness_like<Derivo::Scalar<3, double, 1, 0, 0, 3, 3>>(y, p, 0.8);
    const auto close_first = closeness_like<Derivo::Scalar<3, double, 0, 0, 0, 3, 3>>(y, p, 0.8);
    Eigen::internal::set_is_malloc_allowed(true);
    const long during = allocations - before;

    CHECK(during == 0);
    CHECK(eigen_refusals == 0);
    // The results are used, so the evaluations cannot be optimised away.
    CHECK(second.value > 0);
    CHECK(second.value == first.value);
    CHECK(second.hessian.allFinite());
    CHECK(close_second.value == close_first.value);
    CHECK(close_second.hessian.isApprox(Eigen::Matrix3d::Identity()));
}
