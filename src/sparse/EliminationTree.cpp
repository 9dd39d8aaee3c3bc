#include "EliminationTree.hpp"

#include <Derivo/Utils/Report.hpp>

#include <algorithm>
#include <numeric>

namespace Velquor::symbolic
{

namespace
{

std::size_t at(const int i)
{
    return static_cast<std::size_t>(i);
}

// The columns of a forest in an order in which every subtree's columns are consecutive and come
// before its root (depth first).
std::vector<int> postorder(const std::vector<int>& parent)
{
    const int n = static_cast<int>(parent.size());
    std::vector<int> head(at(n), -1), next(at(n), -1);
    for (int j = n - 1; j >= 0; --j) // children listed in increasing order
        if (parent[at(j)] >= 0)
        {
            next[at(j)] = head[at(parent[at(j)])];
            head[at(parent[at(j)])] = j;
        }
    std::vector<int> order, stack;
    order.reserve(at(n));
    for (int root = 0; root < n; ++root)
    {
        if (parent[at(root)] >= 0)
            continue;
        stack.push_back(root);
        while (!stack.empty())
        {
            const int j = stack.back();
            const int child = head[at(j)];
            if (child < 0)
            {
                stack.pop_back();
                order.push_back(j);
            }
            else
            {
                head[at(j)] = next[at(child)]; // the next child on the next visit
                stack.push_back(child);
            }
        }
    }
    return order;
}

} // namespace

// Two counting sorts: by row, then by column taking the rows in increasing order, so that every
// column's rows come out sorted. The first leaves the lists by row that the elimination tree reads.
PermutedLower permuted_lower(const Eigen::SparseMatrix<double>& A, const std::vector<int>& new_of_old)
{
    const int n = static_cast<int>(A.rows());
    PermutedLower lower;
    lower.row_start.assign(at(n) + 1, 0);
    const auto for_each_entry = [&](const auto& visit) {
        for (Eigen::Index j = 0; j < A.outerSize(); ++j)
            for (Eigen::Index k = A.outerIndexPtr()[j]; k < A.outerIndexPtr()[j + 1]; ++k)
            {
                const Eigen::Index i = A.innerIndexPtr()[k];
                if (i < j)
                    continue; // the lower triangle holds everything of a symmetric matrix
                const int a = new_of_old[static_cast<std::size_t>(i)], b = new_of_old[static_cast<std::size_t>(j)];
                visit(std::max(a, b), std::min(a, b), static_cast<int>(k));
            }
    };
    for_each_entry([&](const int row, int, int) { ++lower.row_start[at(row) + 1]; });
    std::partial_sum(lower.row_start.begin(), lower.row_start.end(), lower.row_start.begin());
    const std::size_t entries = at(lower.row_start.back());
    lower.row_columns.resize(entries);
    std::vector<int> row_source(entries);
    std::vector<int> next(lower.row_start.begin(), lower.row_start.end() - 1);
    for_each_entry([&](const int row, const int column, const int value) {
        const std::size_t place = at(next[at(row)]++);
        lower.row_columns[place] = column;
        row_source[place] = value;
    });

    lower.start.assign(at(n) + 1, 0);
    for (const int column : lower.row_columns)
        ++lower.start[at(column) + 1];
    std::partial_sum(lower.start.begin(), lower.start.end(), lower.start.begin());
    lower.rows.resize(entries);
    lower.source.resize(entries);
    next.assign(lower.start.begin(), lower.start.end() - 1);
    for (int row = 0; row < n; ++row)
        for (int e = lower.row_start[at(row)]; e < lower.row_start[at(row) + 1]; ++e)
        {
            const std::size_t place = at(next[at(lower.row_columns[at(e)])]++);
            lower.rows[place] = row;
            lower.source[place] = row_source[at(e)];
        }
    return lower;
}

// Liu's algorithm with path compression: row k of L is the union of the tree paths from the
// columns of row k of A up to k, so the first column that reaches a root below k makes k its parent.
std::vector<int> elimination_tree(const PermutedLower& lower)
{
    const int n = static_cast<int>(lower.row_start.size()) - 1;
    std::vector<int> parent(at(n), -1), ancestor(at(n), -1);
    for (int k = 0; k < n; ++k)
    {
        for (int e = lower.row_start[at(k)]; e < lower.row_start[at(k) + 1]; ++e)
        {
            int r = lower.row_columns[at(e)];
            if (r == k)
                continue;
            while (ancestor[at(r)] != -1 && ancestor[at(r)] != k)
            {
                const int next = ancestor[at(r)];
                ancestor[at(r)] = k;
                r = next;
            }
            if (ancestor[at(r)] == -1)
            {
                ancestor[at(r)] = k;
                parent[at(r)] = k;
            }
        }
    }
    return parent;
}

// Gilbert, Ng and Peyton's method. Row i of L is the subtree of the elimination tree spanned by the
// columns j < i of row i of A (its leaves are among them). Column j of L counts the row subtrees
// that contain j, found as a sum over j's subtree: every column adds 1 for each row whose subtree
// it is a leaf of, and takes 1 off at the lowest common ancestor of that leaf and the row's
// previous leaf (in postorder), where the two paths to i meet; each column also takes 1 off its
// parent for its own diagonal. Leaves and ancestors come from one pass in postorder with a
// disjoint-set forest.
std::vector<std::size_t> column_counts(const PermutedLower& lower, const std::vector<int>& parent)
{
    const int n = static_cast<int>(parent.size());
    const std::vector<int> order = postorder(parent);
    // first[j]: the postorder number of the first column of j's subtree.
    std::vector<int> first(at(n), -1);
    std::vector<long long> delta(at(n), 0);
    for (int k = 0; k < n; ++k)
    {
        int j = order[at(k)];
        delta[at(j)] = first[at(j)] == -1 ? 1 : 0; // a leaf of the tree
        for (; j != -1 && first[at(j)] == -1; j = parent[at(j)])
            first[at(j)] = k;
    }
    std::vector<int> ancestor(at(n)), max_first(at(n), -1), previous_leaf(at(n), -1);
    std::iota(ancestor.begin(), ancestor.end(), 0);
    for (int k = 0; k < n; ++k)
    {
        const int j = order[at(k)];
        if (parent[at(j)] != -1)
            --delta[at(parent[at(j)])];
        for (int e = lower.start[at(j)]; e < lower.start[at(j) + 1]; ++e)
        {
            const int i = lower.rows[at(e)];
            // j is a leaf of row i's subtree when no column of j's subtree came up in row i before.
            if (i <= j || first[at(j)] <= max_first[at(i)])
                continue;
            max_first[at(i)] = first[at(j)];
            const int previous = previous_leaf[at(i)];
            previous_leaf[at(i)] = j;
            ++delta[at(j)];
            if (previous == -1)
                continue;
            int q = previous; // the lowest common ancestor of the previous leaf and j
            while (q != ancestor[at(q)])
                q = ancestor[at(q)];
            for (int s = previous; s != q;)
            {
                const int up = ancestor[at(s)];
                ancestor[at(s)] = q;
                s = up;
            }
            --delta[at(q)];
        }
        if (parent[at(j)] != -1)
            ancestor[at(j)] = parent[at(j)];
    }
    for (int j = 0; j < n; ++j) // children come before their parents
        if (parent[at(j)] != -1)
            delta[at(parent[at(j)])] += delta[at(j)];
    std::vector<std::size_t> counts(at(n));
    for (int j = 0; j < n; ++j)
    {
        assert_that(delta[at(j)] >= 1);
        counts[at(j)] = static_cast<std::size_t>(delta[at(j)] - 1); // without the diagonal
    }
    return counts;
}

} // namespace Velquor::symbolic
