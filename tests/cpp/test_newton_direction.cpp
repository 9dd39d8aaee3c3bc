/*
 * Checks the Newton direction d = B y, where y solves (B^T H B + w I) y = -B^T g, on systems small
 * enough for a dense reference solve. The sparse LDLT solver lives in a cache that the caller
 * passes in: the first call that gets past the dimension checks analyses the sparsity pattern and
 * clears needs_analysis, and later calls reuse that analysis with new values or another shift.
 * Failures are compared by message, and the cache is inspected afterwards to see what state they
 * leave it in.
 */
#include "capture.hpp"

#include <Derivo/Utils/NewtonDirection.hpp>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <doctest/doctest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
using Sparse = Eigen::SparseMatrix<double>;
using Ldlt = Eigen::SimplicialLDLT<Sparse>;

// Counts the symbolic analyses, which a cache must perform only once.
struct CountingLdlt : Ldlt
{
    int analyses = 0;
    // Hides the base function rather than overriding it, since Eigen's is not virtual. A call is
    // counted when it is made on the CountingLdlt type itself, hence its use as the cache's
    // template argument.
    void analyzePattern(const Sparse& a)
    {
        ++analyses;
        Ldlt::analyzePattern(a);
    }
};

Sparse identity(int n)
{
    Sparse I(n, n);
    I.setIdentity();
    return I;
}

// The basis keeping the listed variables of n, in that order.
Sparse basis(int n, const std::vector<int>& free_variables)
{
    std::vector<Eigen::Triplet<double>> entries;
    for (int j = 0; j < static_cast<int>(free_variables.size()); ++j)
        entries.emplace_back(free_variables[j], j, 1.0);
    // For n = 6 and free variables {0, 2, 3, 5} the ones sit at (0,0), (2,1), (3,2) and (5,3). An
    // empty list gives an n x 0 matrix.
    Sparse B(n, static_cast<int>(free_variables.size()));
    B.setFromTriplets(entries.begin(), entries.end());
    return B;
}

// A coupled symmetric positive definite matrix, both triangles stored.
Eigen::MatrixXd coupled_spd(int n)
{
    // Positive definite by strict diagonal dominance: the off-diagonal magnitudes of an inner row
    // i sum to 2 + i, against 4 + i on the diagonal.
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i)
    {
        H(i, i) = 4.0 + i;
        if (i + 1 < n)
            H(i, i + 1) = H(i + 1, i) = -1.0 - 0.5 * i;
        if (i + 2 < n)
            H(i, i + 2) = H(i + 2, i) = 0.25;
    }
    return H;
}

// No entry is zero, as that would need i = 4/3, so a zero in the direction of a fixed variable
// does not come from its gradient.
Eigen::VectorXd gradient(int n)
{
    Eigen::VectorXd g(n);
    for (int i = 0; i < n; ++i)
        g(i) = 1.0 - 0.75 * i;
    return g;
}

} // namespace

TEST_CASE("dimension checks compare g, then H's rows, then H's columns with B's rows")
{
    struct Case
    {
        int g_size, h_rows, h_cols;
        std::string message;
    };
    const Sparse B = identity(9);
    // The second and third cases have several wrong sizes at once, which shows which check reports
    // first.
    const std::vector<Case> cases = {
        {6, 9, 9, "[ERROR] Assertion failed: 6 == 9"},
        {6, 7, 8, "[ERROR] Assertion failed: 6 == 9"},
        {9, 7, 8, "[ERROR] Assertion failed: 7 == 9"},
        {9, 9, 8, "[ERROR] Assertion failed: 8 == 9"},
    };
    for (const auto& c : cases)
    {
        CAPTURE(c.message);
        CaptureCout out;
        Derivo::LDLTSolverCache<> cache;
        const Eigen::VectorXd g = Eigen::VectorXd::Ones(c.g_size);
        const Sparse H(c.h_rows, c.h_cols);
        CHECK(thrown_message([&] { Derivo::newton_direction_reduced_basis(g, H, B, cache, 1e-9); }) == c.message);
        CHECK(out.text().find("(in function Derivo::newton_direction_reduced_basis:") != std::string::npos);
        CHECK(out.text().find("NewtonDirection.hpp)") != std::string::npos);
        // A failed check comes before the analysis, so the cache still counts as unanalysed.
        CHECK(cache.needs_analysis);
    }
}

TEST_CASE("the direction solves the reduced, shifted system; fixed variables get exactly 0")
{
    struct Case
    {
        std::string name;
        std::vector<int> free_variables;
        double w;
    };
    const int n = 6;
    const std::vector<Case> cases = {
        {"no fixed variable, no shift: d = -H^-1 g", {0, 1, 2, 3, 4, 5}, 0.0},
        {"no fixed variable, shifted", {0, 1, 2, 3, 4, 5}, 0.5},
        {"variables 1 and 4 fixed", {0, 2, 3, 5}, 0.0},
        {"variables 1 and 4 fixed, shifted", {0, 2, 3, 5}, 0.5},
        {"every variable fixed", {}, 0.0},
    };
    const Eigen::MatrixXd H_dense = coupled_spd(n);
    const Sparse H = H_dense.sparseView();
    const Eigen::VectorXd g = gradient(n);
    for (const auto& c : cases)
    {
        CAPTURE(c.name);
        const Sparse B = basis(n, c.free_variables);
        const Eigen::MatrixXd B_dense = B;
        // The reference builds the reduced matrix densely and adds the shift after the projection,
        // so w acts on the free variables alone.
        const Eigen::MatrixXd reduced = B_dense.transpose() * H_dense * B_dense +
                                        c.w * Eigen::MatrixXd::Identity(B.cols(), B.cols());
        const Eigen::VectorXd expected = B_dense * reduced.ldlt().solve(-B_dense.transpose() * g);

        Derivo::LDLTSolverCache<> cache;
        const Eigen::VectorXd d = Derivo::newton_direction_reduced_basis(g, H, B, cache, c.w);
        REQUIRE(d.size() == n);
        CHECK((d - expected).cwiseAbs().maxCoeff() < 1e-13);
        const Eigen::VectorXd row_entries = B_dense.rowwise().sum();
        for (int i = 0; i < n; ++i)
        {
            // A fixed variable has an empty row in B, so its row sum is 0 and its direction must
            // be exactly 0, with no rounding tolerance.
            if (row_entries(i) == 0.0)
                CHECK(d(i) == 0.0);
        }
    }
}

TEST_CASE("a negative pivot is accepted")
{
    const Sparse H = Eigen::MatrixXd(Eigen::Vector2d(-1.0, 2.0).asDiagonal()).sparseView();
    Derivo::LDLTSolverCache<> cache;
    // Gives d = (3/1, -4/2) = (3, -2). Here g . d = 9 - 8 = 1 is positive, so a caller cannot take
    // a descent direction for granted when H is indefinite.
    const Eigen::VectorXd d = Derivo::newton_direction_reduced_basis(Eigen::VectorXd(Eigen::Vector2d(3.0, 4.0)), H,
                                                                     identity(2), cache, 0.0);
    CHECK(d(0) == doctest::Approx(3.0));
    CHECK(d(1) == doctest::Approx(-2.0));
}

TEST_CASE("a zero Hessian fails without a shift and gives -g / w with one")
{
    // An empty H and one with explicit zeros on its diagonal have the same reduced system.
    const int n = 3;
    const Sparse empty(n, n);
    const Sparse explicit_zeros = 0.0 * identity(n);
    const Eigen::VectorXd g(Eigen::Vector3d(1.0, -2.0, 0.5));
    for (const Sparse* H : {&empty, &explicit_zeros})
    {
        CAPTURE(H->nonZeros());
        CaptureCout out;
        Derivo::LDLTSolverCache<> cache;
        // Without a shift the first pivot is 0, which the LDLT factorisation reports as a failure.
        CHECK(thrown_message([&] { Derivo::newton_direction_reduced_basis(g, *H, identity(n), cache, 0.0); }) ==
              "[ERROR] Linear solve failed.");
        CHECK(out.text().find("[ERROR] Linear solve failed.") != std::string::npos);

        // The failed call left the cache analysed; the shifted system factorises fine.
        CHECK_FALSE(cache.needs_analysis);
        const Eigen::VectorXd d = Derivo::newton_direction_reduced_basis(g, *H, identity(n), cache, 1e-9);
        // The system is 1e-9 times the identity, so d is about (-1e9, 2e9, -5e8). The bound is
        // relative to the largest entry and comes to 2e-6 here.
        CHECK((d - (-g / 1e-9)).cwiseAbs().maxCoeff() <= 1e-15 * g.cwiseAbs().maxCoeff() / 1e-9);
    }
}

TEST_CASE("a NaN pivot surfaces as a non-finite reduced solution")
{
    const Sparse H = Eigen::MatrixXd(Eigen::Vector2d(1.0, std::numeric_limits<double>::quiet_NaN()).asDiagonal())
                         .sparseView(0.0, 0.0);
    // Makes sure the NaN survived the conversion as a stored entry; otherwise the test would
    // exercise a different matrix.
    REQUIRE(H.nonZeros() == 2);
    CaptureCout out;
    Derivo::LDLTSolverCache<> cache;
    const std::string message = thrown_message(
        [&] { Derivo::newton_direction_reduced_basis(Eigen::VectorXd(Eigen::Vector2d(1.0, 1.0)), H, identity(2), cache, 0.0); });
    // A NaN pivot does not compare equal to 0, so the factorisation does not report it and the
    // check on the solution has to. Comparing rfind at position 0 tests the start of the message
    // and leaves its tail open.
    CHECK(message.rfind("[ERROR] Assertion failed: Not finite ", 0) == 0);
}

TEST_CASE("a cache analyses the pattern once and then gives what a fresh cache gives")
{
    const int n = 6;
    const Sparse B = basis(n, {0, 1, 3, 4, 5});
    const Sparse H2 = coupled_spd(n).sparseView();
    // The first iterate has the same pattern, but its off-diagonal entries happen to cancel to
    // stored zeros; the analysis must still cover them for the later iterates.
    Sparse H1 = H2;
    // Writing through valueRef keeps the entries stored, so H1 and H2 share one pattern although
    // H1 is numerically diagonal.
    for (int j = 0; j < n; ++j)
        for (Sparse::InnerIterator it(H1, j); it; ++it)
            if (it.row() != it.col())
                it.valueRef() = 0.0;
    const Eigen::VectorXd g = gradient(n);

    Derivo::LDLTSolverCache<double, CountingLdlt> reused;
    // The direction is discarded; this call is there to have the pattern analysed on H1.
    Derivo::newton_direction_reduced_basis(g, H1, B, reused, 0.0);
    CHECK(reused.solver.analyses == 1);
    CHECK_FALSE(reused.needs_analysis);

    // Later calls may vary H's values and the shift; the pattern, and so the analysis, stays.
    for (const double w : {1e-9, 0.0, 3.0})
    {
        CAPTURE(w);
        const Eigen::VectorXd d = Derivo::newton_direction_reduced_basis(g, H2, B, reused, w);
        Derivo::LDLTSolverCache<double, CountingLdlt> fresh;
        const Eigen::VectorXd d_fresh = Derivo::newton_direction_reduced_basis(g, H2, B, fresh, w);
        CHECK(reused.solver.analyses == 1);
        CHECK(fresh.solver.analyses == 1);
        // Exact equality is intended: the same pattern gives the same elimination order, so the
        // reused and the fresh solver do the same arithmetic.
        CHECK(d == d_fresh);
    }
}
