// Evaluating formulas on Derivo::Scalar must not touch the heap.
#include "counting_allocator.hpp"

#include <Derivo/Scalar.hpp>

#include <Eigen/Dense>
#include <doctest/doctest.h>

#include <array>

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

TEST_CASE("evaluating 12- and 3-variable formulas on scalars allocates nothing")
{
    Vec<double, 12> x;
    x << 0.1, 0.2, 0.0, 1.1, -0.1, 0.3, 0.9, 1.2, -0.2, -0.1, 0.8, 0.4;
    const Eigen::Vector3d y(0.3, -0.4, 1.5), p(1.0, 2.0, -0.5);

    Derivo::Scalar<12, double, 1, 0, 0, 12, 12> second;
    Derivo::Scalar<12, double, 0, 0, 0, 12, 12> first;
    Derivo::Scalar<3, double, 1, 0, 0, 3, 3> close_second;
    Derivo::Scalar<3, double, 0, 0, 0, 3, 3> close_first;
    CHECK(counting_allocator::heap_allocations_of([&] {
              second = planarity_like<decltype(second)>(x);
              first = planarity_like<decltype(first)>(x);
              close_second = closeness_like<decltype(close_second)>(y, p, 0.8);
              close_first = closeness_like<decltype(close_first)>(y, p, 0.8);
          }) == 0);
    // The results are used, so the evaluations cannot be optimised away.
    CHECK(second.value > 0);
    CHECK(second.value == first.value);
    CHECK(second.hessian.allFinite());
    CHECK(close_second.value == close_first.value);
    CHECK(close_second.hessian.isApprox(Eigen::Matrix3d::Identity()));
}
