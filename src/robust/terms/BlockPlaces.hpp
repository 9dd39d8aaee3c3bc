#pragma once
// Where an element's Hessian goes in the lower pattern, stored small: a term keeps this for every
// element for the whole run, and at a million faces the full table of positions
// (LowerPattern::element_positions, (3V)^2 numbers per element) takes more memory than the factor.
//
// The pattern keeps the three coordinates of a free vertex as consecutive rows of every column
// they appear in, so one position per column places a whole 3 x 3 block: per pair of the
// element's vertices (a, b), b <= a, a vertex with itself included, and per coordinate j of the
// one with the lower reduced index, the position of the other's first coordinate in that column
// (for a vertex with itself, of its coordinate j: the diagonal). Elements with a fixed or a
// repeated vertex, which the table cannot describe, keep the full table of positions instead.

#include <Derivo/Parallel/LowerPattern.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velquor
{

template <int V>
class BlockPlaces
{
public:
    static constexpr int pairs = V * (V + 1) / 2;
    using FullTable = std::array<int, 9 * V * V>;

    // Appends the places of the element with these vertices.
    void add(const Derivo::LowerPattern<3>& lower, const std::array<int, V>& vertices)
    {
        std::array<int, V> r;
        bool compact = true;
        for (std::size_t a = 0; a < V; ++a)
        {
            r[a] = lower.reduced(3 * static_cast<std::int64_t>(vertices[a]));
            compact = compact && r[a] >= 0;
            for (std::size_t b = 0; b < a; ++b)
                compact = compact && vertices[a] != vertices[b];
        }
        general.push_back(compact ? -1 : static_cast<int>(full.size()));
        starts.emplace_back();
        if (!compact)
        {
            full.push_back(lower.element_positions<V>(vertices));
            return;
        }
        std::size_t next = 0;
        for (std::size_t a = 0; a < V; ++a)
            for (std::size_t b = 0; b <= a; ++b)
            {
                for (const int position : lower.block_positions(std::max(r[a], r[b]), std::min(r[a], r[b])))
                    starts.back()[next++] = position;
            }
    }

    void reserve(const std::size_t elements)
    {
        starts.reserve(elements);
        general.reserve(elements);
    }

    // Calls entry(position, p, q) once for every entry of element e's block that the lower pattern
    // stores, where p and q are the local coordinates (3 * vertex + coordinate) of its row and its
    // column; r[a] is the reduced index of vertex a's first coordinate (used only for compact
    // elements). A repeated coordinate of an element with a repeated vertex gets both its (p, q) and
    // its (q, p), in the order of the full table's rows.
    template <typename Entry>
    void for_each_entry(const std::size_t e, const std::array<int, V>& r, Entry&& entry) const
    {
        const int g = general[e];
        if (g >= 0)
        {
            const FullTable& table = full[static_cast<std::size_t>(g)];
            for (int p = 0; p < 3 * V; ++p)
                for (int q = 0; q < 3 * V; ++q)
                {
                    const int slot = table[static_cast<std::size_t>(p * 3 * V + q)];
                    if (slot >= 0)
                        entry(slot, p, q);
                }
            return;
        }
        const std::array<int, 3 * pairs>& s = starts[e];
        std::size_t next = 0;
        for (int a = 0; a < V; ++a)
            for (int b = 0; b <= a; ++b, next += 3)
            {
                if (a == b) // column j holds rows j, j + 1, j + 2 in a row, from the diagonal on
                {
                    for (int j = 0; j < 3; ++j)
                        for (int i = j; i < 3; ++i)
                            entry(s[next + static_cast<std::size_t>(j)] + (i - j), 3 * a + i, 3 * a + j);
                    continue;
                }
                const bool a_is_row = r[static_cast<std::size_t>(a)] > r[static_cast<std::size_t>(b)];
                const int row = a_is_row ? a : b, column = a_is_row ? b : a;
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        entry(s[next + static_cast<std::size_t>(j)] + i, 3 * row + i, 3 * column + j);
            }
    }

    void clear()
    {
        starts.clear();
        general.clear();
        full.clear();
    }

private:
    std::vector<std::array<int, 3 * pairs>> starts;
    std::vector<int> general; // per element: index into full, or -1
    std::vector<FullTable> full;
};

} // namespace Velquor
