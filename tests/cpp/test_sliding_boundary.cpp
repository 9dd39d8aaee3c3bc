#include "robust/terms/SlidingBoundary.hpp"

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

TEST_CASE("boundary polylines: closed loops, and chains between vertices where boundaries meet")
{
    // Two triangles touching at vertex 0 (a bow-tie): vertex 0 has four boundary neighbours, so
    // each triangle's boundary is a chain from 0 back to 0. A lone quad is one closed loop.
    const std::vector<Eigen::Vector3d> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0},
                                                 {5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}};
    const Velquor::FlatFaces faces({{0, 1, 2}, {0, 3, 4}, {5, 6, 7, 8}});
    const std::vector<Velquor::Polyline> lines = Velquor::boundary_polylines(faces, points);
    REQUIRE(lines.size() == 3);
    int chains = 0;
    for (const Velquor::Polyline& line : lines)
    {
        if (line.closed)
            CHECK(line.points.size() == 4);
        else
        {
            ++chains;
            CHECK(line.points.size() == 4); // 0, two corners, 0 again
            CHECK(line.points.front() == line.points.back());
        }
    }
    CHECK(chains == 2);

    // The closest point of an open chain stops at its ends; a closed loop wraps around.
    const Velquor::Polyline open{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false};
    const Velquor::PolylineFoot end = Velquor::closest_on_polyline(open, {-1, 0.5, 0});
    CHECK((end.point - Eigen::Vector3d(0, 0, 0)).norm() < 1e-15);
    const Velquor::Polyline loop{open.points, true};
    const Velquor::PolylineFoot wrap = Velquor::closest_on_polyline(loop, {0.2, 0.8, 0});
    CHECK((wrap.point - Eigen::Vector3d(0.5, 0.5, 0)).norm() < 1e-15);
    CHECK(std::abs(std::abs(wrap.direction.dot(Eigen::Vector3d(1, 1, 0).normalized())) - 1.0) < 1e-12);
}
