#include "capture.hpp"
#include "robust/report/FaceTargets.hpp"
#include "robust/RobustPlanarize.hpp"

#include "points.hpp"
#include "quad_grid.hpp"

#include <doctest/doctest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using V = Eigen::Vector3d;

// An n x n vertex grid on z = x y over [-1, 1]^2 with a deterministic ripple, so that no side is
// straight and a planar mesh lies nearby.
using Mesh = QuadGrid;

Mesh rippled_grid(const int n)
{
    return quad_grid(n, [](const double x, const double y) { return V(x, y, x * y + 0.02 * std::sin(7.0 * x + 3.0 * y)); });
}
} // namespace

TEST_CASE("face planarity and plane distance of quads, pentagons and triangles")
{
    // A unit square with one corner lifted by h: the diagonals miss each other by h / 2, and the
    // least-squares plane leaves every corner h / 4 away.
    const double h = 0.1;
    const std::vector<V> square = {V(0, 0, 0), V(1, 0, 0), V(1, 1, h), V(0, 1, 0)};
    const Eigen::VectorXd x = stack(square);
    const std::vector<int> quad = {0, 1, 2, 3};
    const double diagonal = 0.5 * (std::sqrt(2.0 + h * h) + std::sqrt(2.0));
    CHECK(Velquor::face_planarity(quad, x) ==
          doctest::Approx(h / std::sqrt(4.0 + 2.0 * h * h) / diagonal).epsilon(1e-12));
    CHECK(Velquor::face_plane_distance(quad, x) == doctest::Approx(h / 4.0).epsilon(1e-2));
    CHECK(Velquor::face_planarity({0, 1, 2}, x) == 0.0);
    CHECK(Velquor::face_plane_distance({0, 1, 2}, x) == 0.0);

    // A regular pentagon is planar; scaling it scales the distance and keeps the planarity.
    std::vector<V> pentagon;
    for (int k = 0; k < 5; ++k)
        pentagon.emplace_back(std::cos(0.4 * M_PI * k), std::sin(0.4 * M_PI * k), k == 2 ? 0.05 : 0.0);
    const std::vector<int> five = {0, 1, 2, 3, 4};
    Eigen::VectorXd p = stack(pentagon);
    const double planarity = Velquor::face_planarity(five, p), distance = Velquor::face_plane_distance(five, p);
    CHECK(planarity > 0.0);
    p *= 3.0;
    CHECK(Velquor::face_planarity(five, p) == doctest::Approx(planarity).epsilon(1e-12));
    CHECK(Velquor::face_plane_distance(five, p) == doctest::Approx(3.0 * distance).epsilon(1e-12));
}

TEST_CASE("robust planarization stops at the first step that meets the target, inside its round")
{
    Mesh mesh = rippled_grid(6);
    for (V& v : mesh.vertices)
        v *= 1000.0; // millimetres: the distance target is in the input's units
    Velquor::RobustOptions options;
    const Velquor::RobustResult full = Velquor::robust_planarize(mesh.vertices, mesh.faces, {}, options);
    CHECK_FALSE(full.report.target_reached);
    CHECK(full.report.target_round == -1);
    // With a target, the rounds before the last end at ten times the tolerance (the run stops in
    // one of them): up to the stop the run is the full run at that tolerance.
    Velquor::RobustOptions loose = options;
    loose.relative_tolerance *= 10.0;
    const Velquor::RobustResult path = Velquor::robust_planarize(mesh.vertices, mesh.faces, {}, loose);

    struct Case
    {
        Velquor::FaceTarget target;
        const char* name;
    };
    std::vector<Case> cases(2);
    // Targets that the run meets in a round of several steps, at its first step.
    cases[0].target.planarity = 2e-3, cases[0].name = "planarity";
    cases[1].target.distance = 0.5, cases[1].name = "distance";
    for (const Case& c : cases)
    {
        CAPTURE(c.name);
        options.target_planarity = c.target.planarity;
        options.target_distance = c.target.distance;
        const Velquor::RobustResult stopped = Velquor::robust_planarize(mesh.vertices, mesh.faces, {}, options);
        const Velquor::RobustReport& report = stopped.report;
        REQUIRE(report.target_reached);
        CHECK(report.target_round == static_cast<int>(report.rounds.size()) - 1);
        CHECK(report.target_round < options.rounds - 1);
        CHECK(report.rounds_kept == report.target_round + 1);
        // It ends inside the round, at the step that meets the target.
        for (int r = 0; r < report.target_round; ++r)
            CHECK(report.rounds[static_cast<std::size_t>(r)].iterations == path.report.rounds[static_cast<std::size_t>(r)].iterations);
        const std::size_t stop = static_cast<std::size_t>(report.target_round);
        CHECK(report.rounds[stop].iterations < path.report.rounds[stop].iterations);
        const Eigen::VectorXd x = stack(stopped.vertices);
        for (const auto& face : mesh.faces)
        {
            if (c.target.planarity)
                CHECK(Velquor::face_planarity(face, x) <= *c.target.planarity);
            if (c.target.distance)
                CHECK(Velquor::face_plane_distance(face, x) <= *c.target.distance);
        }
    }
}

TEST_CASE("robust planarization rejects a bad edge floor or target")
{
    const Mesh mesh = rippled_grid(3);
    std::vector<Velquor::RobustOptions> cases(4);
    cases[0].min_edge_ratio = 0.0;
    cases[1].min_edge_ratio = 1.0;
    cases[2].target_planarity = -1.0;
    cases[3].target_distance = std::nan("");
    const std::vector<std::string> expected = {"option 'min_edge_ratio' must be a finite number in (0, 1)",
                                               "option 'min_edge_ratio' must be a finite number in (0, 1)",
                                               "option 'target_planarity' must be a finite number > 0",
                                               "option 'target_distance' must be a finite number > 0"};
    CaptureCout quiet;
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        CAPTURE(expected[i]);
        const std::string message = thrown_message(
            [&] { Velquor::robust_planarize(mesh.vertices, mesh.faces, {}, cases[i]); });
        CHECK(message.find(expected[i]) != std::string::npos);
    }
}

TEST_CASE("robust planarization meets a target tighter than where its last round settles")
{
    // With the layout fairness held in the last round, the round ends when a step gains little of
    // what the round removed; on these grids that left faces at 2e-8 and 9e-8, far above a target
    // of 1e-13 that is within reach.
    for (const int n : {10, 24})
    {
        CAPTURE(n);
        const Mesh mesh = rippled_grid(n);
        Velquor::RobustOptions options;
        options.target_planarity = 1e-13;
        const Velquor::RobustResult result = Velquor::robust_planarize(mesh.vertices, mesh.faces, {}, options);
        CHECK(result.report.target_reached);
        const Eigen::VectorXd x = stack(result.vertices);
        for (const auto& face : mesh.faces)
            CHECK(Velquor::face_planarity(face, x) <= 1e-13);
    }
}
