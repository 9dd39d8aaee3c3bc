#pragma once
// y = (A + shift I) x for a symmetric A given by its lower triangle, on several threads, with the
// result of Eigen's A.selfadjointView<Eigen::Lower>() * x on one thread bit for bit.
//
// That product goes through A column by column: column j adds A_ij x_j to y_i for its rows below
// (a scatter) and its dot product with x to y_j. Every y_i thus receives the scatters of the
// columns before i in their order, then its diagonal term and its own dot product. Here the rows
// are split into blocks of a fixed size (whatever the thread count), and each block's y is
// computed by one thread in just that order: the scatters of the earlier columns that reach into
// the block, found once by analyse(), then the block's own columns. Each entry of A is read twice
// (once by its column's block for the dot product, once by its row's block for the scatter),
// as on one thread, and the blocks are shared among the threads through a counter.

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <vector>

namespace Velquor
{

class SymmetricProduct
{
public:
    using SparseMatrix = Eigen::SparseMatrix<double>;

    // The blocks of rows of A's pattern (compressed, rows sorted within each column) and, for each
    // block, the earlier columns with rows in it.
    void analyse(const SparseMatrix& lower);

    // y = (A + shift I) x for A with the analysed pattern, on up to `threads` threads.
    void multiply(const SparseMatrix& lower, double shift, const Eigen::VectorXd& x, Eigen::VectorXd& y,
                  int threads) const;

private:
    // One block: y's rows of A's columns [first, last), and where its earlier columns' entries are.
    void multiply_block(const SparseMatrix& lower, double shift, const Eigen::VectorXd& x, Eigen::VectorXd& y,
                        std::size_t block) const;

    std::vector<int> block_start;   // first row (and column) of each block, then the number of rows
    std::vector<int> reach_start;   // per block: its earlier columns are reach_start[b] .. reach_start[b + 1] - 1
    std::vector<int> reach_column;  // such a column
    std::vector<int> reach_first;   // the place in A's arrays of its first entry in the block
    Eigen::Index nonzeros = -1;     // of the analysed pattern
};

} // namespace Velquor
