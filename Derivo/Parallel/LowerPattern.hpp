#pragma once
// A sparse Hessian assembled into a pattern fixed once per optimisation: the lower triangle of the
// system in the free coordinates, and for every element the positions its block is added to.
//
// Building the matrix from triplets costs a sort of all element entries in every evaluation, and
// the triplets take more memory than the matrix. With a fixed pattern an evaluation only adds each
// element's entries at precomputed positions of the value array.
//
// Coordinates: handle h owns the global coordinates Dim*h .. Dim*h + Dim-1. free_index maps each
// global coordinate to its reduced index, or -1 for a fixed one; reduced indices must increase with
// the global index (as a reduced basis of unit columns numbers them). Only entries (row, column)
// with row >= column in the reduced numbering are stored; every free coordinate gets its diagonal.

#include <Derivo/Utils/Report.hpp>

#include <Eigen/SparseCore>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Derivo
{

template <int Dim>
class LowerPattern
{
public:
    LowerPattern(std::vector<int> free_coordinates, const std::int64_t n_handles)
        : free_index(std::move(free_coordinates)), handle_count(n_handles)
    {
        assert_eq(static_cast<std::int64_t>(free_index.size()), Dim * n_handles);
        for (const int r : free_index)
            reduced_count += r >= 0 ? 1 : 0;
    }

    // Records that the handles of one element are coupled (handles: any range of handles).
    template <typename Handles>
    void couple(const Handles& handles)
    {
        for (const auto a : handles)
            for (const auto b : handles)
                if (a > b)
                    pairs.emplace_back(static_cast<std::int64_t>(b), static_cast<std::int64_t>(a));
    }

    // The pattern, with zero values, after every element has been coupled.
    Eigen::SparseMatrix<double> build()
    {
        // The higher handles coupled to each handle, in increasing order and each once: the pairs
        // sorted by their lower handle first (by counting), then every handle's few partners.
        std::vector<std::int64_t> first(static_cast<std::size_t>(handle_count) + 1, 0);
        for (const auto& pair : pairs)
            ++first[static_cast<std::size_t>(pair.first) + 1];
        for (std::size_t b = 0; b < static_cast<std::size_t>(handle_count); ++b)
            first[b + 1] += first[b];
        std::vector<std::int64_t> partners(pairs.size()), next(first.begin(), first.end() - 1);
        for (const auto& pair : pairs)
            partners[static_cast<std::size_t>(next[static_cast<std::size_t>(pair.first)]++)] = pair.second;
        std::vector<std::pair<std::int64_t, std::int64_t>>().swap(pairs);
        std::vector<std::int64_t> last(static_cast<std::size_t>(handle_count));
        for (std::size_t b = 0; b < last.size(); ++b)
        {
            const auto begin = partners.begin() + first[b], end = partners.begin() + first[b + 1];
            std::sort(begin, end);
            last[b] = std::unique(begin, end) - partners.begin();
        }

        Eigen::SparseMatrix<double> M(reduced_count, reduced_count);
        std::vector<int> outer(static_cast<std::size_t>(reduced_count) + 1, 0);
        std::vector<int> inner;
        for (std::int64_t b = 0; b < handle_count; ++b)
        {
            const auto from = static_cast<std::size_t>(first[static_cast<std::size_t>(b)]);
            const auto to = static_cast<std::size_t>(last[static_cast<std::size_t>(b)]);
            for (int cb = 0; cb < Dim; ++cb)
            {
                const int column = free_index[static_cast<std::size_t>(Dim * b + cb)];
                if (column < 0)
                    continue;
                for (int ca = cb; ca < Dim; ++ca) // the handle's own block, lower part
                {
                    const int row = free_index[static_cast<std::size_t>(Dim * b + ca)];
                    if (row >= 0)
                        inner.push_back(row);
                }
                for (std::size_t p = from; p < to; ++p)
                    for (int ca = 0; ca < Dim; ++ca)
                    {
                        const int row = free_index[static_cast<std::size_t>(Dim * partners[p] + ca)];
                        if (row >= 0)
                            inner.push_back(row);
                    }
                outer[static_cast<std::size_t>(column) + 1] = static_cast<int>(inner.size());
            }
        }
        M.resizeNonZeros(static_cast<Eigen::Index>(inner.size()));
        std::copy(outer.begin(), outer.end(), M.outerIndexPtr());
        std::copy(inner.begin(), inner.end(), M.innerIndexPtr());
        std::fill(M.valuePtr(), M.valuePtr() + inner.size(), 0.0);
        // The structure stays for the position look-ups below, without the values or spare room.
        inner.shrink_to_fit();
        rows = std::move(inner);
        starts = std::make_shared<const std::vector<int>>(std::move(outer));
        return M;
    }

    // After build(): the position of every column's first entry, its diagonal, and the number of
    // entries last (the pattern's column starts). A table of places that keeps one position per
    // 3 x 3 block derives the block's other entries from these, and shares them.
    std::shared_ptr<const std::vector<int>> column_starts() const { return starts; }

    // Position in the value array of entry (a, b) of the reduced system, both free; the stored
    // triangle decides which of (a, b) and (b, a) it is.
    int position(const int a, const int b) const
    {
        const int row = std::max(a, b), column = std::min(a, b);
        const int* const outer = starts->data();
        const int* begin = rows.data() + outer[column];
        const int* end = rows.data() + outer[column + 1];
        const int* it = std::lower_bound(begin, end, row);
        assert_that(it != end && *it == row);
        return static_cast<int>(it - rows.data());
    }

    // position(a, b), with a guess: the position of an entry stored just before it in its column
    // (the rows of one handle follow one another there), or -1. The guess is checked.
    int position(const int a, const int b, const int guess) const
    {
        const int row = std::max(a, b), column = std::min(a, b);
        const int next = guess + 1;
        const int* const outer = starts->data();
        if (guess >= 0 && next >= outer[column] && next < outer[column + 1] && rows[static_cast<std::size_t>(next)] == row)
            return next;
        return position(a, b);
    }

    // For two handles whose Dim coordinates are all free, with first coordinates high >= low (a
    // handle with itself: high == low): per coordinate j of the lower one, the position of entry
    // (high, low + j), or for a handle with itself of the diagonal entry (low + j, low + j). The
    // columns of one handle hold the same rows below its own block, so one search finds all of
    // them (position(high, low + j) for each j, as many searches, finds the same).
    std::array<int, Dim> block_positions(const int high, const int low) const
    {
        const int* const outer = starts->data();
        std::array<int, Dim> found;
        const int first = high == low ? outer[low] : position(high, low);
        for (int j = 0; j < Dim; ++j) // column low + j starts j entries later in its own block
            found[static_cast<std::size_t>(j)] = first + (outer[low + j] - outer[low]) - (high == low ? 0 : j);
        return found;
    }

    // For an element of V handles: per pair of them (i, j) and coordinate c, at (V i + j) Dim + c,
    // the position of the entry of coordinate c of both, (Dim i + c, Dim j + c) in the element's
    // numbering, or -1 where it is not stored: those entries of element_positions, found with
    // one search per pair where both handles have all their coordinates free (block_positions).
    template <int V, typename Handles>
    std::array<int, Dim * V * V> same_coordinate_positions(const Handles& handles) const
    {
        std::array<int, Dim * V * V> kept;
        std::array<int, V> first;
        bool whole = true; // every handle's coordinates all free, or all fixed
        for (int i = 0; i < V; ++i)
        {
            const std::int64_t h = static_cast<std::int64_t>(handles[static_cast<std::size_t>(i)]);
            first[static_cast<std::size_t>(i)] = reduced(Dim * h);
            for (int c = 1; c < Dim; ++c)
                whole = whole && reduced(Dim * h + c) ==
                                     (first[static_cast<std::size_t>(i)] < 0 ? -1 : first[static_cast<std::size_t>(i)] + c);
        }
        if (!whole)
        {
            const std::array<int, Dim * V * Dim * V> table = element_positions<V>(handles);
            for (int i = 0; i < V; ++i)
                for (int j = 0; j < V; ++j)
                    for (int c = 0; c < Dim; ++c)
                        kept[static_cast<std::size_t>((V * i + j) * Dim + c)] =
                            table[static_cast<std::size_t>((Dim * i + c) * Dim * V + Dim * j + c)];
            return kept;
        }
        for (int i = 0; i < V; ++i)
            for (int j = 0; j < V; ++j)
            {
                const int ri = first[static_cast<std::size_t>(i)], rj = first[static_cast<std::size_t>(j)];
                const auto at = static_cast<std::size_t>((V * i + j) * Dim);
                if (ri < 0 || rj < 0 || ri < rj)
                {
                    for (int c = 0; c < Dim; ++c)
                        kept[at + static_cast<std::size_t>(c)] = -1;
                    continue;
                }
                // Row ri + c of column rj + c: c rows below row ri there (for one handle, its diagonal).
                const std::array<int, Dim> block = block_positions(ri, rj);
                for (int c = 0; c < Dim; ++c)
                    kept[at + static_cast<std::size_t>(c)] = block[static_cast<std::size_t>(c)] + (ri == rj ? 0 : c);
            }
        return kept;
    }

    int reduced(const std::int64_t global) const { return free_index[static_cast<std::size_t>(global)]; }
    int reduced_size() const { return reduced_count; }

    // For an element whose local coordinate p is coordinate p % Dim of handles[p / Dim]: the
    // position of every local pair (p, q), row-major, or -1 when the pair is not stored (a fixed
    // coordinate, or the upper triangle). Adding H(p, q) at every non-negative position adds the
    // element's whole block, each symmetric pair once and a handle repeated in the element twice,
    // as its derivatives require.
    template <int V, typename Handles>
    std::array<int, Dim * V * Dim * V> element_positions(const Handles& handles) const
    {
        constexpr int k = Dim * V;
        std::array<int, k * k> slots;
        const std::array<int, k> r = reduced_coordinates<k>(handles);
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b)
            {
                const int ra = r[static_cast<std::size_t>(a)], rb = r[static_cast<std::size_t>(b)];
                const int guess = a % Dim != 0 ? slots[static_cast<std::size_t>((a - 1) * k + b)] : -1;
                slots[static_cast<std::size_t>(a * k + b)] = ra >= 0 && rb >= 0 && ra >= rb ? position(ra, rb, guess) : -1;
            }
        return slots;
    }

    // Entries of an element's symmetric block that element_lower_positions describes: the local pairs
    // (a, b) with a >= b, row by row.
    static constexpr int lower_pairs(const int k) { return k * (k + 1) / 2; }

    // For an element whose local coordinate p is coordinate p % Dim of handles[p / Dim]: where each
    // local pair (a, b), a >= b, of its block goes. s >= 0: add H(a, b) at position s; -1: not
    // stored (a fixed coordinate); s <= -2: add 2 H(a, b) at position -s - 2, for a != b on one
    // coordinate (a handle repeated in the element), where both H(a, b) and H(b, a) belong.
    template <int V, typename Handles>
    std::array<int, lower_pairs(Dim * V)> element_lower_positions(const Handles& handles) const
    {
        constexpr int k = Dim * V;
        std::array<int, lower_pairs(k)> slots;
        const std::array<int, k> r = reduced_coordinates<k>(handles);
        std::size_t next = 0;
        for (int a = 0; a < k; ++a)
            for (int b = 0; b <= a; ++b)
            {
                const int ra = r[static_cast<std::size_t>(a)], rb = r[static_cast<std::size_t>(b)];
                const int guess = a % Dim != 0 && b < a ? slots[static_cast<std::size_t>((a - 1) * a / 2 + b)] : -1;
                int slot = -1;
                if (ra >= 0 && rb >= 0)
                    slot = a != b && ra == rb ? -position(ra, rb) - 2 : position(ra, rb, guess);
                slots[next++] = slot;
            }
        return slots;
    }

    // Positions of the diagonal entries, by reduced index.
    std::vector<int> diagonal_positions() const
    {
        std::vector<int> d(static_cast<std::size_t>(reduced_count));
        for (int j = 0; j < reduced_count; ++j)
            d[static_cast<std::size_t>(j)] = position(j, j);
        return d;
    }

private:
    template <int k, typename Handles>
    std::array<int, k> reduced_coordinates(const Handles& handles) const
    {
        std::array<int, k> r;
        int p = 0;
        for (const auto h : handles)
            for (int c = 0; c < Dim; ++c)
            {
                assert_less(p, k);
                r[static_cast<std::size_t>(p++)] = reduced(Dim * static_cast<std::int64_t>(h) + c);
            }
        assert_eq(p, k);
        return r;
    }

    std::vector<int> free_index;
    std::int64_t handle_count = 0;
    int reduced_count = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs; // (lower handle, higher handle)
    std::shared_ptr<const std::vector<int>> starts; // of the built pattern's columns, and its rows:
    std::vector<int> rows;                          // its structure, for the look-ups

};

} // namespace Derivo
