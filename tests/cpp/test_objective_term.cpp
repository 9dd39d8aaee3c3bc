/*
 * Checks a scalar objective term that loops over elements, evaluates a small energy per element
 * and adds value, gradient and Hessian triplets to sums the caller owns. Most cases build a term
 * from a handle list and an energy callable, pass a fixed-seed point through the eval methods and
 * inspect what arrived in the sums. The derivative methods add to what is already there, so a
 * fresh Sums is needed wherever totals are compared. Failure cases throw, and the tests read both
 * the exception text and the printed output.
 */
#include "capture.hpp"

#include <Derivo/Detail/ScalarObjectiveTerm.hpp>
#include <Derivo/Utils/Helpers.hpp>

#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Term4 = Derivo::ScalarObjectiveTerm<3, 4, double, std::int64_t, std::int64_t>;
using Term1 = Derivo::ScalarObjectiveTerm<3, 1, double, std::int64_t, std::int64_t>;
using Triplets = std::vector<Eigen::Triplet<double, int>>;

// A non-convex energy over the handles (h, h+1, h+2[, h+3]) of element h: squared lengths of a
// chain minus one, squared, plus a product term so the Hessian has off-diagonal blocks.
struct ChainEnergy
{
    // How many handles the energy requests. Below 4 a Term4 uses just part of its local variables,
    // which shrinks the element's Hessian block.
    int distinct = 4;
    template <typename E>
    typename E::Value operator()(E& element) const
    {
        using T = typename E::Value;
        T sum(0.0);
        auto previous = element.variables(element.handle);
        for (int i = 1; i < distinct; ++i)
        {
            const auto next = element.variables(element.handle + i);
            const T l = (next - previous).squaredNorm() - 1.0;
            // The product couples the first coordinate of one handle with the second of the next,
            // and its sign can vary, so the Hessian may be indefinite.
            sum += l * l + previous[0] * next[1];
            previous = next;
        }
        return sum;
    }
};

// Eigen's Random draws from std::rand, so seeding first makes the point repeatable. Entries lie in
// [-1, 1].
Eigen::VectorXd random_x(int n, unsigned seed = 1)
{
    std::srand(seed);
    return Eigen::VectorXd::Random(n);
}

// Accumulators for the _add methods. The gradient must start at zero with the term's full size,
// since results are added into it.
struct Sums
{
    double f = 0.0;
    Eigen::VectorXd g;
    Triplets triplets;
    explicit Sums(Eigen::Index n) : g(Eigen::VectorXd::Zero(n)) {}
};
} // namespace

TEST_CASE("a term's gradient and Hessian triplets match finite differences of its value")
{
    const Eigen::VectorXd x = random_x(18);
    const Term4 term(18, std::vector<std::int64_t>{0, 1, 2}, ChainEnergy{});
    Sums s(18);
    // Projection is off here because a projected Hessian would no longer match the differences of
    // the gradient.
    term.eval_with_derivatives_add(x, s.f, s.g, s.triplets, false, 0.0);
    Eigen::SparseMatrix<double> H(18, 18);
    // setFromTriplets sums entries with equal row and column, which merges the blocks of elements
    // sharing handles. Elements 0 and 1, for instance, both touch handles 1 to 3.
    H.setFromTriplets(s.triplets.begin(), s.triplets.end());
    CHECK(s.f == doctest::Approx(term.eval(x)));

    Sums first(18);
    term.eval_with_gradient_add(x, first.f, first.g);
    CHECK(first.f == doctest::Approx(s.f));
    CHECK((first.g - s.g).norm() < 1e-12);

    const double h = 1e-5;
    for (int i = 0; i < 18; ++i)
    {
        Eigen::VectorXd xp = x, xm = x;
        xp[i] += h;
        xm[i] -= h;
        CHECK(s.g[i] == doctest::Approx((term.eval(xp) - term.eval(xm)) / (2 * h)).epsilon(1e-6));
        Sums gp(18), gm(18);
        term.eval_with_gradient_add(xp, gp.f, gp.g);
        term.eval_with_gradient_add(xm, gm.f, gm.g);
        // Differencing the analytic gradient, instead of the value twice, keeps rounding error low
        // enough for the 1e-6 tolerance.
        const Eigen::VectorXd column = (gp.g - gm.g) / (2 * h);
        CHECK((Eigen::VectorXd(H.col(i)) - column).norm() < 1e-6 * (1.0 + column.norm()));
    }
}

TEST_CASE("each element adds k*k triplets for the k local variables it requested")
{
    const Eigen::VectorXd x = random_x(15);
    struct Case
    {
        int distinct;
        std::size_t triplets;
    };
    // With three coordinates per handle, 4 handles give k = 12 and 144 triplets, 3 give 81 and 1
    // gives 9. In the last case the chain loop does not run, yet the requested handle still yields
    // its block of zeros.
    for (const Case c : {Case{4, 144}, Case{3, 81}, Case{1, 9}})
    {
        const Term4 term(15, std::vector<std::int64_t>{1}, ChainEnergy{c.distinct});
        Sums s(15);
        term.eval_with_derivatives_add(x, s.f, s.g, s.triplets, true, 1e-9);
        CHECK(s.triplets.size() == c.triplets);
    }
    const Term1 closeness(15, std::vector<std::int64_t>{0, 4},
                          [](auto& e) { return e.variables(e.handle).squaredNorm(); });
    Sums s(15);
    closeness.eval_with_derivatives_add(x, s.f, s.g, s.triplets, true, 1e-9);
    CHECK(s.triplets.size() == 18);
    // The first element fills triplets 0 to 8, so triplet 9 opens the block of handle 4, whose
    // first variable is 3 * 4 = 12.
    CHECK(s.triplets[9].row() == 12);
}

TEST_CASE("a term without elements is zero and adds nothing")
{
    const Term4 term(6, std::vector<std::int64_t>{}, ChainEnergy{});
    const Eigen::VectorXd x = random_x(6);
    Sums s(6);
    CHECK(term.eval(x) == 0.0);
    term.eval_with_gradient_add(x, s.f, s.g);
    term.eval_with_derivatives_add(x, s.f, s.g, s.triplets, true, 1e-9);
    CHECK(s.f == 0.0);
    CHECK(s.g.isZero());
    CHECK(s.triplets.empty());
    CHECK(term.element_count() == 0);
}

TEST_CASE("wrong vector sizes fail before any element is evaluated")
{
    int evaluations = 0;
    const Term1 term(6, std::vector<std::int64_t>{0, 1}, [&](auto& e) {
        ++evaluations;
        return e.variables(e.handle)[0];
    });
    CaptureCout out;
    const Eigen::VectorXd x5 = random_x(5), x6 = random_x(6);
    Sums s6(6), s5(5);
    CHECK(thrown_message([&] { term.eval(x5); }) == "[ERROR] Assertion failed: 5 == 6");
    // Here the point has the right size and the gradient is too short, so the output vector has to
    // be checked as well.
    CHECK(thrown_message([&] { term.eval_with_gradient_add(x6, s5.f, s5.g); }) ==
          "[ERROR] Assertion failed: 5 == 6");
    CHECK(thrown_message([&] { term.eval_with_derivatives_add(x5, s6.f, s6.g, s6.triplets, true, 0.0); }) ==
          "[ERROR] Assertion failed: 5 == 6");
    CHECK(evaluations == 0);
}

TEST_CASE("the first failing element stops the loop, prints once and leaves the sums untouched")
{
    std::vector<std::int64_t> evaluated;
    // Handles 0 to 9 are evaluated in order and handle 5 turns NaN, so the recorded handles must
    // be exactly 0 to 5.
    const Term1 term(30, Derivo::range(10), [&](auto& e) {
        evaluated.push_back(e.handle);
        const double factor = e.handle == 5 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
        return factor * e.variables(e.handle)[0];
    });
    const Eigen::VectorXd x = random_x(30);
    for (const bool second_order : {false, true})
    {
        evaluated.clear();
        Sums s(30);
        // Non-zero starting sums tell "left untouched" apart from "reset to zero", and show that
        // elements 0 to 4 were not added before the failure.
        s.f = 1.5;
        s.g.setConstant(2.0);
        s.triplets.emplace_back(0, 0, 3.0);
        CaptureCout out;
        const std::string message = thrown_message([&] {
            if (second_order)
                term.eval_with_derivatives_add(x, s.f, s.g, s.triplets, true, 1e-9);
            else
                term.eval_with_gradient_add(x, s.f, s.g);
        });
        CHECK(message.rfind("[ERROR] Assertion failed: Not finite ", 0) == 0);
        CHECK(evaluated == Derivo::range(6));
        CHECK(s.f == 1.5);
        CHECK((s.g.array() == 2.0).all());
        CHECK(s.triplets.size() == 1);
        std::size_t lines = 0, at = 0;
        // Stepping one past the match makes the next search find a later tag instead of the same
        // one again.
        while ((at = out.text().find("[ERROR]", at)) != std::string::npos)
            ++lines, ++at;
        CHECK(lines == 1);
    }
}

TEST_CASE("an infinite value passes, an infinite gradient does not")
{
    const double inf = std::numeric_limits<double>::infinity();
    const Eigen::VectorXd x = random_x(3);
    // Multiplying by 0.0 makes the gradient zero while the added constant makes the value
    // infinite.
    const Term1 infinite_value(3, std::vector<std::int64_t>{0},
                               [&](auto& e) { return e.variables(0)[0] * 0.0 + inf; });
    Sums s(3);
    infinite_value.eval_with_gradient_add(x, s.f, s.g);
    CHECK(s.f == inf);

    // The inner slope 1e308 is still finite. The factor 10 overflows it to infinity in coordinate
    // 1, while the other two slopes stay 0.
    const Term1 infinite_slope(3, std::vector<std::int64_t>{0}, [&](auto& e) { return 10.0 * (1e308 * e.variables(0)[1]); });
    CaptureCout out;
    CHECK(thrown_message([&] { infinite_slope.eval_with_gradient_add(x, s.f, s.g); }) ==
          "[ERROR] Assertion failed: Not finite   0\ninf\n  0");
}

TEST_CASE("projection replaces the element Hessian only when asked to")
{
    // A saddle: x0 * x1 has eigenvalues -1 and 1.
    const Term1 term(3, std::vector<std::int64_t>{0}, [](auto& e) {
        const auto v = e.variables(0);
        return v[0] * v[1];
    });
    const Eigen::VectorXd x = Eigen::Vector3d(0.5, 2.0, 1.0);
    Sums raw(3), projected(3);
    term.eval_with_derivatives_add(x, raw.f, raw.g, raw.triplets, false, 0.0);
    term.eval_with_derivatives_add(x, projected.f, projected.g, projected.triplets, true, 0.0);
    // The Hessian has 1 at (0, 1) and (1, 0). Raising the eigenvalue -1 to 0 leaves 0.5 * [1 1; 1
    // 1] in that corner, hence 0.5 in both checked entries.
    CHECK(raw.triplets[1].value() == 1.0); // (0, 1)
    CHECK(raw.triplets[0].value() == 0.0);
    CHECK(projected.triplets[0].value() == doctest::Approx(0.5));
    CHECK(projected.triplets[1].value() == doctest::Approx(0.5));
    CHECK(projected.f == raw.f);
}

TEST_CASE("two evaluations at the same point are bit-for-bit identical")
{
    const Eigen::VectorXd x = random_x(18, 7);
    const Term4 term(18, std::vector<std::int64_t>{2, 0, 1}, ChainEnergy{});
    Sums a(18), b(18);
    term.eval_with_derivatives_add(x, a.f, a.g, a.triplets, true, 1e-9);
    term.eval_with_derivatives_add(x, b.f, b.g, b.triplets, true, 1e-9);
    CHECK(a.f == b.f);
    CHECK((a.g.array() == b.g.array()).all());
    // Exact equality is meant throughout, including the order of the triplets. REQUIRE stops the
    // case before the loop could index past a shorter list.
    REQUIRE(a.triplets.size() == b.triplets.size());
    for (std::size_t i = 0; i < a.triplets.size(); ++i)
    {
        CHECK(a.triplets[i].row() == b.triplets[i].row());
        CHECK(a.triplets[i].col() == b.triplets[i].col());
        CHECK(a.triplets[i].value() == b.triplets[i].value());
    }
}
