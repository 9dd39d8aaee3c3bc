/*
 * Tests how Derivo::ScalarFunction takes in handles, gathers and scatters coordinates, and sums
 * its terms into a value, gradient and sparse Hessian. A function is built from its handles, gets
 * its terms through add_term and is then evaluated on a vector with three entries per handle.
 * Rejected input is recognised by the exact text of the exception.
 */
#include "capture.hpp"

#include <Derivo/Detail/ScalarFunctionImpl.hpp>
#include <Derivo/Utils/Helpers.hpp>

#include <doctest/doctest.h>

#include <limits>
#include <vector>

namespace
{
using Function = Derivo::ScalarFunction<3, double, std::int64_t>;

// Spring between consecutive handles: |a - b|^2.
auto spring = [](auto& e) { return (e.variables(e.handle) - e.variables(e.handle + 1)).squaredNorm(); };
} // namespace

TEST_CASE("construction requires the handles 0..n-1, each once")
{
    CaptureCout out;
    struct Case
    {
        std::vector<std::int64_t> handles;
        std::string message;
    };
    // In order: no handle, a gap, a duplicate and a negative handle.
    const std::vector<Case> cases = {
        {{}, "[ERROR] Assertion failed: !variable_handles.empty()"},
        {{0, 2}, "[ERROR] Assertion failed: variable_indices_compact(variable_handles)"},
        {{0, 0}, "[ERROR] Assertion failed: variable_indices_compact(variable_handles)"},
        {{-1, 0}, "[ERROR] Assertion failed: variable_indices_compact(variable_handles)"},
    };
    for (const auto& c : cases)
        CHECK(thrown_message([&] { Function f(c.handles); }) == c.message);
    // The order of the handles is free as long as the set is complete; two handles of dimension 3
    // give 6 variables.
    const Function shuffled(std::vector<std::int64_t>{1, 0});
    CHECK(shuffled.variable_count == 6);
}

TEST_CASE("gathering reads every handle, then rejects non-finite coordinates with the whole vector")
{
    const Function func(Derivo::range(3));
    int reads = 0;
    const Eigen::VectorXd x = func.x_from_data([&](std::int64_t h) {
        ++reads;
        return Eigen::Vector3d(h, 10 + h, 20 + h);
    });
    CHECK(reads == 3);
    // Entry 4 is coordinate 1 of handle 1, hence 10 + 1.
    CHECK(x[4] == 11);

    std::vector<Eigen::Vector3d> written(3);
    func.x_to_data(x, [&](std::int64_t h, Eigen::Vector3d p) { written[h] = p; });
    CHECK(written[2] == Eigen::Vector3d(2, 12, 22));

    CaptureCout out;
    reads = 0;
    const std::string message = thrown_message([&] {
        // Handle 0 is already infinite, yet three reads are expected, since the message prints the
        // whole gathered vector.
        func.x_from_data([&](std::int64_t h) {
            ++reads;
            return Eigen::Vector3d(h == 0 ? std::numeric_limits<double>::infinity() : 1.0, 1.0, 1.0);
        });
    });
    CHECK(reads == 3);
    CHECK(message == "[ERROR] Assertion failed: Not finite inf\n  1\n  1\n  1\n  1\n  1\n  1\n  1\n  1");
    CHECK(thrown_message([&] { func.x_to_data(Eigen::VectorXd(8), [](std::int64_t, Eigen::Vector3d) {}); }) ==
          "[ERROR] Assertion failed: 8 == 9");
}

TEST_CASE("eval stops at an infinite partial sum")
{
    Function func(Derivo::range(2));
    int second_term_evaluations = 0;
    // Multiplying a variable by 0.0 keeps the return type that of the evaluation's scalar;
    // infinity alone would make the lambda return a plain double.
    func.add_term<1>(Derivo::range(1), [](auto& e) { return e.variables(0)[0] * 0.0 + std::numeric_limits<double>::infinity(); });
    func.add_term<1>(Derivo::range(1), [&](auto& e) {
        ++second_term_evaluations;
        return e.variables(1)[0];
    });
    CHECK(func.eval(Eigen::VectorXd::Zero(6)) == std::numeric_limits<double>::infinity());
    CHECK(second_term_evaluations == 0);
}

TEST_CASE("without terms the projected evaluation is zero with an empty Hessian")
{
    const Function func(Derivo::range(2));
    const auto [f, g, H] = func.eval_with_hessian_proj(Eigen::VectorXd::Ones(6), 1e-9);
    CHECK(f == 0.0);
    CHECK(g == Eigen::VectorXd::Zero(6));
    CHECK(H.rows() == 6);
    CHECK(H.cols() == 6);
    CHECK(H.nonZeros() == 0);
}

TEST_CASE("shared variables are summed once into a symmetric, sorted pattern")
{
    Function func(Derivo::range(3));
    func.add_term<2>(std::vector<std::int64_t>{0, 1}, spring); // springs 0-1 and 1-2 share handle 1
    std::srand(3);
    const Eigen::VectorXd x = Eigen::VectorXd::Random(9);
    const auto [f, g, H] = func.eval_with_hessian_proj(x, 1e-9);
    CHECK(f == doctest::Approx(func.eval(x)));
    // Each spring fills a 6 x 6 block, zeros included, and the two overlap in the 3 x 3 block of
    // handle 1: 72 - 9 = 63 stored entries.
    CHECK(H.nonZeros() == 2 * 36 - 9);
    CHECK(H.coeff(3, 3) == doctest::Approx(4.0)); // 2 from each spring
    // No spring joins handles 0 and 2, and coeff returns zero for an entry outside the pattern.
    CHECK(H.coeff(0, 6) == 0.0);
    const Eigen::MatrixXd dense(H);
    CHECK(dense.isApprox(dense.transpose()));
    for (int col = 0; col < H.outerSize(); ++col)
    {
        // Strictly increasing rows show that a column is sorted and also free of duplicates.
        int previous = -1;
        for (Eigen::SparseMatrix<double>::InnerIterator it(H, col); it; ++it)
        {
            CHECK(it.row() > previous);
            previous = static_cast<int>(it.row());
        }
    }

    // The writing form fills caller-owned objects of any starting size.
    double f2 = 7.0;
    // Deliberately the wrong size, like the empty matrix below and the nonzero f2 above: the call
    // has to resize and overwrite, not add.
    Eigen::VectorXd g2(2);
    Eigen::SparseMatrix<double> H2;
    func.eval_with_hessian_proj(x, f2, g2, H2, 1e-9);
    CHECK(f2 == f);
    CHECK((g2.array() == g.array()).all());
    CHECK(H2.nonZeros() == H.nonZeros());

    CaptureCout out;
    CHECK(thrown_message([&] { func.eval(Eigen::VectorXd(3)); }) == "[ERROR] Assertion failed: 3 == 9");
}
