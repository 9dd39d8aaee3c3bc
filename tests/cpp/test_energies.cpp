/*
 * Checks the planarity and closeness energies by wrapping them in small functions and comparing
 * the results with values known by hand or from finite differences. A face is cut into windows and
 * summed by FaceEnergy, while window_sum puts four corners straight into one window; for a quad
 * the two must meet. Corners become one coordinate vector through stack, with vertex i at entries
 * 3i to 3i + 2. The last test compares determinant_of_columns with Eigen by exact equality.
 */
#include "module/Energies.hpp"

#include <Derivo/Detail/ScalarFunctionImpl.hpp>
#include <Derivo/Utils/Helpers.hpp>

#include "points.hpp"

#include <doctest/doctest.h>

#include <vector>

namespace
{
using Function = Derivo::ScalarFunction<3, double, std::int64_t>;
using V = Eigen::Vector3d;


// Planarity of the windows of one face, through the framework, in all three evaluation kinds.
struct FaceEnergy
{
    std::vector<Velquor::Window> windows;
    int n_windows;
    Function func;
    FaceEnergy(const std::vector<int>& face, int n_vertices, int n_windows_for_division)
        : windows(Velquor::make_windows({face}, n_vertices)), n_windows(n_windows_for_division),
          func(Derivo::range(n_vertices))
    {
        func.add_term<4>(Derivo::range(static_cast<std::int64_t>(windows.size())),
                         Velquor::PlanarityEnergy{windows, n_windows});
    }
};

double window_sum(const std::vector<V>& corners)
{
    Function single(Derivo::range(4));
    std::vector<Velquor::Window> one = {Velquor::Window(0, 1, 2, 3)};
    // One window over its own four vertices, with a divisor of 1, so the result is that window's
    // bare value.
    const int count = 1;
    single.add_term<4>(Derivo::range(1), Velquor::PlanarityEnergy{one, count});
    return single.eval(stack(corners));
}
} // namespace

TEST_CASE("planarity of single windows")
{
    struct Case
    {
        std::vector<V> corners;
        double sum;
    };
    // The third case is the second doubled in every coordinate; the equal 3/8 shows that lengths
    // cancel. The last two have edges of length zero, where the value must come out as 0 and not
    // as a NaN from 0 / 0.
    const std::vector<Case> cases = {
        {{V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)}, 0.0},
        {{V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 1)}, 3.0 / 8.0},
        {{V(0, 0, 0), V(2, 0, 0), V(2, 2, 0), V(0, 2, 2)}, 3.0 / 8.0},       // scale invariant
        {{V(0, 0, 0), V(0, 0, 0), V(1, 1, 0), V(0, 1, 0)}, 0.0},             // coinciding corners
        {{V(1, 2, 3), V(1, 2, 3), V(1, 2, 3), V(1, 2, 3)}, 0.0},             // one point
    };
    for (const Case& c : cases)
        CHECK(window_sum(c.corners) == doctest::Approx(c.sum).epsilon(1e-12));
}

TEST_CASE("the four windows of a quad are equal; all evaluation kinds agree and match finite differences")
{
    const std::vector<V> quad = {V(0, 0, 0), V(1.2, 0.1, 0), V(1, 1, 0.3), V(-0.1, 0.9, 0.2)};
    // Dividing by the 4 windows turns their sum into a mean, which equals the single window's
    // value just because the four are equal.
    FaceEnergy energy({0, 1, 2, 3}, 4, 4);
    const Eigen::VectorXd x = stack(quad);
    CHECK(energy.func.eval(x) == doctest::Approx(window_sum(quad)).epsilon(1e-12));

    const auto [f, g, H] = energy.func.eval_with_hessian_proj(x, -1.0); // mirroring keeps the curvature scale
    CHECK(f == doctest::Approx(energy.func.eval(x)).epsilon(1e-14));
    const double h = 1e-6;
    for (int i = 0; i < 12; ++i)
    {
        Eigen::VectorXd xp = x, xm = x;
        xp[i] += h;
        xm[i] -= h;
        CHECK(g[i] == doctest::Approx((energy.func.eval(xp) - energy.func.eval(xm)) / (2 * h)).epsilon(1e-5));
    }
    // A pentagon's windows differ: their closing edge is a diagonal.
    const std::vector<V> pentagon = {V(0, 0, 0), V(1, 0, 0), V(1.5, 1, 0.2), V(0.5, 1.5, 0), V(-0.5, 1, 0.1)};
    FaceEnergy five({0, 1, 2, 3, 4}, 5, 1);
    CHECK(five.func.eval(stack(pentagon)) > 0.0);
}

TEST_CASE("closeness: zero at the input, w * delta^2 / n after a move, nothing at w = 0")
{
    const std::vector<V> vertices = {V(1, 2, 3), V(4, 5, 6)};
    const double scale = 0.5;
    double w = 2.0;
    const int n = 2;
    Function func(Derivo::range(2));
    func.add_term<1>(Derivo::range(2), Velquor::ClosenessEnergy{scale, vertices, w, n});
    Eigen::VectorXd x = stack(vertices) * scale;
    CHECK(func.eval(x) == 0.0);
    // Entry 4 is y of vertex 1 (3 * 1 + 1). The move of 0.25 gives the value 2 * 0.0625 / 2 =
    // 0.0625, the gradient 2 * w * delta / n = 0.5 and the second derivative 2 * w / n = 2.
    x[4] += 0.25;
    CHECK(func.eval(x) == doctest::Approx(2.0 * 0.0625 / 2));
    const auto [f, g, H] = func.eval_with_hessian_proj(x, 1e-9);
    CHECK(f == doctest::Approx(0.0625));
    CHECK(g[4] == doctest::Approx(2.0 * 2 * 0.25 / 2));
    CHECK(H.coeff(4, 4) == doctest::Approx(2.0));

    w = 0.0; // the energy reads the weight by reference
    // eps is 0 here, since clamping to 1e-9 would lift the eigenvalues of the zero Hessian and
    // fail the isZero check.
    const auto [f0, g0, H0] = func.eval_with_hessian_proj(x, 0.0);
    CHECK(f0 == 0.0);
    CHECK(g0.isZero());
    CHECK(Eigen::MatrixXd(H0).isZero());
}

TEST_CASE("the window determinant is Eigen's 3x3 determinant, bit for bit, in every number type")
{
    using S = Derivo::Scalar<9, double, 1>;
    std::srand(11);
    for (int trial = 0; trial < 20; ++trial)
    {
        const Eigen::Matrix3d M = Eigen::Matrix3d::Random();
        CHECK(Velquor::determinant_of_columns<double>(M.col(0), M.col(1), M.col(2)) == M.determinant());

        Eigen::Matrix<S, 3, 3> A;
        // Entry (r, c) becomes variable 3c + r, so the nine entries are independent of one
        // another: (1, 2) is variable 7.
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                A(r, c) = S(M(r, c), 3 * c + r);
        const S direct = Velquor::determinant_of_columns<S>(A.col(0), A.col(1), A.col(2));
        const S eigen = A.determinant();
        CHECK(direct.value == eigen.value);
        CHECK((direct.gradient.array() == eigen.gradient.array()).all());
        CHECK((direct.hessian.array() == eigen.hessian.array()).all());
    }
}
