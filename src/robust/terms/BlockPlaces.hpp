#pragma once
// Where an element's Hessian goes in the lower pattern, stored small: a term keeps this for every
// element for the whole run, and at a million faces the full table of positions
// (LowerPattern::element_positions, (3V)^2 numbers per element) takes more memory than the factor.
//
// The pattern keeps the three coordinates of a free vertex as consecutive columns with the same
// rows below their own block, and as consecutive rows in every column they appear in. So one
// position places a whole 3 x 3 block: per pair of distinct vertices of the element, the position
// of the entry (first coordinate of the one with the higher reduced index, first coordinate of
// the other); the block's other entries, and each vertex's own block below the diagonal, follow
// from the pattern's column starts, which every table of places shares. Elements with a fixed or
// a repeated vertex, which one position per pair cannot describe, keep the full table of
// positions instead.

#include <Derivo/Parallel/LowerPattern.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Velquor
{

// The compact form of an element's places: per pair of its vertices (a, b), b < a, the position
// of the pair's block's first entry. It describes elements whose vertices are distinct and free;
// any other keeps a full table of positions, marked by general_mark(its index) in the first slot.
template <int V>
struct PairFirsts
{
    static constexpr int pairs = V * (V - 1) / 2;
    using Firsts = std::array<int, pairs>;

    // Whether the compact form describes the element with these vertices, whose first coordinates
    // have the reduced indices r (-1: fixed).
    static bool describes(const std::array<int, V>& vertices, const std::array<int, V>& r)
    {
        for (std::size_t a = 0; a < V; ++a)
        {
            if (r[a] < 0)
                return false;
            for (std::size_t b = 0; b < a; ++b)
                if (vertices[a] == vertices[b])
                    return false;
        }
        return true;
    }

    static Firsts find(const Derivo::LowerPattern<3>& lower, const std::array<int, V>& r)
    {
        Firsts firsts;
        std::size_t next = 0;
        for (std::size_t a = 1; a < V; ++a)
            for (std::size_t b = 0; b < a; ++b)
                firsts[next++] = lower.position(std::max(r[a], r[b]), std::min(r[a], r[b]));
        return firsts;
    }

    static int general_mark(const std::size_t index) { return -1 - static_cast<int>(index); }
    static std::size_t general_index(const int mark) { return static_cast<std::size_t>(-1 - mark); }
};

// The block of the pair of local vertices (a, b) whose first entry is at `first`: which of them
// gives its rows, and where its entry (row + i, column + j) is: column + j starts
// (column_start[column + j] - column_start[column]) entries after column, and holds one row fewer
// above the block. column_start: the pattern's column starts, which are its diagonal positions.
struct PairBlock
{
    int row = 0, column = 0; // local vertices
    int first = 0, low = 0;  // the position of entry (0, 0); the reduced index of the column vertex
    const int* column_start = nullptr;
    int at(const int i, const int j) const { return first + (column_start[low + j] - column_start[low]) - j + i; }
};

template <std::size_t V>
PairBlock pair_block(const int first, const std::array<int, V>& r, const int a, const int b, const int* column_start)
{
    const bool a_is_row = r[static_cast<std::size_t>(a)] > r[static_cast<std::size_t>(b)];
    const int column = a_is_row ? b : a;
    return PairBlock{a_is_row ? a : b, column, first, r[static_cast<std::size_t>(column)], column_start};
}

template <int V>
class BlockPlaces
{
    static_assert(V >= 2, "an element of one vertex has no pair to keep");

public:
    static constexpr int pairs = PairFirsts<V>::pairs; // of distinct vertices
    using FullTable = std::array<int, 9 * V * V>;

    // Appends the places of the element with these vertices.
    void add(const Derivo::LowerPattern<3>& lower, const std::array<int, V>& vertices)
    {
        if (!columns)
            columns = lower.column_starts();
        std::array<int, V> r;
        for (std::size_t a = 0; a < V; ++a)
            r[a] = lower.reduced(3 * static_cast<std::int64_t>(vertices[a]));
        if (!PairFirsts<V>::describes(vertices, r))
        {
            starts.emplace_back()[0] = PairFirsts<V>::general_mark(full.size());
            full.push_back(lower.element_positions<V>(vertices));
            return;
        }
        starts.push_back(PairFirsts<V>::find(lower, r));
    }

    void reserve(const std::size_t elements) { starts.reserve(elements); }

    // Calls entry(position, p, q) once for every entry of element e's block that the lower pattern
    // stores, where p and q are the local coordinates (3 * vertex + coordinate) of its row and its
    // column; r[a] is the reduced index of vertex a's first coordinate (used only for compact
    // elements). A repeated coordinate of an element with a repeated vertex gets both its (p, q) and
    // its (q, p), in the order of the full table's rows.
    template <typename Entry>
    void for_each_entry(const std::size_t e, const std::array<int, V>& r, Entry&& entry) const
    {
        visit<false>(e, r, entry);
    }

    // The same for the entries whose row and column are one coordinate of two vertices (p % 3 ==
    // q % 3): a Hessian that is a multiple of the identity per pair of vertices has no others.
    template <typename Entry>
    void for_each_same_coordinate_entry(const std::size_t e, const std::array<int, V>& r, Entry&& entry) const
    {
        visit<true>(e, r, entry);
    }

    void clear()
    {
        starts.clear();
        full.clear();
    }

private:
    // Per element, in the compact form of PairFirsts (or marking the element's full table).
    using Firsts = typename PairFirsts<V>::Firsts;

    template <bool same_coordinate_only, typename Entry>
    void visit(const std::size_t e, const std::array<int, V>& r, Entry& entry) const
    {
        const Firsts& firsts = starts[e];
        if (firsts[0] < 0)
        {
            const FullTable& table = full[PairFirsts<V>::general_index(firsts[0])];
            for (int p = 0; p < 3 * V; ++p)
                for (int q = 0; q < 3 * V; ++q)
                {
                    const int slot = table[static_cast<std::size_t>(p * 3 * V + q)];
                    if (slot >= 0 && (!same_coordinate_only || p % 3 == q % 3))
                        entry(slot, p, q);
                }
            return;
        }
        const int* const column = columns->data();
        for (int a = 0; a < V; ++a) // column j of a vertex holds rows j, j + 1, j + 2 in a row, from the diagonal on
        {
            const int first = r[static_cast<std::size_t>(a)];
            for (int j = 0; j < 3; ++j)
                for (int i = j; i < 3; ++i)
                    if (!same_coordinate_only || i == j)
                        entry(column[first + j] + (i - j), 3 * a + i, 3 * a + j);
        }
        std::size_t next = 0;
        for (int a = 1; a < V; ++a)
            for (int b = 0; b < a; ++b)
            {
                const PairBlock block = pair_block(firsts[next++], r, a, b, column);
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        if (!same_coordinate_only || i == j)
                            entry(block.at(i, j), 3 * block.row + i, 3 * block.column + j);
            }
    }

    std::vector<Firsts> starts;
    std::vector<FullTable> full;
    std::shared_ptr<const std::vector<int>> columns; // the pattern's column starts
};

} // namespace Velquor
