/*
 * Checks project_positive_definite, which edits a symmetric matrix in place so that its
 * eigenvalues suit eps: 0 or more is a floor, a negative eps turns eigenvalues into their absolute
 * values. A row-by-row dominance test comes first and lets a matrix through untouched when it
 * passes; otherwise the eigenvalues decide, and the matrix is rebuilt when one has to change. The
 * tests tell these routes apart by comparing bits where nothing may change and by a tolerance
 * where a rebuild is expected.
 */
#include "capture.hpp"

#include <Derivo/Utils/HessianProjection.hpp>

#include <Eigen/Core>
#include <Eigen/QR>
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

template <int k>
bool bitwise_equal(const Eigen::Matrix<double, k, k>& a, const Eigen::Matrix<double, k, k>& b)
{
    // Bytes are compared because == is false for NaN and treats 0.0 and -0.0 as equal.
    return std::memcmp(a.data(), b.data(), sizeof(double) * k * k) == 0;
}

Eigen::Matrix3d matrix3(std::initializer_list<double> row_major)
{
    Eigen::Matrix3d m;
    auto it = row_major.begin();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = *it++;
    return m;
}

// An orthonormal 12 x 12 basis from a fixed, non-symmetric matrix.
Eigen::Matrix<double, 12, 12> orthonormal12()
{
    Eigen::Matrix<double, 12, 12> a;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            a(i, j) = std::sin(1.0 + 12.0 * i + j) + (i == j ? 2.0 : 0.0);
    return Eigen::HouseholderQR<Eigen::Matrix<double, 12, 12>>(a).householderQ();
}

} // namespace

TEST_CASE("3x3 blocks: eigenvalues are clamped to eps, mirrored for negative eps, or kept")
{
    struct Case
    {
        std::string name;
        Eigen::Matrix3d H;
        double eps;
        Eigen::Matrix3d expected;
        bool bit_for_bit; // unchanged: the very same bits come back
    };
    // With eps = -1 the row of -0.5 has eps + off-diagonal sum = -1, which is not above -0.5, so
    // it passes and the negative eigenvalue stays. The -2 of negative_middle fails the same test
    // and is mirrored.
    const Eigen::Matrix3d dominant_but_indefinite = Eigen::Vector3d(1, -0.5, 3).asDiagonal();
    // The diagonal 2 is below 1.5 + 1.5 = 3 in each row, so dominance fails and the eigenvalues
    // are needed: 2 + 3 = 5 once and 2 - 1.5 = 0.5 twice.
    const Eigen::Matrix3d not_dominant_but_positive = matrix3({2, 1.5, 1.5, 1.5, 2, 1.5, 1.5, 1.5, 2});
    const Eigen::Matrix3d negative_middle = Eigen::Vector3d(1, -2, 3).asDiagonal();
    const Eigen::Matrix3d nan_on_diagonal = Eigen::Vector3d(1, not_a_number, 3).asDiagonal();
    // For eps 0 the upper 2 x 2 block has eigenvalues 3 and -1; dropping the -1 leaves 3 times a
    // projector with entries 1/2, hence 1.5. In the NaN cases a comparison with NaN is false, so
    // the row is not found to break dominance.
    const std::vector<Case> cases = {
        {"identity passes the dominance test", Eigen::Matrix3d::Identity(), 1e-9, Eigen::Matrix3d::Identity(), true},
        {"clamping lifts -2 to eps", negative_middle, 1e-9, Eigen::Vector3d(1, 1e-9, 3).asDiagonal(), false},
        {"mirroring turns -2 into 2", negative_middle, -1.0, Eigen::Vector3d(1, 2, 3).asDiagonal(), false},
        {"mirroring keeps a dominant block with eigenvalue -0.5", dominant_but_indefinite, -1.0,
         dominant_but_indefinite, true},
        {"eps 0 clamps the eigenvalue -1 to 0", matrix3({1, 2, 0, 2, 1, 0, 0, 0, 1}), 0.0,
         matrix3({1.5, 1.5, 0, 1.5, 1.5, 0, 0, 0, 1}), false},
        {"clamping: eigenvalues 5, 0.5, 0.5 need no change", not_dominant_but_positive, 1e-9,
         not_dominant_but_positive, true},
        {"mirroring: eigenvalues 5, 0.5, 0.5 need no change", not_dominant_but_positive, -0.1,
         not_dominant_but_positive, true},
        {"NaN eps changes nothing", negative_middle, not_a_number, negative_middle, true},
        {"a NaN row passes the dominance test and comes back as it was", nan_on_diagonal, 1e-9, nan_on_diagonal,
         true},
        {"a row with eps + sum equal to its diagonal passes", Eigen::Vector3d(1, -1, 3).asDiagonal(), -1.0,
         Eigen::Vector3d(1, -1, 3).asDiagonal(), true},
    };
    for (const auto& c : cases)
    {
        CAPTURE(c.name);
        Eigen::Matrix3d H = c.H;
        Derivo::project_positive_definite(H, c.eps);
        if (c.bit_for_bit)
            CHECK(bitwise_equal(H, c.expected));
        else
            CHECK((H - c.expected).cwiseAbs().maxCoeff() < 1e-14);
    }
}

TEST_CASE("an eigenvalue equal to eps (clamping) or to 0 (mirroring) is not a change")
{
    // Not diagonally dominant (rows 0 to 2), with the decoupled eigenvalue exactly 0.
    Eigen::Matrix4d H0 = Eigen::Matrix4d::Zero();
    H0.topLeftCorner<3, 3>() = matrix3({2, 1.5, 1.5, 1.5, 2, 1.5, 1.5, 1.5, 2});
    for (const double eps : {0.0, -0.1})
    {
        CAPTURE(eps);
        Eigen::Matrix4d H = H0;
        Derivo::project_positive_definite(H, eps);
        CHECK(bitwise_equal(H, H0));
    }
}

TEST_CASE("12x12 blocks with negative eigenvalues are rebuilt in every entry")
{
    const Eigen::Matrix<double, 12, 12> Q = orthonormal12();
    Eigen::Matrix<double, 12, 1> eigenvalues;
    eigenvalues << -3.0, -0.5, 0.0, 1e-12, 0.25, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 8.0;
    const Eigen::Matrix<double, 12, 12> H0 = Q * eigenvalues.asDiagonal() * Q.transpose();

    struct Case
    {
        double eps;
        Eigen::Matrix<double, 12, 1> expected_eigenvalues;
    };
    const double eps = 1e-9;
    // Clamping raises -3, -0.5, 0 and 1e-12 to 1e-9, while mirroring changes just the first two,
    // to 3 and 0.5.
    const std::vector<Case> cases = {
        {eps, eigenvalues.cwiseMax(eps)},
        // Mirroring leaves 0 and the tiny positive eigenvalue where they are.
        {-1.0, eigenvalues.cwiseAbs()},
    };
    for (const auto& c : cases)
    {
        CAPTURE(c.eps);
        Eigen::Matrix<double, 12, 12> H = H0;
        Derivo::project_positive_definite(H, c.eps);
        const Eigen::Matrix<double, 12, 12> expected = Q * c.expected_eigenvalues.asDiagonal() * Q.transpose();
        CHECK((H - expected).cwiseAbs().maxCoeff() < 1e-13);
        // 144 = 12 * 12: Q spreads each eigenvalue over the whole matrix, so a rebuild that
        // skipped an entry would leave its old bits there.
        CHECK((H.array() != H0.array()).count() == 144);
    }
}

TEST_CASE("a rebuilt block that is not finite is reported from project_positive_definite")
{
    // Eigenvalue -3e308 overflows to -inf when the solver undoes its scaling; mirroring makes it
    // +inf, and the rebuild then produces inf and NaN entries.
    Eigen::Matrix3d H = matrix3({-1.5e308, 1.5e308, 0, 1.5e308, -1.5e308, 0, 0, 0, 1});
    CaptureCout out;
    const std::string message = thrown_message([&] { Derivo::project_positive_definite(H, -1.0); });
    // rfind with position 0 tests for a prefix, and the text after it is left open. The function
    // and file names are looked for in the captured output instead.
    CHECK(message.rfind("[ERROR] Assertion failed: Not finite ", 0) == 0);
    CHECK(out.text().find("(in function Derivo::project_positive_definite:") != std::string::npos);
    CHECK(out.text().find("HessianProjection.hpp)") != std::string::npos);
}
