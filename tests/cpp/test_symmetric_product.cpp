#include "sparse/SymmetricProduct.hpp"

#include <doctest/doctest.h>

#include <random>
#include <vector>

namespace
{

// The lower triangle of a symmetric matrix of n columns: a band of the given width (as a mesh in
// a good vertex order gives), a few entries far below the diagonal in every column (as a poor
// order gives), one column without a diagonal entry and one without any entry.
Eigen::SparseMatrix<double> banded_lower(const int n, const int band, std::mt19937& rng)
{
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_int_distribution<int> anywhere(0, n - 1);
    std::vector<Eigen::Triplet<double, int>> triplets;
    for (int j = 0; j < n; ++j)
    {
        if (j == n / 2)
            continue; // no entry at all
        if (j != n / 3)
            triplets.emplace_back(j, j, 4.0 + uniform(rng));
        for (int i = j + 1; i < std::min(n, j + band); ++i)
            if (uniform(rng) > 0.3)
                triplets.emplace_back(i, j, uniform(rng));
        for (int far = 0; far < 2; ++far)
        {
            const int i = anywhere(rng);
            if (i > j + band)
                triplets.emplace_back(i, j, uniform(rng));
        }
    }
    Eigen::SparseMatrix<double> lower(n, n);
    lower.setFromTriplets(triplets.begin(), triplets.end());
    lower.makeCompressed();
    return lower;
}

} // namespace

TEST_CASE("the symmetric product on several threads: Eigen's product on one thread, bit for bit")
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // Below one block, a few blocks, many blocks.
    for (const auto& [n, band] : {std::pair{300, 12}, std::pair{6000, 40}, std::pair{30000, 60}})
    {
        CAPTURE(n);
        const Eigen::SparseMatrix<double> lower = banded_lower(n, band, rng);
        Eigen::VectorXd x(n);
        for (int i = 0; i < n; ++i)
            x[i] = uniform(rng);
        const double shift = 0.37;
        Eigen::VectorXd expected = shift * x;
        expected.noalias() += lower.selfadjointView<Eigen::Lower>() * x;

        Velquor::SymmetricProduct product;
        product.analyse(lower);
        for (const int threads : {1, 2, 3, 8})
        {
            CAPTURE(threads);
            Eigen::VectorXd y;
            product.multiply(lower, shift, x, y, threads);
            CHECK(y == expected);
        }
    }
}
