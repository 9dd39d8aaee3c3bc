// Solves with a factored matrix plus a term of low rank, A + U U^T, without a new factorisation.
//
// With P A P^T = L L^T and W = L^-1 P U, A + U U^T = P^T L (I + W W^T) L^T P, and by the Woodbury
// identity (I + W W^T)^-1 = I - W S^-1 W^T with S = I + W^T W, a k x k matrix for k columns of U.
// A column of U with entries in a few rows makes W's column nonzero only on the paths from their
// supernodes to the root of the elimination tree, so W costs a share of a factorisation that the
// paths decide: small for a few columns, as much as a factorisation when the paths cover the top
// of the tree many times over.

#include "SupernodalCholesky.hpp"
#include "DenseKernels.hpp"
#include "ShareItems.hpp"

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Dense>

#include <algorithm>
#include <iterator>

namespace Velquor
{

namespace
{

// W and S together take at most this share of the entries of L (at 256^2 the terms the
// arithmetic admits take below 1%), or this many entries (32 MB) if that is more.
constexpr double max_term_share = 0.1;
constexpr double term_entries_allowed = 4.0 * 1024 * 1024;

} // namespace

std::vector<std::vector<int>> SupernodalCholesky::term_paths(const LowRankTerm& U) const
{
    std::vector<std::vector<int>> paths(supernodes.size());
    for (int j = 0; j < U.columns(); ++j)
        for (int e = U.start[static_cast<std::size_t>(j)]; e < U.start[static_cast<std::size_t>(j) + 1]; ++e)
        {
            const int column = new_of_old[static_cast<std::size_t>(U.rows[static_cast<std::size_t>(e)])];
            std::vector<int>& here = paths[static_cast<std::size_t>(supernode_of[static_cast<std::size_t>(column)])];
            if (here.empty() || here.back() != j)
                here.push_back(j);
        }
    // Children come before their parents: hand every supernode's columns up the tree.
    std::vector<int> merged;
    for (std::size_t s = 0; s < supernodes.size(); ++s)
    {
        const int parent = supernodes[s].parent;
        if (parent < 0 || paths[s].empty())
            continue;
        std::vector<int>& up = paths[static_cast<std::size_t>(parent)];
        merged.clear();
        std::set_union(up.begin(), up.end(), paths[s].begin(), paths[s].end(), std::back_inserter(merged));
        up.swap(merged);
    }
    return paths;
}

bool SupernodalCholesky::add_term(const LowRankTerm& U, const double max_cost)
{
    term.active = false;
    if (status != Eigen::Success)
        return false;
    const int k = U.columns();
    std::vector<std::vector<int>> paths = term_paths(U);
    const double columns = k;
    double flops = columns * columns * (columns / 3.0) + 4.0 * static_cast<double>(factor_size); // S's factor, one solve
    double entries = columns * columns; // of S and W
    for (std::size_t s = 0; s < supernodes.size(); ++s) // substitution, update below, W^T W
    {
        const double a = static_cast<double>(paths[s].size());
        const double m = static_cast<double>(supernodes[s].rows.size()), w = supernodes[s].width;
        flops += a * (w * w + 2.0 * w * (m - w)) + w * a * a;
        entries += a * w;
    }
    // W and S are held beside L. The arithmetic of a factorisation grows faster with the size of
    // the mesh than L does, so on a large mesh a term that is cheap beside it may still need more
    // memory than L itself (thousands of crossing edges at a million faces); a new factorisation
    // needs none beyond the factor it replaces.
    const double entries_allowed = std::max(term_entries_allowed, max_term_share * static_cast<double>(factor_size));
    if (!(flops < max_cost * factor_flops) || !(entries < entries_allowed))
        return false;

    term.columns = k;
    term.paths = std::move(paths);
    if (kept_precision != FactorPrecision::full)
        build_term_correction<float>(U);
    else
        build_term_correction<double>(U);
    term.active = true;
    return true;
}

namespace
{

// The place of column j in a supernode's list of the columns that pass through it.
std::size_t term_slot(const std::vector<int>& active, const int j)
{
    const auto place = std::lower_bound(active.begin(), active.end(), j);
    assert_that(place != active.end() && *place == j);
    return static_cast<std::size_t>(place - active.begin());
}

} // namespace

template <typename T>
void SupernodalCholesky::substitute_term_group(const int first, const int last, Eigen::MatrixXd& G,
                                               Eigen::MatrixXd& diagonal, std::vector<std::size_t>& places)
{
    const std::vector<std::vector<int>>& paths = term.paths;
    const std::vector<std::size_t>& block = term.block;
    std::vector<double>& W = term.W;
    for (std::size_t s = 0; s < supernodes.size(); ++s)
    {
        const std::vector<int>& active = paths[s];
        // The group's columns are consecutive in the supernode's list.
        const auto begin = std::lower_bound(active.begin(), active.end(), first);
        const auto end = std::lower_bound(begin, active.end(), last);
        const int a = static_cast<int>(end - begin);
        if (a == 0)
            continue;
        const Supernode& node = supernodes[s];
        const int m = static_cast<int>(node.rows.size()), w = node.width;
        const T* const below = block_below<T>(node); // (m - w) x w, column-major
        Eigen::Map<Eigen::MatrixXd> B(W.data() + block[s] + static_cast<std::size_t>(begin - active.begin()) * w, w, a);
        if (m <= small_front_rows) // plain loops, as the substitution does
        {
            G.setZero(m - w, a);
            for (int c = 0; c < a; ++c)
                for (int q = 0; q < w; ++q)
                {
                    const T* d = diagonal_block<T>(node) + dense::packed_column(w, q) - q; // d[i]: row i
                    const double v = B(q, c) /= static_cast<double>(d[q]);
                    if (v == 0.0)
                        continue;
                    for (int i = q + 1; i < w; ++i)
                        B(i, c) -= static_cast<double>(d[i]) * v;
                    const T* column_below = below + static_cast<std::ptrdiff_t>(q) * (m - w) - w;
                    for (int i = w; i < m; ++i)
                        G(i - w, c) += static_cast<double>(column_below[i]) * v;
                }
        }
        else
        {
            unpack_diagonal<T>(node, diagonal);
            diagonal.triangularView<Eigen::Lower>().solveInPlace(B);
            G.resize(m - w, a);
            dense::multiply_block(below, m - w, w, B.data(), a, G.data());
        }
        // The rows below, grouped by the supernode they belong to (rows are sorted, supernodes are
        // ranges of columns).
        for (int i = w; i < m;)
        {
            const auto t = static_cast<std::size_t>(supernode_of[static_cast<std::size_t>(node.rows[static_cast<std::size_t>(i)])]);
            const Supernode& target = supernodes[t];
            const std::size_t tw = static_cast<std::size_t>(target.width);
            places.clear();
            for (auto j = begin; j != end; ++j)
                places.push_back(block[t] + term_slot(paths[t], *j) * tw);
            for (; i < m && node.rows[static_cast<std::size_t>(i)] < target.first + target.width; ++i)
            {
                const std::size_t row = static_cast<std::size_t>(node.rows[static_cast<std::size_t>(i)] - target.first);
                for (int c = 0; c < a; ++c)
                    W[places[static_cast<std::size_t>(c)] + row] -= G(i - w, c);
            }
        }
    }
}

template <typename T>
void SupernodalCholesky::build_term_correction(const LowRankTerm& U)
{
    const int k = U.columns();
    const std::vector<std::vector<int>>& paths = term.paths;
    std::vector<std::size_t>& block = term.block;
    block.assign(supernodes.size() + 1, 0);
    for (std::size_t s = 0; s < supernodes.size(); ++s)
        block[s + 1] = block[s] + paths[s].size() * static_cast<std::size_t>(supernodes[s].width);
    std::vector<double>& W = term.W;
    W.assign(block.back(), 0.0);
    for (int j = 0; j < k; ++j)
        for (int e = U.start[static_cast<std::size_t>(j)]; e < U.start[static_cast<std::size_t>(j) + 1]; ++e)
        {
            const int row = new_of_old[static_cast<std::size_t>(U.rows[static_cast<std::size_t>(e)])];
            const auto s = static_cast<std::size_t>(supernode_of[static_cast<std::size_t>(row)]);
            const std::size_t w = static_cast<std::size_t>(supernodes[s].width);
            W[block[s] + term_slot(paths[s], j) * w + static_cast<std::size_t>(row - supernodes[s].first)] +=
                U.values[static_cast<std::size_t>(e)];
        }

    // The columns in groups of a fixed size, each group on its own through the tree (every thread
    // count groups them alike, so the arithmetic is the same for any): supernode by supernode in
    // tree order, substitute the group's part of the block and subtract its update from the blocks
    // of the supernodes its rows below belong to.
    const int groups = (k + term_group - 1) / term_group;
    struct Scratch
    {
        Eigen::MatrixXd G, diagonal;
        std::vector<std::size_t> places; // of the group's columns in an ancestor's block
    };
    const auto substitute = [&](const std::size_t item, Scratch& scratch) {
        const int g = static_cast<int>(item);
        substitute_term_group<T>(g * term_group, std::min(k, (g + 1) * term_group), scratch.G, scratch.diagonal,
                                 scratch.places);
    };
    if (groups > 0)
        share_items<Scratch>(std::min(threads, groups), static_cast<std::size_t>(groups), substitute);

    // S = I + W^T W (lower triangle), supernode by supernode.
    Eigen::MatrixXd S = Eigen::MatrixXd::Identity(k, k);
    for (std::size_t s = 0; s < supernodes.size(); ++s)
    {
        const std::vector<int>& active = paths[s];
        const int w = supernodes[s].width, a = static_cast<int>(active.size());
        const Eigen::Map<const Eigen::MatrixXd> B(W.data() + block[s], w, a);
        for (int c = 0; c < a; ++c)
        {
            const int jc = active[static_cast<std::size_t>(c)];
            for (int d = c; d < a; ++d)
                S(active[static_cast<std::size_t>(d)], jc) += B.col(d).dot(B.col(c));
        }
    }
    term.S.compute(S); // S >= I: always positive definite
}

void SupernodalCholesky::subtract_term_correction(Eigen::VectorXd& y) const
{
    const std::vector<std::vector<int>>& paths = term.paths;
    Eigen::VectorXd Wc = Eigen::VectorXd::Zero(term.columns); // W^T c
    for (std::size_t s = 0; s < supernodes.size(); ++s)
    {
        const std::vector<int>& active = paths[s];
        const int w = supernodes[s].width;
        const auto ys = y.segment(supernodes[s].first, w);
        for (std::size_t c = 0; c < active.size(); ++c)
            Wc[active[c]] +=
                Eigen::Map<const Eigen::VectorXd>(term.W.data() + term.block[s] + c * static_cast<std::size_t>(w), w).dot(ys);
    }
    const Eigen::VectorXd t = term.S.solve(Wc);
    for (std::size_t s = 0; s < supernodes.size(); ++s) // y -= W t, where W has entries
    {
        const std::vector<int>& active = paths[s];
        const int w = supernodes[s].width;
        for (std::size_t c = 0; c < active.size(); ++c)
            y.segment(supernodes[s].first, w) -=
                t[active[c]] * Eigen::Map<const Eigen::VectorXd>(term.W.data() + term.block[s] + c * static_cast<std::size_t>(w), w);
    }
}

} // namespace Velquor
