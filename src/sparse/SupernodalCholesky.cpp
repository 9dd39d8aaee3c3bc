#include "SupernodalCholesky.hpp"

#include <Derivo/Utils/Report.hpp>


#include "DenseKernels.hpp"
#include "EliminationTree.hpp"
#include "ShareItems.hpp"

#include <Derivo/Parallel/ParallelFor.hpp>

#include <metis.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <cstdint>
#include <numeric>
#include <type_traits>

namespace Velquor
{

namespace
{

// Columns with one structure form blocks up to this width: wide blocks run the dense kernels near
// their peak and spare the copies of the updates between the links of a long chain (the
// separators at the top of the tree).
constexpr int max_supernode_width = 256;

// Merging blocks of different structures stops at this width: the explicit zeros it adds would
// cost more than they save.
constexpr int max_merged_width = 96;

// Entries of L per thread below which a factorisation uses fewer threads.
constexpr std::size_t min_entries_per_thread = 50000;

// The same for a substitution, which does two operations per entry where the factorisation does
// dozens; starting a thread costs about as much as substituting some 100,000 entries.
constexpr std::size_t min_solve_entries_per_thread = 1000000;

// A piece of the substitutions on several threads holds at most this share of the entries of L:
// small enough that the threads share the pieces evenly, large enough that the supernodes above
// them (a few separators at the top of the tree) hold a small share.
constexpr double piece_share = 1.0 / 32.0;

// Nested dissection by METIS on the graph of A's off-diagonal pattern (A holds at least its lower
// triangle); old_of_new[i] is the column of A that becomes column i. Consecutive columns with the
// same neighbours and each other (the coordinates of one mesh vertex) are ordered as one node of
// the graph, weighted by their number, and stay together: METIS then sees a graph about nine times
// smaller. Tiny or edgeless graphs, which METIS need not handle, take the identity, and so does a
// failure (the ordering only affects speed).
std::vector<int> fill_reducing_ordering(const Eigen::SparseMatrix<double>& A)
{
    const int size = static_cast<int>(A.rows());
    std::vector<int> identity(static_cast<std::size_t>(size));
    std::iota(identity.begin(), identity.end(), 0);

    // Every column's neighbours and itself, sorted.
    std::vector<std::int64_t> start(static_cast<std::size_t>(size) + 1, 0);
    for (Eigen::Index j = 0; j < A.outerSize(); ++j)
        for (Eigen::SparseMatrix<double>::InnerIterator it(A, j); it; ++it)
            if (it.row() > j)
            {
                ++start[static_cast<std::size_t>(it.row()) + 1];
                ++start[static_cast<std::size_t>(j) + 1];
            }
    for (int j = 0; j < size; ++j)
        start[static_cast<std::size_t>(j) + 1] += start[static_cast<std::size_t>(j)] + 1; // + itself
    if (size < 8 || start.back() == size)
        return identity;
    std::vector<int> neighbours(static_cast<std::size_t>(start.back()));
    std::vector<std::int64_t> next(start.begin(), start.end() - 1);
    // Column j's list receives the columns before it as they are met (in increasing order), then
    // itself and its rows below the diagonal: sorted as it is filled when A's rows are sorted
    // within each column, as they are in a compressed Eigen matrix.
    for (Eigen::Index j = 0; j < A.outerSize(); ++j)
    {
        neighbours[static_cast<std::size_t>(next[static_cast<std::size_t>(j)]++)] = static_cast<int>(j);
        for (Eigen::SparseMatrix<double>::InnerIterator it(A, j); it; ++it)
            if (it.row() > j)
            {
                neighbours[static_cast<std::size_t>(next[static_cast<std::size_t>(it.row())]++)] = static_cast<int>(j);
                neighbours[static_cast<std::size_t>(next[static_cast<std::size_t>(j)]++)] = static_cast<int>(it.row());
            }
    }
    const auto begin_of = [&](int j) { return neighbours.begin() + start[static_cast<std::size_t>(j)]; };
    for (int j = 0; j < size; ++j)
        if (!std::is_sorted(begin_of(j), begin_of(j + 1)))
            std::sort(begin_of(j), begin_of(j + 1));

    // Runs of consecutive columns with equal lists form the nodes of the graph METIS orders.
    std::vector<int> node_of(static_cast<std::size_t>(size));
    std::vector<int> first_column = {0};
    for (int j = 1; j < size; ++j)
    {
        const bool same = std::equal(begin_of(j - 1), begin_of(j), begin_of(j), begin_of(j + 1));
        if (!same)
            first_column.push_back(j);
        node_of[static_cast<std::size_t>(j)] = static_cast<int>(first_column.size()) - 1;
    }
    const auto nodes = static_cast<idx_t>(first_column.size());
    first_column.push_back(size);
    std::vector<idx_t> xadj(static_cast<std::size_t>(nodes) + 1, 0), adjacency, weight(static_cast<std::size_t>(nodes));
    for (idx_t v = 0; v < nodes; ++v)
    {
        const int j = first_column[static_cast<std::size_t>(v)];
        weight[static_cast<std::size_t>(v)] = first_column[static_cast<std::size_t>(v) + 1] - j;
        idx_t last = -1;
        for (auto it = begin_of(j); it != begin_of(j + 1); ++it) // sorted, so the nodes come sorted too
        {
            const idx_t u = node_of[static_cast<std::size_t>(*it)];
            if (u != v && u != last)
                adjacency.push_back(u);
            last = u;
        }
        xadj[static_cast<std::size_t>(v) + 1] = static_cast<idx_t>(adjacency.size());
    }
    std::vector<int>().swap(neighbours);
    if (nodes < 2 || adjacency.empty())
        return identity;

    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    options[METIS_OPTION_SEED] = 1; // the same ordering on every run
    std::vector<idx_t> perm(static_cast<std::size_t>(nodes)), iperm(static_cast<std::size_t>(nodes));
    idx_t count = nodes;
    if (METIS_NodeND(&count, xadj.data(), adjacency.data(), weight.data(), options, perm.data(), iperm.data()) !=
        METIS_OK)
        return identity;
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(size));
    for (const idx_t v : perm)
        for (int j = first_column[static_cast<std::size_t>(v)]; j < first_column[static_cast<std::size_t>(v) + 1]; ++j)
            order.push_back(j);
    return order;
}

} // namespace

// Relaxed supernodes: a supernode whose parent column starts the next supernode is merged into
// it when the explicit zeros this adds to the dense block are few. Small blocks cost more in
// bookkeeping than in arithmetic, so merging them pays even with some zeros.
std::vector<SupernodalCholesky::Supernode> SupernodalCholesky::amalgamate(
    const std::vector<Supernode>& fundamental, const std::vector<int>& parent,
    const std::vector<std::size_t>& below)
{
    const auto rows_of = [&](const Supernode& s) {
        return static_cast<double>(s.width) + static_cast<double>(below[static_cast<std::size_t>(s.first + s.width - 1)]);
    };
    std::vector<Supernode> merged;
    if (fundamental.empty())
        return merged;
    Supernode current = fundamental.front();
    double stored_nonzeros = rows_of(current) * current.width; // entries of the blocks merged so far
    for (std::size_t k = 1; k < fundamental.size(); ++k)
    {
        const Supernode& next = fundamental[k];
        const int last = current.first + current.width - 1;
        const double next_nonzeros = rows_of(next) * next.width;
        const int width = current.width + next.width;
        const double block = (static_cast<double>(current.width) + rows_of(next)) * width;
        const double zeros = (block - stored_nonzeros - next_nonzeros) / block;
        const bool adjacent = parent[static_cast<std::size_t>(last)] == next.first;
        const bool cheap = width <= 4 || (width <= 16 && zeros < 0.5) || (width <= 48 && zeros < 0.1) ||
                           (width <= max_merged_width && zeros < 0.05);
        if (adjacent && cheap)
        {
            current.width = width;
            stored_nonzeros += next_nonzeros;
        }
        else
        {
            merged.push_back(current);
            current = next;
            stored_nonzeros = next_nonzeros;
        }
    }
    merged.push_back(current);
    return merged;
}

void SupernodalCholesky::analyzePattern(const SparseMatrix& A)
{
    assert_eq(A.rows(), A.cols());
    n = A.rows();
    const int size = static_cast<int>(n);
    status = Eigen::InvalidInput;

    old_of_new = fill_reducing_ordering(A);
    new_of_old.assign(static_cast<std::size_t>(size), 0);
    for (int i = 0; i < size; ++i)
        new_of_old[static_cast<std::size_t>(old_of_new[static_cast<std::size_t>(i)])] = i;

    symbolic::PermutedLower lower = symbolic::permuted_lower(A, new_of_old);
    pattern_nonzeros = A.nonZeros();
    const std::vector<int> parent = symbolic::elimination_tree(lower);
    std::vector<int>().swap(lower.row_start);
    std::vector<int>().swap(lower.row_columns);
    const std::vector<std::size_t> counts = symbolic::column_counts(lower, parent); // rows below the diagonal

    // Column j joins the supernode of j - 1 when it is j - 1's parent and has j - 1's structure
    // minus j - 1 itself: then the columns form one dense block of L.
    supernodes.clear();
    for (int j = 0; j < size; ++j)
    {
        const bool joins = j > 0 && parent[static_cast<std::size_t>(j) - 1] == j &&
                           counts[static_cast<std::size_t>(j) - 1] == counts[static_cast<std::size_t>(j)] + 1 &&
                           supernodes.back().width < max_supernode_width;
        if (joins)
            ++supernodes.back().width;
        else
        {
            Supernode s;
            s.first = j;
            s.width = 1;
            supernodes.push_back(s);
        }
    }
    supernodes = amalgamate(supernodes, parent, counts);
    supernode_of.assign(static_cast<std::size_t>(size), -1);
    for (std::size_t k = 0; k < supernodes.size(); ++k)
    {
        Supernode& s = supernodes[k];
        for (int c = 0; c < s.width; ++c)
            supernode_of[static_cast<std::size_t>(s.first + c)] = static_cast<int>(k);
    }
    for (Supernode& s : supernodes)
    {
        const int p = parent[static_cast<std::size_t>(s.first + s.width - 1)];
        s.parent = p < 0 ? -1 : supernode_of[static_cast<std::size_t>(p)];
    }
    children.assign(supernodes.size(), {});
    for (std::size_t k = 0; k < supernodes.size(); ++k)
        if (supernodes[k].parent >= 0)
            children[static_cast<std::size_t>(supernodes[k].parent)].push_back(static_cast<int>(k));

    // The columns of a supernode form a path of the tree, so its rows are its columns and those of
    // its last column of L: the rows below it of A's entries in its columns and of its children's
    // rows, a union that costs the supernodes' rows, not the entries of L.
    std::vector<int> mark(static_cast<std::size_t>(size), -1);
    for (std::size_t k = 0; k < supernodes.size(); ++k)
    {
        Supernode& s = supernodes[k];
        const int last = s.first + s.width - 1;
        s.rows.resize(static_cast<std::size_t>(s.width));
        std::iota(s.rows.begin(), s.rows.end(), s.first);
        const auto take = [&](const int row) {
            if (row > last && mark[static_cast<std::size_t>(row)] != static_cast<int>(k))
            {
                mark[static_cast<std::size_t>(row)] = static_cast<int>(k);
                s.rows.push_back(row);
            }
        };
        for (int e = lower.start[static_cast<std::size_t>(s.first)]; e < lower.start[static_cast<std::size_t>(last) + 1]; ++e)
            take(lower.rows[static_cast<std::size_t>(e)]);
        for (const int child : children[k])
        {
            const Supernode& c = supernodes[static_cast<std::size_t>(child)];
            std::for_each(c.rows.begin() + c.width, c.rows.end(), take);
        }
        std::sort(s.rows.begin() + s.width, s.rows.end());
        assert_eq(s.rows.size(), static_cast<std::size_t>(s.width) + counts[static_cast<std::size_t>(last)]);
        s.rows.shrink_to_fit();
    }
    for (const Supernode& s : supernodes)
        if (s.rows.size() > max_front_rows)
            report_error("The linear system is too large to factor: a dense block of its factor would have more than 65536 rows.");

    std::size_t offset = 0;
    for (Supernode& s : supernodes)
    {
        s.offset = offset;
        offset += dense::packed_size(s.width) + (s.rows.size() - static_cast<std::size_t>(s.width)) * static_cast<std::size_t>(s.width);
    }
    factor_size = offset;
    Entries<double>().swap(factor); // allocated by factorize(), in the precision it is asked for
    Entries<float>().swap(factor_single);
    term.active = false;
    factor_flops = 0.0;
    for (const Supernode& s : supernodes)
    {
        const double w = s.width, k = static_cast<double>(s.rows.size()) - w;
        factor_flops += w * w * w / 3.0 + w * w * k + w * k * k;
    }

    // Every value of A and every row of an update goes to a fixed place in its front: store the
    // places instead of the rows, so assembling needs no lookup by row.
    std::vector<int> local(static_cast<std::size_t>(size), -1);
    lower_start = std::move(lower.start);
    lower_places.resize(lower.rows.size());
    for (std::size_t k = 0; k < supernodes.size(); ++k)
    {
        Supernode& s = supernodes[k];
        for (std::size_t r = 0; r < s.rows.size(); ++r)
            local[static_cast<std::size_t>(s.rows[r])] = static_cast<int>(r);
        for (int c = s.first; c < s.first + s.width; ++c)
            for (int e = lower_start[static_cast<std::size_t>(c)]; e < lower_start[static_cast<std::size_t>(c) + 1]; ++e)
                lower_places[static_cast<std::size_t>(e)] =
                    static_cast<FrontPlace>(local[static_cast<std::size_t>(lower.rows[static_cast<std::size_t>(e)])]);
    }
    std::vector<int>().swap(lower.rows);
    lower_values = std::move(lower.source);
    for (Supernode& s : supernodes)
    {
        if (s.parent < 0)
            continue;
        const Supernode& p = supernodes[static_cast<std::size_t>(s.parent)];
        for (std::size_t r = 0; r < p.rows.size(); ++r)
            local[static_cast<std::size_t>(p.rows[r])] = static_cast<int>(r);
        s.in_parent.resize(s.rows.size() - static_cast<std::size_t>(s.width));
        for (std::size_t a = 0; a < s.in_parent.size(); ++a)
            s.in_parent[a] = static_cast<FrontPlace>(local[static_cast<std::size_t>(s.rows[static_cast<std::size_t>(s.width) + a])]);
    }

    order_leaves();
    find_solve_pieces();
    status = Eigen::Success;
}

// The updates awaiting their parents form a stack whose height is the factorisation's transient
// memory. Factoring the children of a supernode one subtree after another, the updates of those
// done are held while the next subtree is factored: its own peak comes on top of them. The
// largest peak is smallest when the children are taken in decreasing order of their subtree's
// peak minus their update (Liu's rule), and this is the order of the leaves' subtrees that the
// factorisation takes. Where a thread climbs from a leaf is all that changes: a parent assembles
// its children's updates in the order of `children` all the same, so the factor does not change.
void SupernodalCholesky::order_leaves()
{
    const std::size_t count = supernodes.size();
    std::vector<double> update(count), peak(count);
    std::vector<std::vector<int>> taken(count); // per supernode, its children in the order they are factored
    std::vector<int> roots;
    for (std::size_t s = 0; s < count; ++s) // children come before their parents
    {
        const double k = static_cast<double>(supernodes[s].rows.size()) - supernodes[s].width;
        update[s] = k * (k + 1.0) / 2.0; // the entries of the lower triangle, all an update touches
        std::vector<int>& order = taken[s];
        order = children[s];
        std::stable_sort(order.begin(), order.end(), [&](const int a, const int b) {
            return peak[static_cast<std::size_t>(a)] - update[static_cast<std::size_t>(a)] >
                   peak[static_cast<std::size_t>(b)] - update[static_cast<std::size_t>(b)];
        });
        double held = 0.0;
        for (const int child : order)
        {
            peak[s] = std::max(peak[s], held + peak[static_cast<std::size_t>(child)]);
            held += update[static_cast<std::size_t>(child)];
        }
        peak[s] = std::max(peak[s], held + update[s]); // its own update is made before theirs are assembled
        if (supernodes[s].parent < 0)
            roots.push_back(static_cast<int>(s));
    }
    leaves.clear();
    std::vector<int> path;
    for (const int root : roots) // depth first, children in their order
    {
        path.assign(1, root);
        while (!path.empty())
        {
            const auto s = static_cast<std::size_t>(path.back());
            path.pop_back();
            if (taken[s].empty())
                leaves.push_back(static_cast<int>(s));
            path.insert(path.end(), taken[s].rbegin(), taken[s].rend());
        }
    }
}

// A piece is a whole subtree with at most piece_share of the entries of L whose parent's subtree
// has more; the supernodes of no piece form the top. A supernode's rows are its ancestors'
// columns, increasing up the tree, so the rows in its own piece come first.
void SupernodalCholesky::find_solve_pieces()
{
    const std::size_t count = supernodes.size();
    std::vector<double> subtree(count, 0.0);
    for (std::size_t s = 0; s < count; ++s) // children come before their parents
    {
        subtree[s] += static_cast<double>(supernodes[s].rows.size()) * supernodes[s].width;
        if (supernodes[s].parent >= 0)
            subtree[static_cast<std::size_t>(supernodes[s].parent)] += subtree[s];
    }
    const double limit = piece_share * static_cast<double>(factor_size);
    std::vector<int> piece_of(count, -1), root_of_piece;
    for (std::size_t s = count; s-- > 0;)
    {
        const int parent = supernodes[s].parent;
        if (subtree[s] > limit)
            continue;
        if (parent < 0 || subtree[static_cast<std::size_t>(parent)] > limit)
        {
            piece_of[s] = static_cast<int>(root_of_piece.size());
            root_of_piece.push_back(static_cast<int>(s));
        }
        else
            piece_of[s] = piece_of[static_cast<std::size_t>(parent)];
    }
    std::vector<std::vector<int>> members(root_of_piece.size());
    pieces.clear();
    top.clear();
    after_pieces.clear();
    inside_rows.assign(count, 0);
    in_piece.assign(count, false);
    later_offset.assign(count, 0);
    later_size = 0;
    for (std::size_t s = 0; s < count; ++s)
    {
        const Supernode& node = supernodes[s];
        const int m = static_cast<int>(node.rows.size());
        if (piece_of[s] < 0)
        {
            top.push_back(static_cast<int>(s));
            after_pieces.push_back(static_cast<int>(s));
            inside_rows[s] = m;
            continue;
        }
        members[static_cast<std::size_t>(piece_of[s])].push_back(static_cast<int>(s));
        in_piece[s] = true;
        const Supernode& root = supernodes[static_cast<std::size_t>(root_of_piece[static_cast<std::size_t>(piece_of[s])])];
        const int last = root.first + root.width - 1;
        inside_rows[s] = static_cast<int>(std::upper_bound(node.rows.begin(), node.rows.end(), last) - node.rows.begin());
        if (inside_rows[s] < m)
        {
            after_pieces.push_back(static_cast<int>(s));
            later_offset[s] = later_size;
            const std::size_t terms_per_row = m > small_front_rows ? 1 : static_cast<std::size_t>(node.width);
            later_size += static_cast<std::size_t>(m - inside_rows[s]) * terms_per_row;
        }
    }
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](const std::size_t a, const std::size_t b) {
        return subtree[static_cast<std::size_t>(root_of_piece[a])] > subtree[static_cast<std::size_t>(root_of_piece[b])];
    });
    for (const std::size_t p : order)
        pieces.push_back(std::move(members[p]));
}

void SupernodalCholesky::set_threads(const int count)
{
    threads = std::max(1, count);
}

// Assembles the front of supernode s from A's values (plus the shift on the diagonal) and the
// updates of its children (in the order of `children`), factors it and leaves its own update in
// updates[s]. The front's first `width` columns are assembled and factored where L keeps them, and
// the rest, the Schur complement, in the lower triangle of its own block, which becomes the update:
// nothing is copied (but for a factor kept in another precision, whose block below the diagonal is
// assembled and factored in scratch as well). False when the matrix is not positive definite.
template <typename T, typename Stored>
bool SupernodalCholesky::factor_supernode(const std::size_t s, const double* values, const double shift,
                                          std::vector<Update<T>>& updates, FrontScratch<T>& scratch)
{
    const Supernode& node = supernodes[s];
    const int m = static_cast<int>(node.rows.size());
    const int w = node.width;
    const int k = m - w;
    Stored* const packed = writable_entries<Stored>() + node.offset;
    Stored* const stored_below = packed + dense::packed_size(w); // k x w, column-major
    T* below = nullptr;
    if constexpr (std::is_same_v<T, Stored>)
        below = stored_below;
    else
    {
        scratch.below.resize(static_cast<std::size_t>(k) * static_cast<std::size_t>(w));
        below = scratch.below.data();
    }
    std::vector<T>& diagonal = scratch.diagonal;
    std::fill(below, below + static_cast<std::ptrdiff_t>(k) * w, T(0));
    // The diagonal block is assembled and factored as a w x w matrix (its lower triangle), and
    // packed into L at the end.
    diagonal.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(w));
    for (int c = 0; c < w; ++c)
        std::fill(diagonal.data() + static_cast<std::ptrdiff_t>(c) * w + c, diagonal.data() + static_cast<std::ptrdiff_t>(c + 1) * w,
                  T(0));
    Update<T> own;
    if (k > 0)
    {
        // Only the lower triangle is ever read or written; the rest stays untouched (and, for a
        // large block, never becomes resident).
        own.reset(new T[static_cast<std::size_t>(k) * static_cast<std::size_t>(k)]);
        for (int c = 0; c < k; ++c)
            std::fill(own.get() + static_cast<std::ptrdiff_t>(c) * k + c, own.get() + static_cast<std::ptrdiff_t>(c + 1) * k,
                      T(0));
    }
    // Column col < w of the front: its rows r < w in the diagonal block, the others below; the
    // places of a column's entries increase, so they go to the one and then to the other.
    const auto top_of = [&](const int col) { return diagonal.data() + static_cast<std::ptrdiff_t>(col) * w; };
    const auto bottom_of = [&](const int col) { return below + static_cast<std::ptrdiff_t>(col) * k - w; };
    for (int c = 0; c < w; ++c)
    {
        const int column = node.first + c;
        T* const top = top_of(c);
        T* const bottom = bottom_of(c);
        auto e = static_cast<std::size_t>(lower_start[static_cast<std::size_t>(column)]);
        const auto end = static_cast<std::size_t>(lower_start[static_cast<std::size_t>(column) + 1]);
        for (; e < end && lower_places[e] < w; ++e)
            top[lower_places[e]] += static_cast<T>(values[lower_values[e]]);
        for (; e < end; ++e)
            bottom[lower_places[e]] += static_cast<T>(values[lower_values[e]]);
        top[c] += static_cast<T>(shift); // the column's own row is its position c in the front
    }
    for (const int child : children[s])
    {
        const Supernode& c = supernodes[static_cast<std::size_t>(child)];
        Update<T>& update = updates[static_cast<std::size_t>(child)];
        const int kc = static_cast<int>(c.in_parent.size());
        const FrontPlace* const place = c.in_parent.data();
        for (int b = 0; b < kc; ++b)
        {
            // Column b of the update, from its diagonal down (the upper part is not kept).
            const T* source = update.get() + static_cast<std::ptrdiff_t>(b) * kc;
            const int col = place[b];
            int a = b;
            if (col < w)
            {
                T* const top = top_of(col);
                T* const bottom = bottom_of(col);
                for (; a < kc && place[a] < w; ++a)
                    top[place[a]] += source[a];
                for (; a < kc; ++a)
                    bottom[place[a]] += source[a];
                continue;
            }
            T* const target = own.get() + static_cast<std::ptrdiff_t>(col - w) * k - w;
            for (; a < kc; ++a)
                target[place[a]] += source[a];
        }
        update.reset();
    }

    // Dense partial factorisation: F11 = L11 L11^T, L21 = F21 L11^-T, update = F22 - L21 L21^T.
    if (m <= small_front_rows)
    {
        if (!dense::small_cholesky_panel(m, w, diagonal.data(), w, below, k))
            return false;
        if (k > 0)
            dense::small_subtract_lower_product(k, w, below, k, own.get(), k);
    }
    else
    {
        if (!dense::cholesky_lower(w, diagonal.data(), w))
            return false;
        if (k > 0)
        {
            dense::solve_right_lower_transposed(k, w, diagonal.data(), w, below, k);
            dense::subtract_lower_product(k, w, below, k, own.get(), k);
        }
    }
    for (int j = 0; j < w; ++j)
        std::copy(top_of(j) + j, top_of(j) + w, packed + dense::packed_column(w, j));
    if constexpr (!std::is_same_v<T, Stored>)
        std::copy(below, below + static_cast<std::ptrdiff_t>(k) * w, stored_below);
    if (k > 0)
        updates[s] = std::move(own);
    return true;
}

void SupernodalCholesky::factorize(const SparseMatrix& A)
{
    if (A.rows() != n || A.cols() != n || !A.isCompressed())
    {
        status = Eigen::InvalidInput;
        return;
    }
    factorize(A.valuePtr(), A.nonZeros(), 0.0);
}

void SupernodalCholesky::factorize(const double* values, const Eigen::Index nonzeros, const double shift,
                                   const FactorPrecision precision)
{
    // The term and its memory: W may take a tenth of that of L.
    term.active = false;
    std::vector<double>().swap(term.W);
    std::vector<std::vector<int>>().swap(term.paths);
    std::vector<std::size_t>().swap(term.block);

    if (pattern_nonzeros < 0 || nonzeros != pattern_nonzeros)
    {
        status = Eigen::InvalidInput;
        return;
    }
    kept_precision = precision;
    if (precision == FactorPrecision::full)
    {
        Entries<float>().swap(factor_single);
        factor.resize(factor_size);
        factorize_in<double, double>(values, shift);
    }
    else
    {
        Entries<double>().swap(factor);
        factor_single.resize(factor_size);
        if (precision == FactorPrecision::single)
            factorize_in<float, float>(values, shift);
        else
            factorize_in<double, float>(values, shift);
    }
}

template <typename T, typename Stored>
void SupernodalCholesky::factorize_in(const double* values, const double shift)
{
    dense::use_one_thread();
    std::vector<Update<T>> updates(supernodes.size()); // Schur complements awaiting their parent
    std::vector<std::atomic<int>> waiting(supernodes.size());    // children not yet factored
    for (std::size_t s = 0; s < supernodes.size(); ++s)
        waiting[s].store(static_cast<int>(children[s].size()), std::memory_order_relaxed);
    std::atomic<bool> failed{false};

    // From a leaf up the tree for as long as this thread finished the last child of the parent.
    const auto climb = [&](int s, FrontScratch<T>& scratch) {
        while (s >= 0 && !failed.load(std::memory_order_relaxed))
        {
            if (!factor_supernode<T, Stored>(static_cast<std::size_t>(s), values, shift, updates, scratch))
            {
                failed.store(true);
                return;
            }
            const int parent = supernodes[static_cast<std::size_t>(s)].parent;
            if (parent < 0 || waiting[static_cast<std::size_t>(parent)].fetch_sub(1, std::memory_order_acq_rel) != 1)
                return;
            s = parent;
        }
    };
    // Small factors are done before extra threads would have started.
    const int used = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(threads), 1 + factor_size / min_entries_per_thread));
    std::atomic<std::size_t> next_leaf{0};
    // An exception (out of memory) must not leave a thread: the first is kept and rethrown here.
    std::exception_ptr error;
    std::mutex error_mutex;
    Derivo::share_work(used, [&] {
        try
        {
            FrontScratch<T> scratch; // for the front in hand
            for (std::size_t i = next_leaf++; i < leaves.size(); i = next_leaf++)
                climb(leaves[i], scratch);
        }
        catch (const std::exception&)
        {
            const std::lock_guard<std::mutex> lock(error_mutex);
            if (!error)
                error = std::current_exception();
            failed.store(true);
        }
    });
    status = failed.load() ? Eigen::NumericalIssue : Eigen::Success;
    if (error)
        std::rethrow_exception(error);
}

Eigen::VectorXd SupernodalCholesky::solve(const Eigen::VectorXd& b, const bool with_term) const
{
    assert_eq(b.size(), n);
    assert_that(status == Eigen::Success);
    const bool single = kept_precision != FactorPrecision::full;
    Eigen::VectorXd y(n);
    for (Eigen::Index i = 0; i < n; ++i)
        y[new_of_old[static_cast<std::size_t>(i)]] = b[i];
    single ? forward<float>(y) : forward<double>(y);
    if (term.active && with_term)
        subtract_term_correction(y);
    single ? backward<float>(y) : backward<double>(y);
    Eigen::VectorXd x(n);
    for (Eigen::Index i = 0; i < n; ++i)
        x[i] = y[new_of_old[static_cast<std::size_t>(i)]];
    return x;
}

template <typename T>
void SupernodalCholesky::unpack_diagonal(const Supernode& node, Eigen::MatrixXd& scratch) const
{
    const int w = node.width;
    scratch.resize(w, w);
    for (int j = 0; j < w; ++j)
        std::copy(diagonal_block<T>(node) + dense::packed_column(w, j), diagonal_block<T>(node) + dense::packed_column(w, j + 1),
                  scratch.data() + static_cast<std::ptrdiff_t>(j) * w + j);
}

template void SupernodalCholesky::unpack_diagonal<double>(const Supernode&, Eigen::MatrixXd&) const;
template void SupernodalCholesky::unpack_diagonal<float>(const Supernode&, Eigen::MatrixXd&) const;

template <typename T>
void SupernodalCholesky::forward_supernode(const Supernode& node, double* y, const int end, double* later,
                                           SolveScratch& scratch) const
{
    const int m = static_cast<int>(node.rows.size()), w = node.width, k = m - w;
    const int* rows = node.rows.data();
    const T* const below = block_below<T>(node);
    if (m <= small_front_rows) // plain loops: the columns (rows 0 .. w - 1), then the rows below
    {
        double* const ys = y + node.first;
        for (int j = 0; j < w; ++j)
        {
            const T* top = diagonal_block<T>(node) + dense::packed_column(w, j) - j; // top[i]: row i < w
            const double v = ys[j] /= static_cast<double>(top[j]);
            for (int i = j + 1; i < w; ++i)
                ys[i] -= static_cast<double>(top[i]) * v;
        }
        subtract_below<T>(node, y, w, end);
        if (end < m)
            keep_products_below<T>(node, y, end, later);
        return;
    }
    Eigen::Map<Eigen::VectorXd> ys(y + node.first, w);
    if constexpr (std::is_same_v<T, float>)
        dense::solve_packed_lower(diagonal_block<T>(node), w, ys.data());
    else
    {
        unpack_diagonal<T>(node, scratch.diagonal);
        scratch.diagonal.triangularView<Eigen::Lower>().solveInPlace(ys);
    }
    if (k > 0)
    {
        Eigen::VectorXd& gathered = scratch.gathered;
        gathered.resize(k);
        dense::multiply_block(below, k, w, ys.data(), 1, gathered.data());
        for (int a = 0; a < end - w; ++a)
            y[rows[w + a]] -= gathered[a];
        for (int a = std::max(end - w, 0); a < k; ++a)
            later[w + a - end] = gathered[a];
    }
}

// Every row takes its terms in the order of the columns, as a pass column by column would give
// them, with one load and store of the row instead of one per column.
template <typename T>
void SupernodalCholesky::subtract_below(const Supernode& node, double* const y, const int begin, const int end) const
{
    const int w = node.width, k = static_cast<int>(node.rows.size()) - w;
    const double* const ys = y + node.first;
    const int* const rows = node.rows.data();
    const T* const below = block_below<T>(node);
    for (int i = begin; i < end; ++i)
    {
        double sum = y[rows[i]];
        const T* entry = below + (i - w);
        for (int j = 0; j < w; ++j, entry += k)
            sum -= static_cast<double>(*entry) * ys[j];
        y[rows[i]] = sum;
    }
}

template <typename T>
void SupernodalCholesky::keep_products_below(const Supernode& node, const double* const y, const int begin,
                                             double* later) const
{
    const int w = node.width, k = static_cast<int>(node.rows.size()) - w;
    const double* const ys = y + node.first;
    const T* const below = block_below<T>(node);
    for (int i = begin; i < w + k; ++i)
    {
        const T* entry = below + (i - w);
        for (int j = 0; j < w; ++j, entry += k)
            *later++ = static_cast<double>(*entry) * ys[j];
    }
}

template <typename T>
void SupernodalCholesky::forward_rest(const Supernode& node, double* y, const int begin, const double* later) const
{
    const int m = static_cast<int>(node.rows.size());
    const int* rows = node.rows.data();
    if (m <= small_front_rows) // subtract_below's products, subtracted in its order
    {
        for (int i = begin; i < m; ++i)
        {
            double sum = y[rows[i]];
            for (int j = 0; j < node.width; ++j)
                sum -= *later++;
            y[rows[i]] = sum;
        }
        return;
    }
    for (int i = begin; i < m; ++i)
        y[rows[i]] -= later[i - begin];
}

template <typename T>
void SupernodalCholesky::backward_supernode(const Supernode& node, double* y, SolveScratch& scratch) const
{
    const int m = static_cast<int>(node.rows.size()), w = node.width, k = m - w;
    const int* rows = node.rows.data();
    const T* const below = block_below<T>(node);
    if (m <= small_front_rows)
    {
        // The rows below are read by every column: gathered once.
        double gathered[small_front_rows];
        for (int a = 0; a < k; ++a)
            gathered[a] = y[rows[w + a]];
        double* const ys = y + node.first;
        for (int j = w - 1; j >= 0; --j)
        {
            const T* top = diagonal_block<T>(node) + dense::packed_column(w, j) - j;
            const T* bottom = below + static_cast<std::ptrdiff_t>(j) * k;
            double sum = ys[j];
            for (int i = j + 1; i < w; ++i)
                sum -= static_cast<double>(top[i]) * ys[i];
            for (int a = 0; a < k; ++a)
                sum -= static_cast<double>(bottom[a]) * gathered[a];
            ys[j] = sum / static_cast<double>(top[j]);
        }
        return;
    }
    Eigen::Map<Eigen::VectorXd> ys(y + node.first, w);
    if (k > 0)
    {
        Eigen::VectorXd& gathered = scratch.gathered;
        gathered.resize(k);
        for (int a = 0; a < k; ++a)
            gathered[a] = y[rows[w + a]];
        dense::subtract_transposed_product(below, k, w, gathered.data(), ys.data());
    }
    if constexpr (std::is_same_v<T, float>)
        dense::solve_packed_lower_transposed(diagonal_block<T>(node), w, ys.data());
    else
    {
        unpack_diagonal<T>(node, scratch.diagonal);
        scratch.diagonal.triangularView<Eigen::Lower>().transpose().solveInPlace(ys);
    }
}

int SupernodalCholesky::solve_threads() const
{
    if (pieces.size() < 2)
        return 1;
    return static_cast<int>(std::min<std::size_t>(
        {static_cast<std::size_t>(threads), pieces.size(), 1 + factor_size / min_solve_entries_per_thread}));
}

template <typename T>
void SupernodalCholesky::forward(Eigen::VectorXd& y) const // L y' = y
{
    SolveScratch scratch;
    const int used = solve_threads();
    if (used <= 1)
    {
        for (const Supernode& node : supernodes)
            forward_supernode<T>(node, y.data(), static_cast<int>(node.rows.size()), nullptr, scratch);
        return;
    }
    std::vector<double> later(later_size);
    share_items<SolveScratch>(used, pieces.size(), [&](const std::size_t p, SolveScratch& scratch) {
        for (const int s : pieces[p])
            forward_supernode<T>(supernodes[static_cast<std::size_t>(s)], y.data(), inside_rows[static_cast<std::size_t>(s)],
                                 later.data() + later_offset[static_cast<std::size_t>(s)], scratch);
    });
    for (const int s : after_pieces)
    {
        const auto k = static_cast<std::size_t>(s);
        if (in_piece[k])
            forward_rest<T>(supernodes[k], y.data(), inside_rows[k], later.data() + later_offset[k]);
        else
            forward_supernode<T>(supernodes[k], y.data(), static_cast<int>(supernodes[k].rows.size()), nullptr, scratch);
    }
}

template <typename T>
void SupernodalCholesky::backward(Eigen::VectorXd& y) const // L^T y' = y
{
    SolveScratch scratch;
    const int used = solve_threads();
    if (used <= 1)
    {
        for (auto it = supernodes.rbegin(); it != supernodes.rend(); ++it)
            backward_supernode<T>(*it, y.data(), scratch);
        return;
    }
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        backward_supernode<T>(supernodes[static_cast<std::size_t>(*it)], y.data(), scratch);
    share_items<SolveScratch>(used, pieces.size(), [&](const std::size_t p, SolveScratch& scratch) {
        for (auto it = pieces[p].rbegin(); it != pieces[p].rend(); ++it)
            backward_supernode<T>(supernodes[static_cast<std::size_t>(*it)], y.data(), scratch);
    });
}

} // namespace Velquor
