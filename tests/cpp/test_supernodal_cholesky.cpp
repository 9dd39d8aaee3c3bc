#include "sparse/SupernodalCholesky.hpp"

#include <doctest/doctest.h>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace
{

// The precisions of the factor, each with the relative accuracy of its solutions on the
// well-conditioned systems of these tests.
const std::pair<Velquor::FactorPrecision, double> precisions[] = {{Velquor::FactorPrecision::full, 1e-12},
                                                                  {Velquor::FactorPrecision::single, 1e-5},
                                                                  {Velquor::FactorPrecision::rounded, 1e-5}};

} // namespace

TEST_CASE("supernodal Cholesky solves mesh-like systems, reuses its analysis and rejects indefinite ones")
{
    // A 2-D grid Laplacian with three coordinates per node and coupling between them, shifted to
    // be positive definite: the structure of a mesh Hessian.
    const int side = 12, n = 3 * side * side;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Eigen::Triplet<double, int>> triplets;
    const auto couple = [&](int p, int q) {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
            {
                const double value = 0.3 * uniform(rng);
                triplets.emplace_back(3 * p + a, 3 * q + b, value);
                triplets.emplace_back(3 * q + b, 3 * p + a, value);
            }
    };
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
        {
            const int p = i * side + j;
            if (j + 1 < side)
                couple(p, p + 1);
            if (i + 1 < side)
                couple(p, p + side);
            if (i + 1 < side && j + 1 < side)
                couple(p, p + side + 1);
        }
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::MatrixXd dense_base = Eigen::MatrixXd(A);
    const double shift = 1.0 - Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(dense_base).eigenvalues().minCoeff();
    Eigen::SparseMatrix<double> identity(n, n);
    identity.setIdentity();
    const Eigen::SparseMatrix<double> spd = A + shift * identity;

    Velquor::SupernodalCholesky solver;
    solver.analyzePattern(spd);
    const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 2.0);
    for (const double extra : {0.0, 10.0}) // the second factorisation reuses the analysis
    {
        CAPTURE(extra);
        const Eigen::SparseMatrix<double> M = spd + extra * identity;
        solver.factorize(M);
        REQUIRE(solver.info() == Eigen::Success);
        const Eigen::VectorXd x = solver.solve(b);
        CHECK((Eigen::MatrixXd(M) * x - b).norm() <= 1e-10 * b.norm());
    }

    const Eigen::SparseMatrix<double> indefinite = A + (shift - 2.0) * identity;
    solver.factorize(indefinite);
    CHECK(solver.info() == Eigen::NumericalIssue);
    for (const auto precision : {Velquor::FactorPrecision::single, Velquor::FactorPrecision::rounded})
    {
        solver.factorize(indefinite.valuePtr(), indefinite.nonZeros(), 0.0, precision);
        CHECK(solver.info() == Eigen::NumericalIssue);
    }

    Eigen::SparseMatrix<double> other_pattern(n, n);
    other_pattern.setIdentity();
    solver.factorize(other_pattern);
    CHECK(solver.info() == Eigen::InvalidInput);
}

TEST_CASE("a factor rounded to single precision exists where float arithmetic loses a pivot, and is as close")
{
    // Positive definite, with a last pivot of 1e-9 that float arithmetic rounds to 0; the entries
    // of L (1, 1/3 and about 3e-5) are all held by a float.
    Eigen::SparseMatrix<double> lower(2, 2);
    lower.insert(0, 0) = 9.0;
    lower.insert(1, 0) = 3.0;
    lower.insert(1, 1) = 1.0 + 1e-9;
    Velquor::SupernodalCholesky solver;
    solver.analyzePattern(lower);
    solver.factorize(lower.valuePtr(), lower.nonZeros(), 0.0, Velquor::FactorPrecision::single);
    CHECK(solver.info() == Eigen::NumericalIssue);
    solver.factorize(lower.valuePtr(), lower.nonZeros(), 0.0, Velquor::FactorPrecision::rounded);
    REQUIRE(solver.info() == Eigen::Success);
    CHECK(solver.precision() == Velquor::FactorPrecision::rounded);
    const Eigen::Vector2d b(1.0, 2.0);
    const Eigen::Matrix2d A = Eigen::MatrixXd(Eigen::SparseMatrix<double>(lower.selfadjointView<Eigen::Lower>()));
    const Eigen::Vector2d expected = A.llt().solve(b);
    // Off by the rounding of L's last entry (6e-8 of it), which the tiny pivot magnifies.
    CHECK((solver.solve(Eigen::VectorXd(b)) - expected).norm() <= 1e-6 * expected.norm());
}

TEST_CASE("supernodal Cholesky on several threads: the factor and the substitutions of one thread, bit for bit")
{
    // A grid of 90 x 90 nodes with three coupled coordinates each, made positive definite by a
    // diagonal that dominates every row: large enough for the factorisation and the
    // substitutions to use their threads.
    const int side = 90, n = 3 * side * side;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Eigen::Triplet<double, int>> triplets;
    std::vector<double> row_sum(n, 0.0);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
        {
            const int p = i * side + j;
            for (const int q : {j + 1 < side ? p + 1 : -1, i + 1 < side ? p + side : -1,
                                i + 1 < side && j + 1 < side ? p + side + 1 : -1})
            {
                if (q < 0)
                    continue;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                    {
                        const double value = uniform(rng);
                        triplets.emplace_back(3 * q + b, 3 * p + a, value); // lower triangle only
                        row_sum[3 * p + a] += std::abs(value);
                        row_sum[3 * q + b] += std::abs(value);
                    }
            }
        }
    for (int i = 0; i < n; ++i)
        triplets.emplace_back(i, i, 1.0 + row_sum[i]);
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 2.0);

    const Eigen::SparseMatrix<double> full = A.selfadjointView<Eigen::Lower>();
    for (const auto& [precision, accuracy] : precisions)
    {
        CAPTURE(static_cast<int>(precision));
        Velquor::SupernodalCholesky serial;
        serial.analyzePattern(A);
        serial.factorize(A.valuePtr(), A.nonZeros(), 0.0, precision);
        REQUIRE(serial.info() == Eigen::Success);
        CHECK(serial.precision() == precision);
        const Eigen::VectorXd x = serial.solve(b);
        CHECK((full * x - b).norm() <= accuracy * b.norm());
        for (const int threads : {2, 4})
        {
            CAPTURE(threads);
            Velquor::SupernodalCholesky parallel;
            parallel.set_threads(threads);
            parallel.analyzePattern(A);
            for (int repeat = 0; repeat < 2; ++repeat) // the second factorisation reuses the analysis
            {
                parallel.factorize(A.valuePtr(), A.nonZeros(), 0.0, precision);
                REQUIRE(parallel.info() == Eigen::Success);
                CHECK(parallel.solve(b) == x);
            }
        }
    }
}

TEST_CASE("supernodal Cholesky with a dense block wider than one supernode")
{
    // A chain of nodes (three coupled coordinates each) whose every node is also coupled to one
    // dense group of 300 columns: the group ends the elimination as one block of one structure,
    // split into several supernodes, and receives the updates of the whole chain.
    const int chain = 60, group = 300, n = 3 * chain + group;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Eigen::Triplet<double, int>> triplets;
    std::vector<double> row_sum(n, 0.0);
    const auto add = [&](const int row, const int column) {
        const double value = uniform(rng);
        triplets.emplace_back(std::max(row, column), std::min(row, column), value);
        row_sum[row] += std::abs(value);
        row_sum[column] += std::abs(value);
    };
    for (int p = 0; p < chain; ++p)
        for (int a = 0; a < 3; ++a)
        {
            if (p + 1 < chain)
                for (int b = 0; b < 3; ++b)
                    add(3 * (p + 1) + b, 3 * p + a);
            add(3 * chain + (7 * p + a) % group, 3 * p + a);
        }
    for (int i = 0; i < group; ++i)
        for (int j = 0; j < i; ++j)
            add(3 * chain + i, 3 * chain + j);
    for (int i = 0; i < n; ++i)
        triplets.emplace_back(i, i, 1.0 + row_sum[i]);
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::SparseMatrix<double> full = A.selfadjointView<Eigen::Lower>();
    const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 2.0);
    for (const int threads : {1, 2})
    {
        CAPTURE(threads);
        Velquor::SupernodalCholesky solver;
        solver.set_threads(threads);
        solver.analyzePattern(A);
        solver.factorize(A.valuePtr(), A.nonZeros(), 0.5);
        REQUIRE(solver.info() == Eigen::Success);
        Eigen::SparseMatrix<double> identity(n, n);
        identity.setIdentity();
        const Eigen::VectorXd x = solver.solve(b);
        CHECK(((full + 0.5 * identity) * x - b).norm() <= 1e-12 * b.norm());
    }
}

TEST_CASE("supernodal Cholesky solves with a low-rank term added to its factored matrix, the same on any thread count, or declines when dearer")
{
    // A grid system large enough for fronts above the plain-loop size, and a term of "edges":
    // columns with entries at the three coordinates of two neighbouring nodes, as a barrier adds.
    const int side = 30, n = 3 * side * side;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Eigen::Triplet<double, int>> triplets;
    for (int p = 0; p < side * side; ++p)
    {
        for (int a = 0; a < 3; ++a)
            triplets.emplace_back(3 * p + a, 3 * p + a, 12.0);
        for (const int q : {p + 1, p + side})
        {
            if (q >= side * side || (q == p + 1 && q % side == 0))
                continue;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                {
                    const double value = uniform(rng);
                    triplets.emplace_back(3 * p + a, 3 * q + b, value);
                    triplets.emplace_back(3 * q + b, 3 * p + a, value);
                }
        }
    }
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    Velquor::SupernodalCholesky solver;
    solver.analyzePattern(A);
    solver.factorize(A);
    REQUIRE(solver.info() == Eigen::Success);
    const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 2.0);

    for (const int k : {0, 1, 7, 40})
    {
        CAPTURE(k);
        Velquor::LowRankTerm U;
        Eigen::MatrixXd dense_U = Eigen::MatrixXd::Zero(n, k);
        std::uniform_int_distribution<int> node(0, side * side - 2);
        for (int j = 0; j < k; ++j)
        {
            const int p = node(rng), q = p + 1;
            for (int a = 0; a < 3; ++a)
            {
                const double value = 3.0 * uniform(rng); // stiff against A, as the barrier is
                U.add(3 * p + a, -value);
                U.add(3 * q + a, value);
                dense_U(3 * p + a, j) = -value;
                dense_U(3 * q + a, j) = value;
            }
            U.end_column();
        }
        REQUIRE(solver.add_term(U, 1e9));
        CHECK(solver.has_term());
        const Eigen::VectorXd x = solver.solve(b);
        const Eigen::MatrixXd M = Eigen::MatrixXd(A) + dense_U * dense_U.transpose();
        CHECK((M * x - b).norm() <= 1e-10 * b.norm());
        CHECK(solver.solve(b) == x); // the correction is kept, not made again
        if (k > 0)
        {
            CHECK_FALSE(solver.add_term(U, 0.0)); // never cheaper than nothing
            CHECK_FALSE(solver.has_term());
            CHECK((Eigen::MatrixXd(A) * solver.solve(b) - b).norm() <= 1e-10 * b.norm()); // A alone again
        }
        for (const auto& [precision, accuracy] : precisions)
        {
            CAPTURE(static_cast<int>(precision));
            // Groups of columns on several threads: the same solution as on one.
            Velquor::SupernodalCholesky serial, threaded;
            threaded.set_threads(3);
            for (Velquor::SupernodalCholesky* s : {&serial, &threaded})
            {
                s->analyzePattern(A);
                s->factorize(A.valuePtr(), A.nonZeros(), 0.0, precision);
                REQUIRE(s->add_term(U, 1e9));
            }
            const Eigen::VectorXd y = threaded.solve(b);
            CHECK(y == serial.solve(b));
            // On a factor kept in single precision, the correction is that of its own matrix.
            CHECK((M * y - b).norm() <= std::max(accuracy, 1e-10) * b.norm());
            threaded.factorize(A.valuePtr(), A.nonZeros(), 0.0, precision);
            CHECK_FALSE(threaded.has_term()); // a new factorisation drops the term
        }
    }
}

namespace
{

// A random symmetric positive definite matrix of size n whose lower triangle has the entries
// `pattern` allows, made definite by a dominant diagonal.
template <typename Pattern>
Eigen::SparseMatrix<double> random_definite(const int n, const Pattern& pattern, const unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Eigen::Triplet<double, int>> triplets;
    std::vector<double> row_sum(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i)
            if (pattern(i, j))
            {
                const double value = uniform(rng);
                triplets.emplace_back(i, j, value);
                row_sum[static_cast<std::size_t>(i)] += std::abs(value);
                row_sum[static_cast<std::size_t>(j)] += std::abs(value);
            }
    for (int i = 0; i < n; ++i)
        triplets.emplace_back(i, i, 0.5 + row_sum[static_cast<std::size_t>(i)]);
    Eigen::SparseMatrix<double> A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    return A;
}

} // namespace

TEST_CASE("supernodal Cholesky agrees with a dense solve on tiny, diagonal, dense and banded systems")
{
    struct Case
    {
        const char* name;
        int n;
        bool (*pattern)(int, int);
    };
    const Case cases[] = {
        {"one unknown", 1, [](int, int) { return false; }},
        {"two coupled", 2, [](int, int) { return true; }},
        {"diagonal", 50, [](int, int) { return false; }},
        {"dense, plain loops", 40, [](int, int) { return true; }},
        {"dense, one block of BLAS size", 150, [](int, int) { return true; }},
        {"dense, wider than a supernode", 400, [](int, int) { return true; }},
        {"banded", 300, [](int i, int j) { return i - j <= 7; }},
        {"arrow", 200, [](int i, int j) { return i == 199 || i - j == 1; }},
    };
    for (const Case& c : cases)
    {
        CAPTURE(c.name);
        const Eigen::SparseMatrix<double> A = random_definite(c.n, c.pattern, 5);
        const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(c.n, -1.0, 2.0);
        const Eigen::MatrixXd dense = Eigen::MatrixXd(Eigen::SparseMatrix<double>(A.selfadjointView<Eigen::Lower>()));
        const Eigen::VectorXd expected = dense.llt().solve(b);
        for (const auto& [precision, accuracy] : precisions)
        {
            CAPTURE(static_cast<int>(precision));
            Velquor::SupernodalCholesky solver;
            solver.analyzePattern(A);
            solver.factorize(A.valuePtr(), A.nonZeros(), 0.25, precision);
            REQUIRE(solver.info() == Eigen::Success);
            const Eigen::MatrixXd shifted = dense + 0.25 * Eigen::MatrixXd::Identity(c.n, c.n);
            CHECK((solver.solve(b) - shifted.llt().solve(b)).norm() <= accuracy * expected.norm());
            solver.factorize(A.valuePtr(), A.nonZeros(), 0.0, precision);
            REQUIRE(solver.info() == Eigen::Success);
            CHECK((solver.solve(b) - expected).norm() <= accuracy * expected.norm());

            // A term of two columns through the first and the last unknown, against the dense solve.
            Velquor::LowRankTerm U;
            Eigen::MatrixXd dense_U = Eigen::MatrixXd::Zero(c.n, 2);
            for (int j = 0; j < 2; ++j)
            {
                const int row = j == 0 ? 0 : c.n - 1;
                U.add(row, 1.5);
                dense_U(row, j) = 1.5;
                U.end_column();
            }
            REQUIRE(solver.add_term(U, 1e9));
            const Eigen::MatrixXd M = dense + dense_U * dense_U.transpose();
            CHECK((solver.solve(b) - M.llt().solve(b)).norm() <= accuracy * expected.norm());
        }
    }
}

TEST_CASE("supernodal Cholesky declines a low-rank term whose correction needs more memory than a share of its factor")
{
    // A chain of unknowns (a tridiagonal matrix, whose factor holds two entries per column) and a
    // term of as many columns as unknowns: S alone would hold n^2 entries, 50 MB.
    const int n = 2500;
    const Eigen::SparseMatrix<double> A = random_definite(n, [](int i, int j) { return i - j == 1; }, 3);
    Velquor::SupernodalCholesky solver;
    solver.analyzePattern(A);
    solver.factorize(A);
    REQUIRE(solver.info() == Eigen::Success);
    for (const int k : {2, n})
    {
        CAPTURE(k);
        Velquor::LowRankTerm U;
        for (int j = 0; j < k; ++j)
        {
            U.add(j % n, 0.5);
            U.end_column();
        }
        CHECK(solver.add_term(U, 1e300) == (k == 2)); // arithmetic no object, memory is
    }
}

TEST_CASE("supernodal Cholesky finds A's values whether A holds one triangle or both, whatever its columns' length")
{
    // An arrow: a path of columns, and column 0 coupled to all of them, more than 65536 of them
    // in the second.
    for (const int n : {2000, 70000})
    {
        CAPTURE(n);
        std::vector<Eigen::Triplet<double, int>> lower, both;
        const auto add = [&](const int i, const int j, const double value) {
            lower.emplace_back(std::max(i, j), std::min(i, j), value);
            both.emplace_back(i, j, value);
            if (i != j)
                both.emplace_back(j, i, value);
        };
        for (int i = 0; i < n; ++i)
        {
            add(i, i, 4.0 + 0.001 * (i % 7));
            if (i + 1 < n)
                add(i + 1, i, -1.0);
            if (i > 1)
                add(i, 0, 0.5 / std::sqrt(static_cast<double>(n)) * (1.0 + 0.1 * (i % 3)));
        }
        Eigen::SparseMatrix<double> L(n, n), F(n, n);
        L.setFromTriplets(lower.begin(), lower.end());
        F.setFromTriplets(both.begin(), both.end());
        const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -1.0, 2.0);
        Eigen::VectorXd solutions[2];
        for (int k = 0; k < 2; ++k)
        {
            const Eigen::SparseMatrix<double>& A = k == 0 ? L : F;
            Velquor::SupernodalCholesky solver;
            solver.analyzePattern(A);
            solver.factorize(A);
            REQUIRE(solver.info() == Eigen::Success);
            solutions[k] = solver.solve(b);
            const Eigen::VectorXd residual = L.selfadjointView<Eigen::Lower>() * solutions[k] - b;
            CHECK(residual.norm() <= 1e-12 * b.norm());
        }
        CHECK(solutions[0] == solutions[1]); // the same values in the same places
    }
}
