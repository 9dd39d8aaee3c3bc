#include "robust/SlidingBoundary.hpp"

#include "points.hpp"

#include <Derivo/Parallel/LowerPattern.hpp>

#include <doctest/doctest.h>

#include <cmath>
#include <vector>

TEST_CASE("sliding boundary: corners fixed, sliders held on their line, put back onto the polyline")
{
    // A 4 x 4 vertex grid on z = 0.1 x y: 12 boundary vertices, 4 of them corners.
    const int n = 4;
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            points.emplace_back(i, j, 0.1 * i * j);
    std::vector<std::vector<int>> quads;
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j)
            quads.push_back({i * n + j, (i + 1) * n + j, (i + 1) * n + j + 1, i * n + j + 1});
    Velquor::SlidingBoundary slide(Velquor::FlatFaces(quads), points, {1}, 30.0, 2.0);
    CHECK(slide.corners() == std::vector<int>{0, 3, 12, 15});
    CHECK(slide.sliding_count() == 7); // vertex 1 is fixed

    Eigen::VectorXd x = stack(points);
    CHECK(slide.value(x, 1.0) == doctest::Approx(0.0));
    // Vertex 2 (on the side i = 0) moved along its side costs nothing; off it, it does.
    x.segment<3>(6) += Eigen::Vector3d(0.0, 0.3, 0.0);
    CHECK(slide.value(x, 1.0) == doctest::Approx(0.0).epsilon(1e-12));
    x.segment<3>(6) += Eigen::Vector3d(0.2, 0.0, 0.1);
    const double off = slide.value(x, 1.0);
    CHECK(off > 0.0);

    // Derivatives against central differences of the value, at the free coordinates.
    std::vector<int> reduced_of(3 * points.size());
    for (std::size_t i = 0; i < reduced_of.size(); ++i)
        reduced_of[i] = static_cast<int>(i);
    Derivo::LowerPattern<3> lower(reduced_of, static_cast<std::int64_t>(points.size()));
    slide.couple(lower);
    Eigen::SparseMatrix<double> H = lower.build();
    slide.locate(lower);
    Eigen::VectorXd g = Eigen::VectorXd::Zero(x.size());
    CHECK(slide.add_derivatives(x, 1.0, reduced_of, g.data(), H.valuePtr()) == doctest::Approx(off));
    const double h = 1e-6;
    for (int c = 6; c < 9; ++c)
    {
        Eigen::VectorXd xp = x, xm = x;
        xp[c] += h;
        xm[c] -= h;
        CHECK(g[c] == doctest::Approx((slide.value(xp, 1.0) - slide.value(xm, 1.0)) / (2 * h)).epsilon(1e-6));
    }

    slide.project(x);
    CHECK(slide.largest_distance(x) < 1e-12);
    CHECK((x.segment<3>(6) - Eigen::Vector3d(0.0, 2.3, 0.0)).norm() < 1e-12);
}
