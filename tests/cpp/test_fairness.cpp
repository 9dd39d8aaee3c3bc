/*
 * Checks the fairness stencils and the closed-form terms built on them. Small meshes go through
 * make_fairness_stencils, which yields Laplacians and three-vertex polylines; the weighted vertex
 * sum of a polyline must equal its stored rest on the input. A displaced grid is then evaluated
 * twice: by Derivo through FairnessEnergy as the reference, and by FairnessTerms, which works in
 * the coordinates left after the fixed vertices are removed and writes into a prebuilt sparse
 * lower triangle. Values and gradients must agree, while the Hessian has to bound the reference
 * from above.
 */
#include "reference/RobustEnergies.hpp"
#include "robust/terms/FairnessStencils.hpp"
#include "robust/terms/FairnessTerms.hpp"
#include "robust/RobustPlanarize.hpp"

#include <Derivo/Detail/ScalarFunctionImpl.hpp>
#include <Derivo/Parallel/LowerPattern.hpp>
#include <Derivo/Utils/Helpers.hpp>

#include <Eigen/Eigenvalues>

#include "points.hpp"

#include <doctest/doctest.h>

#include <cmath>
#include <vector>

namespace
{
using V = Eigen::Vector3d;

struct Mesh
{
    std::vector<V> vertices;
    std::vector<std::vector<int>> faces;
};

// Vertex (i, j) has number i * n + j, so n = 4 gives 16 vertices and 9 faces, with the outline's
// corners at 0, 3, 12 and 15.
Mesh quad_grid(const int n)
{
    Mesh mesh;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            mesh.vertices.emplace_back(i, j, 0.1 * i * j);
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j)
            mesh.faces.push_back({i * n + j, (i + 1) * n + j, (i + 1) * n + j + 1, i * n + j + 1});
    return mesh;
}

// A fan of k triangles around vertex k (valence k), closed by a ring of quads.
Mesh fan(const int k)
{
    Mesh mesh;
    for (int i = 0; i < k; ++i)
        mesh.vertices.emplace_back(std::cos(2 * M_PI * i / k), std::sin(2 * M_PI * i / k), 0.0);
    mesh.vertices.emplace_back(0.0, 0.0, 0.3);
    // (i + 1) % k closes the rim: the last triangle joins k - 1 to 0. The hub has number k because
    // it is appended after the k rim vertices.
    for (int i = 0; i < k; ++i)
        mesh.faces.push_back({i, (i + 1) % k, k});
    return mesh;
}
} // namespace

TEST_CASE("fairness stencils: two polylines per interior valence-4 vertex, one along the boundary, "
          "Laplacians elsewhere, all at rest on the input")
{
    const Mesh grid = quad_grid(4);
    const Velquor::FairnessStencils s = Velquor::make_fairness_stencils(grid.faces, grid.vertices);
    CHECK(s.polylines.size() == 4 * 2 + 12); // 4 interior vertices, 12 on the boundary
    CHECK(s.laplacians3.empty());
    CHECK(s.laplacians5.empty());
    const Eigen::VectorXd x = stack(grid.vertices);
    for (const auto& p : s.polylines)
    {
        V value = V::Zero();
        for (int i = 0; i < 3; ++i)
            value += p.coefficients[i] * x.segment<3>(3 * p.vertices[i]);
        CHECK((value - p.rest).norm() < 1e-12);
        // Opposite neighbours: the polyline runs straight through its vertex, except at the four
        // corners of the outline.
        const int v = p.vertices[1];
        if (v == 0 || v == 3 || v == 12 || v == 15)
            continue;
        CHECK((grid.vertices[p.vertices[0]] + grid.vertices[p.vertices[2]] - 2.0 * grid.vertices[p.vertices[1]])
                  .head<2>()
                  .norm() < 1e-12);
    }

    // Valence 4 is left out because it yields polylines instead. The five lists are summed, so the
    // check holds whichever one took the hub's stencil; a hub above max_laplacian_valence gets
    // none.
    for (const int k : {3, 5, 6, 8, 9})
    {
        CAPTURE(k);
        const Mesh m = fan(k);
        const Velquor::FairnessStencils f = Velquor::make_fairness_stencils(m.faces, m.vertices);
        const std::size_t laplacians = f.laplacians3.size() + f.laplacians5.size() + f.laplacians6.size() +
                                       f.laplacians7.size() + f.laplacians8.size();
        CHECK(laplacians == (k <= Velquor::max_laplacian_valence ? 1u : 0u));
        CHECK(f.polylines.size() == static_cast<std::size_t>(k)); // the boundary ring
    }
}

TEST_CASE("fairness in closed form: the generic energy's value, gradient and Hessian, fixed vertices left out")
{
    // A 3 x 3 grid of quads, moved off its rest.
    Mesh mesh = quad_grid(4);
    const Velquor::FairnessStencils s = Velquor::make_fairness_stencils(mesh.faces, mesh.vertices);
    const int n = static_cast<int>(mesh.vertices.size());
    Eigen::VectorXd x = stack(mesh.vertices);
    // The vertices move after the stencils are made, so the rests still belong to the undisturbed
    // grid and the energy is not zero.
    for (Eigen::Index i = 0; i < x.size(); ++i)
        x[i] += 0.05 * std::sin(1.7 * static_cast<double>(i));
    const double w = 0.01, fairness = 2.5, normaliser = 3.0;

    Derivo::ScalarFunction<3, double, std::int64_t> func(Derivo::range(n));
    func.add_term<3>(Derivo::range(static_cast<std::int64_t>(s.polylines.size())),
                     Velquor::FairnessEnergy<3>{s.polylines, w, fairness, normaliser});
    const auto [f, g, H] = func.eval_with_hessian_proj(x, 0.0);

    const std::vector<int> fixed = {0, 5};
    const auto [reduced_of, free] = free_coordinates(n, fixed);
    Velquor::FairnessTerms terms(s, fairness, normaliser);
    Derivo::LowerPattern<3> lower(reduced_of, n);
    // The order matters: couple announces the entries the terms will write, build fixes the sparse
    // layout, and locate looks up the positions in it. add_derivatives then writes through the raw
    // value pointer, so the layout must not change after locate.
    terms.couple(lower);
    Eigen::SparseMatrix<double> lower_hessian = lower.build();
    terms.locate(lower);
    Eigen::VectorXd gradient = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(free.size()));
    const double value = terms.add_derivatives(x, w, reduced_of, gradient.data(), lower_hessian.valuePtr());

    // The value still counts the stencils at fixed vertices, as it must match the full function;
    // fixing removes entries from the gradient and Hessian, not energy.
    CHECK(value == doctest::Approx(f).epsilon(1e-12));
    CHECK(terms.value(x, w) == doctest::Approx(f).epsilon(1e-12));
    const Eigen::MatrixXd dense = Eigen::MatrixXd(H);
    const Eigen::MatrixXd lower_dense = Eigen::MatrixXd(lower_hessian);
    for (std::size_t a = 0; a < free.size(); ++a)
        CHECK(gradient[static_cast<Eigen::Index>(a)] == doctest::Approx(g[free[a]]).epsilon(1e-10));
    // The polylines' Hessian couples only the edges: it bounds the exact one from above (the
    // difference is positive semi-definite).
    const auto count = static_cast<Eigen::Index>(free.size());
    Eigen::MatrixXd exact(count, count), bound(count, count);
    for (Eigen::Index a = 0; a < count; ++a)
        for (Eigen::Index b = 0; b < count; ++b)
        {
            exact(a, b) = dense(free[static_cast<std::size_t>(a)], free[static_cast<std::size_t>(b)]);
            // The sparse matrix holds the lower triangle, so entries above the diagonal are read
            // from their mirror image.
            bound(a, b) = a >= b ? lower_dense(a, b) : lower_dense(b, a);
        }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> difference(bound - exact);
    CHECK(difference.eigenvalues().minCoeff() >= -1e-12 * exact.norm());
    CHECK((bound - exact).norm() > 1e-3 * exact.norm()); // a bound, not the exact Hessian

    // The step correction's product with the bound's excess, in the free coordinates.
    Eigen::VectorXd y(count);
    for (Eigen::Index a = 0; a < count; ++a)
        y[a] = std::cos(0.9 * static_cast<double>(a)) + 0.3;
    // Starting from 7.0 instead of 0 tells adding from overwriting: a product stored in place of
    // the sum would be off by 7.
    Eigen::VectorXd excess = Eigen::VectorXd::Constant(count, 7.0); // the product is added to it
    terms.add_hessian_excess(y, w, reduced_of, excess);
    const Eigen::VectorXd expected = (bound - exact) * y + Eigen::VectorXd::Constant(count, 7.0);
    CHECK((excess - expected).norm() <= 1e-12 * expected.norm());
}
