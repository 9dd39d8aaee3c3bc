/*
 * Tests Derivo::Scalar, a number that carries its gradient and, if flagged, its Hessian through
 * arithmetic. Rules with known results are compared exactly, entry by entry, and Eigen operations
 * are compared with the same formula written out on scalars. Larger compositions are templates
 * evaluated three times, on doubles, on first-order and on second-order scalars;
 * check_against_doubles then compares the derivatives with finite differences of the double
 * version. activate turns a point into independent variables, which has to happen before any
 * derivative can flow.
 */
#include "capture.hpp"

#include <Derivo/Scalar.hpp>

#include <Eigen/Dense>
#include <doctest/doctest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

using S12 = Derivo::Scalar<12, double, 1, 0, 0, 12, 12>;
using F12 = Derivo::Scalar<12, double, 0, 0, 0, 12, 12>;
using S3 = Derivo::Scalar<3, double, 1, 0, 0, 3, 3>;
using F3 = Derivo::Scalar<3, double, 0, 0, 0, 3, 3>;

template <typename T, int n>
using Vec = Eigen::Matrix<T, n, 1>;

// x as active variables 0 .. n-1.
template <typename S, int n>
Vec<S, n> activate(const Vec<double, n>& x)
{
    // Entry i gets the unit gradient e_i, so derivatives of whatever is computed from the result
    // are taken with respect to x. S needs at least n variables, as its constructor rejects an
    // index beyond them.
    Vec<S, n> result;
    for (int i = 0; i < n; ++i)
        result(i) = S(x(i), i);
    return result;
}

// Eigen's maxCoeff requires at least one coefficient, hence the separate answer for an empty
// matrix.
double max_abs(const Eigen::MatrixXd& m) { return m.size() == 0 ? 0.0 : m.cwiseAbs().maxCoeff(); }

// D * D on doubles, square(D) on scalars, as the energies write it.
double squared(double d) { return d * d; }
// For a double argument overload resolution prefers the plain function above to this template, so
// one call in an energy serves both kinds of number.
template <typename S>
S squared(const S& d)
{
    return square(d);
}

// Sum of 0.25 * D_i^2 over the triple products D_i of three consecutive normalised edges of the
// closed polygon x(0..2), x(3..5), x(6..8), x(9..11): zero exactly for four coplanar points.
template <typename T>
T planarity_like(const Vec<T, 12>& x)
{
    std::array<Vec<T, 3>, 4> edges;
    // Edge i runs from corner i to the next one, and the modulo closes the polygon: edge 3 goes
    // from x(9..11) back to x(0..2).
    for (int i = 0; i < 4; ++i)
        edges[i] = (x.template segment<3>(3 * ((i + 1) % 4)) - x.template segment<3>(3 * i)).normalized();
    T sum(0.0);
    for (int i = 0; i < 4; ++i)
    {
        Eigen::Matrix<T, 3, 3> m;
        // The three unit edges become columns, so the determinant is the signed volume they span
        // and vanishes when they lie in one plane. The indices wrap around: i = 3 takes edges 3, 0
        // and 1.
        m << edges[i], edges[(i + 1) % 4], edges[(i + 2) % 4];
        sum += 0.25 * squared(m.determinant());
    }
    return sum;
}

// Products, quotients, sqrt and every mixed operation with doubles.
template <typename T>
T rational_mix(const Vec<T, 3>& x)
{
    using std::sqrt;
    const T a = (x(0) * x(1) - 2.0) / (x(2) * x(2) + 1.5);
    // The using-declaration provides sqrt for doubles; for scalars argument-dependent lookup finds
    // Derivo's. The added 0.5 keeps the argument away from zero, where the derivative of sqrt is
    // infinite.
    const T b = sqrt(x(0) * x(0) + x(1) * x(1) + 0.5) * x(2) / 3.0;
    // x(1) is the one divisor here that can reach zero, so callers have to pick points where it
    // does not.
    return a + b - (1.0 - x(1)) + 2.0 * x(0) * -x(2) + (0.5 + x(0)) / x(1);
}

// Weighted squared distance of x from t * p, like a closeness energy.
template <typename T>
T closeness_like(const Vec<T, 3>& x)
{
    const Eigen::Vector3d p(0.3, -1.2, 2.5);
    // The derivatives are easy to check by hand: the gradient is 0.7 * (x - 0.7 * p) and the
    // Hessian is 0.7 times the identity.
    return (x - 0.7 * p).squaredNorm() * 0.35;
}

// Central differences of a double function.
template <int n, typename F>
Vec<double, n> fd_gradient(const F& f, const Vec<double, n>& x, double h)
{
    Vec<double, n> g;
    for (int i = 0; i < n; ++i)
    {
        Vec<double, n> plus = x, minus = x;
        plus(i) += h;
        minus(i) -= h;
        // Taking the difference on both sides cancels the second-order error term: for f = x^2 it
        // is 4 * x * h / (2 * h) = 2 * x, exact apart from rounding.
        g(i) = (f(plus) - f(minus)) / (2 * h);
    }
    return g;
}

template <int n, typename F>
Eigen::Matrix<double, n, n> fd_hessian(const F& f, const Vec<double, n>& x, double h)
{
    Eigen::Matrix<double, n, n> hess;
    for (int m = 0; m < n; ++m)
        for (int c = 0; c < n; ++c)
        {
            auto at = [&](double dm, double dc)
            {
                // Both shifts are added, so on the diagonal (m == c) they combine: at(h, h) lies
                // at +2h and at(h, -h) back at x. The formula below then becomes (f(x + 2h) - 2
                // f(x) + f(x - 2h)) / (4 h^2), the usual second difference with step 2h.
                Vec<double, n> y = x;
                y(m) += dm;
                y(c) += dc;
                return f(y);
            };
            hess(m, c) = (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h);
        }
    return hess;
}

// Checks first- and second-order evaluations of `f` at `x` against its double evaluation and
// against finite differences of it.
template <int n, typename First, typename Second, typename Passive>
void check_against_doubles(const Passive& f_double, const First& f_first, const Second& f_second,
                           const Vec<double, n>& x)
{
    const double value = f_double(x);
    const auto first = f_first(x);
    const auto second = f_second(x);

    // Dropping the Hessian must not alter the arithmetic of value and gradient, so these two have
    // to agree in every bit.
    CHECK(first.value == second.value);
    CHECK(first.gradient == second.gradient);
    // The double version may round differently. doctest multiplies epsilon by one plus the larger
    // magnitude, so the check also works for values near zero.
    CHECK(second.value == doctest::Approx(value).epsilon(1e-13));

    const Vec<double, n> fd_g = fd_gradient<n>(f_double, x, 1e-6);
    // The tolerance is relative for large derivatives and absolute for small ones: with a largest
    // entry of 200 it is 2e-4, with 0.01 it stays at 1e-6.
    const double g_scale = std::max(1.0, max_abs(second.gradient));
    CHECK(max_abs(second.gradient - fd_g) <= 1e-6 * g_scale);

    // Second differences divide rounding errors by h^2, so the step is larger than for the
    // gradient: 1e-16 / 1e-8 leaves about 1e-8, well within the tolerance, whereas a step of 1e-6
    // would leave about 1e-4.
    const Eigen::Matrix<double, n, n> fd_h = fd_hessian<n>(f_double, x, 1e-4);
    const double h_scale = std::max(1.0, max_abs(second.hessian));
    CHECK(max_abs(second.hessian - fd_h) <= 1e-5 * h_scale);
    // Symmetry is held to rounding level, far tighter than the comparison with finite differences
    // could show.
    CHECK(max_abs(second.hessian - second.hessian.transpose()) <= 1e-14 * h_scale);
}

// One index for the constructor S(value, index) and the error text expected from it. S does not
// appear in the fields; it ties a list of cases to the instance being tested.
template <typename S>
struct ActiveCtorCase
{
    std::int64_t index;
    std::string thrown; // empty: construction succeeds
};

// Builds S(2.5, index) for each case and checks either the finished variable and silence on the
// output, or both the exception text and the printed line. The argument function is the qualified
// name expected in that line.
template <typename S>
void check_active_ctor(const std::vector<ActiveCtorCase<S>>& cases, const std::string& function)
{
    for (const auto& c : cases)
    {
        CAPTURE(c.index);
        // Created anew for each case and before the construction, so the text examined below
        // belongs to this case.
        CaptureCout out;
        if (c.thrown.empty())
        {
            const S x(2.5, c.index);
            CHECK(x.value == 2.5);
            // The derivative of a variable with respect to itself is 1 and with respect to the
            // others 0; its second derivatives vanish.
            CHECK(x.gradient == S::GradType::Unit(c.index));
            if constexpr (S::with_hessian)
                CHECK(x.hessian == S::HessType::Zero());
            CHECK(out.text().empty());
        }
        else
        {
            CHECK(thrown_message([&] { S x(2.5, c.index); }) == c.thrown);
            const std::string line = out.text();
            // rfind with start position 0 can match only at the beginning, so this is a prefix
            // test. The escape sequences switch the terminal to red and back.
            CHECK(line.rfind("\033[31m" + c.thrown + "\033[0m (in function " + function + ":", 0) == 0);
            // Only the end of the path is compared, because its beginning depends on where the
            // headers are installed.
            CHECK(line.find("Derivo/Scalar.hpp)\n") != std::string::npos);
        }
    }
}

} // namespace

TEST_CASE("the four instances: fields, flags and fixed-size storage")
{
    CHECK(S12::with_hessian);
    CHECK(!F12::with_hessian);
    CHECK(S3::with_hessian);
    CHECK(!F3::with_hessian);
    CHECK(std::is_same_v<S12::GradType, Eigen::Matrix<double, 12, 1>>);
    CHECK(std::is_same_v<S12::HessType, Eigen::Matrix<double, 12, 12>>);
    CHECK(std::is_same_v<F3::PassiveType, double>);
    // The default template arguments have to give the second-order double instance.
    CHECK(std::is_same_v<Derivo::Scalar<3>, S3>);
    // Everything inside the object: value, gradient and (only when flagged) the Hessian.
    CHECK(sizeof(S12) >= sizeof(double) * (1 + 12 + 144));
    // Value, gradient and Hessian need 1 + 12 + 144 = 157 doubles, or 1256 bytes. Staying below
    // that shows that the first-order type reserves no room for a full Hessian; value and gradient
    // alone take 104.
    CHECK(sizeof(F12) < sizeof(double) * (1 + 12 + 144));
    CHECK(sizeof(F3) < sizeof(double) * (1 + 3 + 9));
}

TEST_CASE("construction: default, constant and active variables")
{
    const S3 zero;
    CHECK(zero.value == 0);
    CHECK(zero.gradient.isZero(0));
    CHECK(zero.hessian.isZero(0));
    const F12 constant(-1.5);
    CHECK(constant.value == -1.5);
    CHECK(constant.gradient.isZero(0));
    // Eigen leaves fixed-size vectors of doubles uninitialised, but here each entry runs Scalar's
    // default constructor and so starts at zero.
    const Vec<S12, 3> default_vector;
    for (int i = 0; i < 3; ++i)
        CHECK((default_vector(i).value == 0 && default_vector(i).gradient.isZero(0) && default_vector(i).hessian.isZero(0)));
}

TEST_CASE("the active constructor checks 0 <= index first, then index < k")
{
    // The smallest and largest valid index sit next to the first invalid one on either side. -1
    // also satisfies index < 12, so its message shows that the lower limit is tested.
    check_active_ctor<S12>({{0, ""},
                            {11, ""},
                            {12, "[ERROR] Assertion failed: 12 < 12"},
                            {-1, "[ERROR] Assertion failed: -1 >= 0"}},
                           "Derivo::Scalar<12, double, 1, 0, 0, 12, 12>::Scalar");
    check_active_ctor<F12>({{12, "[ERROR] Assertion failed: 12 < 12"}, {-1, "[ERROR] Assertion failed: -1 >= 0"}},
                           "Derivo::Scalar<12, double, 0, 0, 0, 12, 12>::Scalar");
    check_active_ctor<S3>({{2, ""},
                           {3, "[ERROR] Assertion failed: 3 < 3"},
                           {-1, "[ERROR] Assertion failed: -1 >= 0"},
                           {-7, "[ERROR] Assertion failed: -7 >= 0"}},
                          "Derivo::Scalar<3, double, 1, 0, 0, 3, 3>::Scalar");
    check_active_ctor<F3>({{1, ""}, {3, "[ERROR] Assertion failed: 3 < 3"}, {-1, "[ERROR] Assertion failed: -1 >= 0"}},
                          "Derivo::Scalar<3, double, 0, 0, 0, 3, 3>::Scalar");
}

TEST_CASE("closed-form rules: product, square, sqrt and quotient")
{
    // compute is stored as a function and runs in the loop, after the case name is captured, so a
    // failure inside it is reported with that name.
    struct Case
    {
        std::string name;
        std::function<S3()> compute;
        double value;
        Eigen::Vector3d gradient;
        std::vector<std::array<double, 3>> hessian; // (row, col, value); all other entries 0
    };
    // The inputs give results that binary floating point holds exactly, which permits == below.
    // For x / y at (1, 2): value 1/2, gradient (1/y, -x/y^2) = (0.5, -0.25), mixed second
    // derivative -1/y^2 = -0.25 and 2x/y^3 = 0.25. For sqrt at 4 the second derivative is -1 / (4
    // * 8) = -1/32.
    const S3 x3(3.0, 1), x4(4.0, 2), x(1.0, 0), y(2.0, 1);
    const std::vector<Case> cases = {
        {"x * x", [&] { return x3 * x3; }, 9, {0, 6, 0}, {{1, 1, 2}}},
        {"square(x)", [&] { return square(x3); }, 9, {0, 6, 0}, {{1, 1, 2}}},
        {"sqrt(x)", [&] { return sqrt(x4); }, 2, {0, 0, 0.25}, {{2, 2, -1.0 / 32}}},
        {"x / y", [&] { return x / y; }, 0.5, {0.5, -0.25, 0}, {{0, 1, -0.25}, {1, 0, -0.25}, {1, 1, 0.25}}},
    };
    for (const auto& c : cases)
    {
        CAPTURE(c.name);
        const S3 r = c.compute();
        Eigen::Matrix3d hessian = Eigen::Matrix3d::Zero();
        // Row and column are stored as doubles beside the value, hence the casts. Both halves of a
        // symmetric pair have to be listed.
        for (const auto& e : c.hessian)
            hessian(int(e[0]), int(e[1])) = e[2];
        CHECK(r.value == c.value);
        CHECK(r.gradient == c.gradient);
        CHECK(r.hessian == hessian);
    }
}

TEST_CASE("the tutorial example of the header")
{
    const Vec<S3, 3> x(S3(2.0, 0), S3(3.0, 1), S3(4.0, 2));
    const S3 y = x(0) * x(1) / sqrt(x(2));
    // At (2, 3, 4) the value is 6 / 2 = 3. The last gradient entry is -3 / (2 * 4) = -0.375 and
    // the last Hessian entry 0.75 * 6 / 32 = 0.140625.
    CHECK(y.value == 3);
    CHECK(y.gradient.isApprox(Eigen::Vector3d(1.5, 1, -0.375)));
    CHECK(y.hessian(0, 1) == doctest::Approx(0.5));
    CHECK(y.hessian(2, 2) == doctest::Approx(0.140625));
}

TEST_CASE("mixed operations with doubles")
{
    // A scalar with non-trivial gradient and Hessian; t chosen so that g / t and g * (1 / t) differ.
    const S3 u(0.7, 0), v(-1.3, 1);
    const S3 a = u * v + u * u * 1.1;
    const double t = 3.0;
    // Confirms that the inputs can tell the two forms apart; otherwise the exact check of a / t
    // below would also pass for multiplication by the reciprocal.
    CHECK((a.gradient / t).cwiseNotEqual(a.gradient * (1 / t)).any());

    using Entry = std::function<double(double)>;
    // The operations are linear in a, so one function describes what happens to the gradient and
    // the Hessian alike: a constant that is added drops out, a factor or sign carries over.
    struct Case
    {
        std::string name;
        S3 result;
        Entry value, derivative; // applied to a's value and to every derivative entry
    };
    const Entry same = [](double e) { return e; };
    const Entry negated = [](double e) { return -e; };
    const std::vector<Case> cases = {
        {"a - t", a - t, [&](double e) { return e - t; }, same},
        {"a + t", a + t, [&](double e) { return e + t; }, same},
        {"t + a", t + a, [&](double e) { return t + e; }, same},
        {"t - a", t - a, [&](double e) { return t - e; }, negated},
        {"-a", -a, negated, negated},
        {"t * a", t * a, [&](double e) { return t * e; }, [&](double e) { return t * e; }},
        {"a * t", a * t, [&](double e) { return t * e; }, [&](double e) { return t * e; }},
        {"a / t", a / t, [&](double e) { return e / t; }, [&](double e) { return e / t; }},
    };
    for (const auto& c : cases)
    {
        CAPTURE(c.name);
        CHECK(c.result.value == c.value(a.value));
        CHECK(c.result.gradient == a.gradient.unaryExpr(c.derivative));
        CHECK(c.result.hessian == a.hessian.unaryExpr(c.derivative));
    }

    // += changes its left operand, so it works on a copy and a stays available as the reference.
    S3 sum = a;
    sum += u;
    CHECK(sum.value == a.value + u.value);
    CHECK(sum.gradient == a.gradient + u.gradient);
    CHECK(sum.hessian == a.hessian + u.hessian);
}

TEST_CASE("> compares values only")
{
    const S3 x(1.0, 0);
    // Equal values with different gradients are not greater in either direction, as the next line
    // confirms with a constant.
    CHECK(!(x > 1.0));
    CHECK(!(S3(1.0) > x));
    CHECK(x > 0.5);
    CHECK(!(F12(0.5) > F12(1.0, 4)));
    CHECK(F12(2.0, 4) > F12(1.0, 4));
}

TEST_CASE("Eigen operations on vectors and matrices of scalars")
{
    const Eigen::Vector3d p(0.5, -2.0, 1.25), q(1.0, 0.25, -0.75), r(-0.5, 1.5, 2.0);
    const Vec<S3, 3> x = activate<S3, 3>(p);

    SUBCASE("squaredNorm is the left-to-right sum of x_j * x_j")
    {
        const S3 n = x.squaredNorm();
        // The brackets fix the order of summation, as the comparison is exact and another order
        // could round differently.
        const S3 expected = (x(0) * x(0) + x(1) * x(1)) + x(2) * x(2);
        CHECK(n.value == expected.value);
        CHECK(n.gradient == expected.gradient);
        CHECK(n.hessian == expected.hessian);
        CHECK(activate<F3, 3>(p).squaredNorm().value == expected.value);
    }

    SUBCASE("vector minus a double times a double vector changes only values")
    {
        const Vec<S3, 3> d = x - 0.5 * q;
        for (int j = 0; j < 3; ++j)
        {
            // A constant shift has zero derivative, so the gradients have to come through bit for
            // bit.
            CHECK(d(j).value == p(j) - 0.5 * q(j));
            CHECK(d(j).gradient == x(j).gradient);
        }
    }

    SUBCASE("normalized divides by sqrt of the squared norm")
    {
        const Vec<S3, 3> n = x.normalized();
        // The length depends on all three variables, so each quotient x(j) / length has a full
        // gradient, not just entry j.
        const S3 length = sqrt(x.squaredNorm());
        for (int j = 0; j < 3; ++j)
        {
            const S3 expected = x(j) / length;
            CHECK(n(j).value == expected.value);
            CHECK(n(j).gradient == expected.gradient);
            CHECK(n(j).hessian == expected.hessian);
        }
    }

    SUBCASE("normalising a zero vector returns it unchanged, derivatives included")
    {
        const Vec<S3, 3> zero = activate<S3, 3>(Eigen::Vector3d::Zero());
        const Vec<S3, 3> n = zero.normalized();
        // Variables 4 to 6 instead of 0 to 2, so that the unit gradients are checked at an offset
        // from the vector position. Eigen divides only if the squared norm is greater than zero, a
        // test on values alone; dividing here would give 0 / 0.
        const Vec<F12, 3> zero_first(F12(0.0, 4), F12(0.0, 5), F12(0.0, 6));
        const Vec<F12, 3> n_first = zero_first.normalized();
        for (int j = 0; j < 3; ++j)
        {
            CHECK(n(j).value == 0);
            CHECK(n(j).gradient == Eigen::Vector3d::Unit(j));
            CHECK(n(j).hessian == Eigen::Matrix3d::Zero());
            CHECK(n_first(j).value == 0);
            CHECK(n_first(j).gradient == F12::GradType::Unit(4 + j));
        }
        CHECK(Eigen::Vector3d::Zero().normalized() == Eigen::Vector3d::Zero());
    }

    SUBCASE("a 3x3 matrix from three columns and its determinant")
    {
        // The factor 2 is a constant Scalar, so this multiplies two scalars, while 1.0 * r stays a
        // double vector until it is subtracted.
        const Vec<S3, 3> b = x - 0.5 * q, c = x * S3(2.0) - 1.0 * r;
        Eigen::Matrix<S3, 3, 3> m;
        // Eigen's comma initialiser puts the three column vectors side by side, which the loop
        // confirms.
        m << x, b, c;
        for (int j = 0; j < 3; ++j)
            CHECK((m(j, 0).value == x(j).value && m(j, 1).value == b(j).value && m(j, 2).value == c(j).value));
        const S3 det = m.determinant();
        // Cofactor expansion along the first row. An expansion along another row is equal in exact
        // arithmetic but could fail the bitwise comparison.
        const S3 expected = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                            m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                            m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
        CHECK(det.value == expected.value);
        CHECK(det.gradient == expected.gradient);
        CHECK(det.hessian == expected.hessian);

        Eigen::Matrix3d md;
        md << p, q, r;
        const double expected_d = md(0, 0) * (md(1, 1) * md(2, 2) - md(1, 2) * md(2, 1)) -
                                  md(0, 1) * (md(1, 0) * md(2, 2) - md(1, 2) * md(2, 0)) +
                                  md(0, 2) * (md(1, 0) * md(2, 1) - md(1, 1) * md(2, 0));
        CHECK(md.determinant() == expected_d);
    }
}

TEST_CASE("division by zero and sqrt of zero or negative values propagate, unchecked")
{
    // Captures the output so that the last check can show that these operations print no assertion
    // message.
    CaptureCout out;
    const S3 x(0.0, 0), y(-1.0, 1);
    // The derivative 1 / (2 * sqrt(0)) is infinite. Below, the root of -1 is NaN and passes that
    // on to its derivatives, and 1 / 0 spoils the gradient of the quotient.
    CHECK(std::isinf(sqrt(x).gradient(0)));
    CHECK(std::isnan(sqrt(y).value));
    CHECK(std::isnan(sqrt(y).hessian(1, 1)));
    CHECK(!(S3(1.0, 2) / x).gradient.allFinite());
    CHECK(out.text().empty());
}

TEST_CASE("random compositions match finite differences of the double evaluation")
{
    // A fixed seed repeats the same points from run to run, so a failing trial can be reproduced.
    std::mt19937 generator(20240611);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);

    SUBCASE("planarity-like sum of squared triple products of normalised edges, 12 variables")
    {
        for (int trial = 0; trial < 5; ++trial)
        {
            Vec<double, 12> x;
            for (int i = 0; i < 12; ++i)
                x(i) = uniform(generator);
            CAPTURE(trial);
            // The three functions share one template and differ only in the number type, so a
            // mismatch points to the scalar rules and not to the formula.
            check_against_doubles<12>([](const Vec<double, 12>& y) { return planarity_like<double>(y); },
                                      [](const Vec<double, 12>& y) { return planarity_like(activate<F12, 12>(y)); },
                                      [](const Vec<double, 12>& y) { return planarity_like(activate<S12, 12>(y)); }, x);
        }
        // Four coplanar points: zero energy, zero gradient.
        Vec<double, 12> square_window;
        // Corners of the unit square in the plane z = 0. Each determinant then has a zero row, so
        // the value is exactly 0, and the gradient 0.5 * D * dD vanishes along with D.
        square_window << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
        const S12 flat = planarity_like(activate<S12, 12>(square_window));
        CHECK(flat.value == 0);
        CHECK(flat.gradient.isZero(1e-15));
    }

    SUBCASE("products, quotients, sqrt and mixed double operations, 3 variables")
    {
        for (int trial = 0; trial < 5; ++trial)
        {
            // Adding 2 moves the first two coordinates into the range from 1 to 3, which keeps the
            // divisor x(1) of rational_mix away from zero.
            const Eigen::Vector3d x(uniform(generator) + 2.0, uniform(generator) + 2.0, uniform(generator));
            CAPTURE(trial);
            check_against_doubles<3>([](const Eigen::Vector3d& y) { return rational_mix<double>(y); },
                                     [](const Eigen::Vector3d& y) { return rational_mix(activate<F3, 3>(y)); },
                                     [](const Eigen::Vector3d& y) { return rational_mix(activate<S3, 3>(y)); }, x);
            check_against_doubles<3>([](const Eigen::Vector3d& y) { return closeness_like<double>(y); },
                                     [](const Eigen::Vector3d& y) { return closeness_like(activate<F3, 3>(y)); },
                                     [](const Eigen::Vector3d& y) { return closeness_like(activate<S3, 3>(y)); }, x);
        }
    }
}
