#include "SymmetricProduct.hpp"

#include "ShareItems.hpp"

#include <Derivo/Utils/Report.hpp>

#include <algorithm>

namespace Velquor
{

namespace
{

// A block holds at least this many entries of A (and whole columns): a thread takes a block at a
// time, and this is what makes the counter's cost small beside the block's arithmetic.
constexpr Eigen::Index block_entries = 65536;

} // namespace

void SymmetricProduct::analyse(const SparseMatrix& lower)
{
    assert_that(lower.isCompressed());
    const int n = static_cast<int>(lower.cols());
    const int* outer = lower.outerIndexPtr();
    const int* inner = lower.innerIndexPtr();
    nonzeros = lower.nonZeros();

    block_start.assign(1, 0);
    for (int j = 0; j < n; ++j)
        if (outer[j + 1] - outer[block_start.back()] >= block_entries && j + 1 < n)
            block_start.push_back(j + 1);
    block_start.push_back(n);
    const std::size_t blocks = block_start.size() - 1;
    std::vector<int> block_of(static_cast<std::size_t>(n));
    for (std::size_t b = 0; b < blocks; ++b)
        std::fill(block_of.begin() + block_start[b], block_of.begin() + block_start[b + 1], static_cast<int>(b));

    // Column j reaches into every later block that holds one of its rows; its rows are sorted, so
    // its first entry in each such block starts a run. Counted, then placed (columns increasing).
    const auto for_each_reach = [&](const auto& visit) {
        for (int j = 0; j < n; ++j)
        {
            int last_block = block_of[static_cast<std::size_t>(j)];
            for (int e = outer[j]; e < outer[j + 1]; ++e)
            {
                const int row = inner[e];
                if (row <= j)
                    continue;
                const int b = block_of[static_cast<std::size_t>(row)];
                if (b != last_block)
                {
                    visit(static_cast<std::size_t>(b), j, e);
                    last_block = b;
                }
            }
        }
    };
    reach_start.assign(blocks + 1, 0);
    for_each_reach([&](const std::size_t b, int, int) { ++reach_start[b + 1]; });
    for (std::size_t b = 0; b < blocks; ++b)
        reach_start[b + 1] += reach_start[b];
    reach_column.resize(static_cast<std::size_t>(reach_start.back()));
    reach_first.resize(reach_column.size());
    std::vector<int> next(reach_start.begin(), reach_start.end() - 1);
    for_each_reach([&](const std::size_t b, const int j, const int e) {
        const auto place = static_cast<std::size_t>(next[b]++);
        reach_column[place] = j;
        reach_first[place] = e;
    });
}

void SymmetricProduct::multiply_block(const SparseMatrix& lower, const double shift, const Eigen::VectorXd& x,
                                      Eigen::VectorXd& y, const std::size_t block) const
{
    const int* outer = lower.outerIndexPtr();
    const int* inner = lower.innerIndexPtr();
    const double* value = lower.valuePtr();
    const int first = block_start[block], last = block_start[block + 1];
    for (int i = first; i < last; ++i)
        y[i] = shift * x[i];
    // The earlier columns' scatters, in the order of the columns.
    for (int r = reach_start[block]; r < reach_start[block + 1]; ++r)
    {
        const int j = reach_column[static_cast<std::size_t>(r)];
        const double xj = x[j];
        for (int e = reach_first[static_cast<std::size_t>(r)]; e < outer[j + 1] && inner[e] < last; ++e)
            y[inner[e]] += value[e] * xj;
    }
    // The block's own columns: the diagonal term, then the dot product and the scatters within
    // the block, as Eigen's product takes them.
    for (int j = first; j < last; ++j)
    {
        int e = outer[j];
        const int end = outer[j + 1];
        while (e < end && inner[e] < j) // not part of the lower triangle
            ++e;
        const double xj = x[j];
        if (e < end && inner[e] == j)
        {
            y[j] += value[e] * xj;
            ++e;
        }
        double dot = 0.0;
        for (; e < end; ++e)
        {
            const int row = inner[e];
            dot += value[e] * x[row];
            if (row < last)
                y[row] += value[e] * xj;
        }
        y[j] += dot;
    }
}

void SymmetricProduct::multiply(const SparseMatrix& lower, const double shift, const Eigen::VectorXd& x,
                                Eigen::VectorXd& y, const int threads) const
{
    assert_that(lower.nonZeros() == nonzeros && lower.cols() == x.size());
    y.resize(x.size());
    const std::size_t blocks = block_start.size() - 1;
    struct None
    {
    };
    share_items<None>(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), blocks)),
                      blocks, [&](const std::size_t block, None&) { multiply_block(lower, shift, x, y, block); });
}

} // namespace Velquor
