/*
 * Checks the symbolic steps of a sparse factorisation against a plain dense elimination. For each
 * kind of pattern a random matrix is permuted by permuted_lower, and its result is first compared
 * with the matrix entry by entry. The same lower triangle then goes to elimination_tree and
 * column_counts, and as a boolean matrix to eliminated(), whose columns give the expected parents
 * and counts.
 */
#include "sparse/EliminationTree.hpp"

#include <doctest/doctest.h>

#include <Eigen/SparseCore>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace
{

// The pattern of L by eliminating a dense boolean matrix, column by column.
std::vector<std::vector<bool>> eliminated(std::vector<std::vector<bool>> L)
{
    const std::size_t n = L.size();
    // Column k couples all rows below the diagonal in which it has an entry: with entries in rows
    // 1 and 3 of column 0, (3, 1) is filled in. The columns must be taken in ascending order,
    // because an entry filled in by one column causes further fill when its own column is reached.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = k + 1; i < n; ++i)
            if (L[i][k])
                for (std::size_t j = i; j < n; ++j)
                    if (L[j][k])
                        L[j][i] = true;
    return L;
}

struct Pattern
{
    const char* name;
    int n;
    double density;          // of random off-diagonal entries
    bool both_triangles;     // A stores its upper triangle too
};

} // namespace

TEST_CASE("elimination tree and column counts agree with eliminating the dense pattern")
{
    const Pattern patterns[] = {
        {"diagonal only", 12, 0.0, false},
        {"sparse forest", 40, 0.03, false},
        {"mesh-like", 60, 0.08, true},
        {"dense", 20, 1.0, false},
    };
    for (const Pattern& pattern : patterns)
    {
        CAPTURE(pattern.name);
        const int n = pattern.n;
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::vector<Eigen::Triplet<double, int>> triplets;
        for (int j = 0; j < n; ++j)
        {
            // Each value tells its place in A.
            triplets.emplace_back(j, j, j * n + j);
            for (int i = j + 1; i < n; ++i)
                if (uniform(rng) < pattern.density)
                {
                    // Row and column can be read back from the value: with n = 60 the entry (7, 3)
                    // holds 423, and 423 / 60 = 7 with remainder 3. Entries of the upper triangle
                    // get -1, which no entry of the lower one holds.
                    triplets.emplace_back(i, j, i * n + j);
                    if (pattern.both_triangles)
                        triplets.emplace_back(j, i, -1.0);
                }
        }
        Eigen::SparseMatrix<double> A(n, n);
        A.setFromTriplets(triplets.begin(), triplets.end());
        std::vector<int> new_of_old(static_cast<std::size_t>(n));
        std::iota(new_of_old.begin(), new_of_old.end(), 0);
        std::shuffle(new_of_old.begin(), new_of_old.end(), rng);

        const Velquor::symbolic::PermutedLower lower = Velquor::symbolic::permuted_lower(A, new_of_old);
        std::vector<std::vector<bool>> dense(static_cast<std::size_t>(n), std::vector<bool>(static_cast<std::size_t>(n)));
        for (int j = 0; j < n; ++j)
        {
            // The rows of column j lie from start[j] up to, but not including, start[j + 1].
            const auto first = lower.rows.begin() + lower.start[static_cast<std::size_t>(j)];
            const auto last = lower.rows.begin() + lower.start[static_cast<std::size_t>(j) + 1];
            CHECK(std::is_sorted(first, last));
            CHECK(std::adjacent_find(first, last) == last);
            for (auto it = first; it != last; ++it)
            {
                CHECK(*it >= j);
                const double value = A.valuePtr()[lower.source[static_cast<std::size_t>(it - lower.rows.begin())]];
                const int old_row = static_cast<int>(value) / n, old_column = static_cast<int>(value) % n;
                // The permutation can move an entry across the diagonal, so it is stored at the
                // larger new index as row and the smaller as column. An entry whose old row
                // becomes 2 and old column 5 is found at (5, 2).
                CHECK(std::max(new_of_old[static_cast<std::size_t>(old_row)], new_of_old[static_cast<std::size_t>(old_column)]) == *it);
                CHECK(std::min(new_of_old[static_cast<std::size_t>(old_row)], new_of_old[static_cast<std::size_t>(old_column)]) == j);
                dense[static_cast<std::size_t>(*it)][static_cast<std::size_t>(j)] = true;
            }
        }
        // Every entry of A's lower triangle, permuted, and nothing else.
        int expected = 0;
        for (int j = 0; j < n; ++j)
            for (Eigen::SparseMatrix<double>::InnerIterator it(A, j); it; ++it)
                if (it.row() >= j)
                {
                    ++expected;
                    const int a = new_of_old[static_cast<std::size_t>(it.row())], b = new_of_old[static_cast<std::size_t>(j)];
                    CHECK(dense[static_cast<std::size_t>(std::max(a, b))][static_cast<std::size_t>(std::min(a, b))]);
                }
        // The rows of a column are distinct and each expected entry was found, so equal counts
        // leave no room for an extra one.
        CHECK(static_cast<int>(lower.rows.size()) == expected);

        const std::vector<std::vector<bool>> L = eliminated(dense);
        const std::vector<int> parent = Velquor::symbolic::elimination_tree(lower);
        const std::vector<std::size_t> counts = Velquor::symbolic::column_counts(lower, parent);
        for (int j = 0; j < n; ++j)
        {
            CAPTURE(j);
            int first_below = -1;
            std::size_t below = 0;
            // Going up from the last row, the final assignment leaves the smallest row below the
            // diagonal, which is the parent of j in the tree. A column with nothing below the
            // diagonal is a root and keeps -1. The count leaves out the diagonal: entries in rows
            // 4 and 7 of column 2 give parent 4 and count 2.
            for (int i = n - 1; i > j; --i)
                if (L[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)])
                {
                    first_below = i;
                    ++below;
                }
            CHECK(parent[static_cast<std::size_t>(j)] == first_below);
            CHECK(counts[static_cast<std::size_t>(j)] == below);
        }
    }
}
