#pragma once
// The symbolic steps of a sparse Cholesky factorisation that come before its supernodes: the lower
// triangle of the permuted matrix, its elimination tree and the number of entries in every column
// of L. Each takes time about linear in the entries of A, not in the entries of L, which are some
// ten to a hundred times more on the systems of a large mesh.

#include <Eigen/SparseCore>

#include <cstddef>
#include <vector>

namespace Velquor::symbolic
{

// The lower triangle of P A P^T by column, rows increasing within every column, and by row (the
// same entries, for the elimination tree). `source` is the position of each entry's value in A's
// value array.
struct PermutedLower
{
    std::vector<int> start;  // column j holds the entries start[j] .. start[j + 1] - 1
    std::vector<int> rows;
    std::vector<int> source; // A's value array is indexed by int as well
    std::vector<int> row_start; // row i holds the columns row_columns[row_start[i] .. row_start[i + 1] - 1]
    std::vector<int> row_columns;
};

// new_of_old: column `old` of A becomes column new_of_old[old]. Only A's lower triangle is read.
PermutedLower permuted_lower(const Eigen::SparseMatrix<double>& A, const std::vector<int>& new_of_old);

// parent[j] of every column in the elimination tree (-1 for a root); parent[j] > j.
std::vector<int> elimination_tree(const PermutedLower& lower);

// Entries of every column of L below the diagonal.
std::vector<std::size_t> column_counts(const PermutedLower& lower, const std::vector<int>& parent);

} // namespace Velquor::symbolic
