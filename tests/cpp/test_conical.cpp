#include "robust/terms/ConicalFanTerm.hpp"
#include "robust/terms/ConicalTerm.hpp"
#include "robust/mesh/FlatFaces.hpp"

#include <Derivo/Parallel/LowerPattern.hpp>

#include <Eigen/Eigenvalues>

#include "points.hpp"

#include <doctest/doctest.h>

#include <cmath>
#include <vector>

namespace
{
using V = Eigen::Vector3d;

// A 4 x 4 vertex grid on a twisted surface: four interior vertices of valence four.
struct Grid
{
    std::vector<V> vertices;
    std::vector<std::vector<int>> faces;
};

Grid twisted_grid()
{
    Grid grid;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            grid.vertices.emplace_back(i + 0.1 * j, j, 0.2 * i * j + 0.05 * i * i);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            grid.faces.push_back({4 * i + j, 4 * (i + 1) + j, 4 * (i + 1) + j + 1, 4 * i + j + 1});
    return grid;
}

// The derivatives an added term adds at the free coordinates against its own value: the same
// value, the gradient against central differences, and a Gauss-Newton Hessian that is positive
// semi-definite and not zero. Returns the value.
double check_term_derivatives(Velquor::AddedTerm& term, const Eigen::VectorXd& x, const int n,
                              const std::vector<int>& fixed, const double tolerance)
{
    const auto [reduced_of, free] = free_coordinates(n, fixed);
    Derivo::LowerPattern<3> lower(reduced_of, n);
    term.couple(lower);
    Eigen::SparseMatrix<double> hessian = lower.build();
    term.locate(lower);
    Eigen::VectorXd gradient = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(free.size()));
    const double f = term.add_derivatives(x, 0.5, reduced_of, gradient.data(), hessian.valuePtr());
    CHECK(f == term.value(x, 0.5));
    const double h = 1e-6;
    for (std::size_t a = 0; a < free.size(); ++a)
    {
        Eigen::VectorXd up = x, down = x;
        up[free[a]] += h;
        down[free[a]] -= h;
        const double difference = (term.value(up, 0.5) - term.value(down, 0.5)) / (2 * h);
        CHECK(gradient[static_cast<Eigen::Index>(a)] == doctest::Approx(difference).epsilon(tolerance));
    }
    const Eigen::MatrixXd lower_dense = Eigen::MatrixXd(hessian);
    const Eigen::MatrixXd full = lower_dense + lower_dense.transpose() - Eigen::MatrixXd(lower_dense.diagonal().asDiagonal());
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(full);
    CHECK(eigen.eigenvalues().minCoeff() > -1e-12);
    CHECK(eigen.eigenvalues().maxCoeff() > 0.0);
    return f;
}
} // namespace

TEST_CASE("conical nodes: the interior vertices of valence four with their fans, less those that cannot move")
{
    const Grid grid = twisted_grid();
    const std::vector<Velquor::ConicalNode> nodes = Velquor::conical_nodes(grid.faces, 16, {});
    REQUIRE(nodes.size() == 4);
    CHECK(nodes[0].vertices[0] == 5);
    for (const Velquor::ConicalNode& node : nodes)
        for (int k = 1; k < 5; ++k)
        {
            // Neighbours are one step (1 or 4) away; consecutive ones are corners of one face, a
            // step in i and one in j apart (3 or 5), never opposite (2 or 8).
            const int a = node.vertices[static_cast<std::size_t>(k)];
            const int b = node.vertices[static_cast<std::size_t>(k % 4 + 1)];
            const int d = std::abs(a - node.vertices[0]);
            CHECK((d == 1 || d == 4));
            CHECK((std::abs(a - b) == 3 || std::abs(a - b) == 5));
        }
    std::vector<int> all(16);
    for (int v = 0; v < 16; ++v)
        all[static_cast<std::size_t>(v)] = v;
    CHECK(Velquor::conical_nodes(grid.faces, 16, all).empty());
}

TEST_CASE("conical defect: zero on a rectangular grid, the alternating angle sum on a sheared one")
{
    // Around the centre of a plane grid sheared by s the angles are a, pi - a, a, pi - a.
    const double shear = 0.4;
    std::vector<V> points;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            points.emplace_back(i + shear * j, j, 0.0);
    const std::vector<std::vector<int>> faces = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
    const std::vector<Velquor::ConicalNode> nodes = Velquor::conical_nodes(faces, 9, {});
    REQUIRE(nodes.size() == 1);
    const double a = std::atan2(1.0, shear);
    CHECK(Velquor::conical_defect(nodes[0], stack(points)) == doctest::Approx(std::abs(4 * a - 2 * M_PI)));
    std::vector<V> square = points;
    for (V& p : square)
        p[0] = std::round(p[0] - shear * p[1]);
    CHECK(Velquor::conical_defect(nodes[0], stack(square)) == doctest::Approx(0.0).epsilon(1e-15));
}

TEST_CASE("conical term: value, gradient against differences and the Gauss-Newton Hessian at the free coordinates")
{
    const Grid grid = twisted_grid();
    const int n = 16;
    const std::vector<int> fixed = {0, 6};
    Velquor::ConicalTerm term(Velquor::conical_nodes(grid.faces, n, fixed));
    CHECK(check_term_derivatives(term, stack(grid.vertices), n, fixed, 1e-6) > 1e-3);
}

TEST_CASE("conical fans: value zero on a cone, gradient against differences, Gauss-Newton Hessian semi-definite")
{
    // A vertex in five quads: the centre, a ring of five neighbours and five corners between them.
    const int k = 5;
    std::vector<V> cone = {V(0.0, 0.0, 0.0)};
    for (int i = 0; i < k; ++i)
    {
        const double a = 2 * M_PI * i / k, b = 2 * M_PI * (i + 0.5) / k;
        cone.emplace_back(std::cos(a), std::sin(a), -0.3);
        cone.emplace_back(1.6 * std::cos(b), 1.6 * std::sin(b), -0.6);
    }
    std::vector<std::vector<int>> faces;
    for (int i = 0; i < k; ++i)
        faces.push_back({0, 1 + 2 * i, 2 + 2 * i, 1 + 2 * ((i + 1) % k)});
    const int n = static_cast<int>(cone.size());
    std::vector<V> bent = cone;
    for (int v = 1; v < n; ++v)
        bent[static_cast<std::size_t>(v)] += V(0.05 * std::sin(3.1 * v), 0.04 * std::cos(1.7 * v), 0.07 * std::sin(0.9 * v));

    const std::vector<int> fixed = {3};
    Velquor::ConicalFanTerm term(Velquor::conical_fans(faces, bent, fixed));
    REQUIRE(term.fans().size() == 1);
    CHECK(term.fans()[0].vertices.size() == static_cast<std::size_t>(n));
    // Rotationally symmetric: the normals lie on one circle about the z axis.
    CHECK(term.value(stack(cone), 1.0) < 1e-14);

    CHECK(check_term_derivatives(term, stack(bent), n, fixed, 1e-5) > 1e-4);
}
