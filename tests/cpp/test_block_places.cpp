/*
 * Checks the positions that an element's Hessian entries get in the value array of a sparse lower
 * triangle, one way of asking against another. Elements are coupled into a LowerPattern, the
 * pattern is built, and only then are positions looked up. BlockPlaces is compared with the 9 x 9
 * table of element_positions by adding the same numbers through both and comparing the sums. Two
 * further cases hold block_positions against single positions and same_coordinate_positions
 * against that table.
 */
#include "robust/terms/BlockPlaces.hpp"

#include <Derivo/Parallel/LowerPattern.hpp>

#include <doctest/doctest.h>

#include <Eigen/SparseCore>

#include <array>
#include <random>
#include <vector>

namespace
{

// Six vertices, of which vertex 4 is fixed; elements of three vertices in every order, with the
// fixed one, and with a vertex twice (a degenerate face).
const std::vector<std::array<int, 3>> elements = {
    {0, 1, 2}, {2, 1, 0}, {5, 0, 3}, {3, 5, 1}, {1, 4, 2}, {4, 3, 5}, {2, 2, 3}, {0, 5, 0},
};

// Maps each of the 18 coordinates to its number among the free ones, or to -1 at the fixed vertex.
// The numbers run on without a gap past vertex 4: vertex 3 has 9, 10, 11 and vertex 5 has 12, 13,
// 14. Those of a free vertex are consecutive, so its first one is enough to find the other two.
std::vector<int> reduced_numbering()
{
    std::vector<int> reduced_of;
    int next = 0;
    for (int v = 0; v < 6; ++v)
        for (int c = 0; c < 3; ++c)
            reduced_of.push_back(v == 4 ? -1 : next++);
    return reduced_of;
}

// Couples every element into lower and builds the pattern.
Eigen::SparseMatrix<double> couple_all(Derivo::LowerPattern<3>& lower)
{
    for (const std::array<int, 3>& e : elements)
        lower.couple(e);
    return lower.build();
}

// The pattern of every element, and the places of each.
struct Placed
{
    // Members are initialised in the order of their declaration, and each step needs the one
    // before: lower takes the numbering, and pattern is built from lower. The constructor body
    // fills places last, once the pattern exists.
    std::vector<int> reduced_of = reduced_numbering();
    Derivo::LowerPattern<3> lower{reduced_of, 6};
    Eigen::SparseMatrix<double> pattern = couple_all(lower);
    Velquor::BlockPlaces<3> places;

    Placed()
    {
        // The tests ask for element k by its index in the list, so the elements must be added in
        // that order.
        for (const std::array<int, 3>& e : elements)
            places.add(lower, e);
    }
};

} // namespace

TEST_CASE("block places put every element entry where the full table of positions puts it")
{
    const Placed placed;
    const std::vector<int>& reduced_of = placed.reduced_of;
    const Derivo::LowerPattern<3>& lower = placed.lower;
    const Eigen::SparseMatrix<double>& pattern = placed.pattern;
    const Velquor::BlockPlaces<3>& places = placed.places;

    std::mt19937 rng(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (std::size_t k = 0; k < elements.size(); ++k)
    {
        CAPTURE(k);
        const std::array<int, 3>& e = elements[k];
        // Symmetric, so the sums do not depend on whether an entry is read as (p, q) or as (q, p).
        Eigen::Matrix<double, 9, 9> H;
        for (int p = 0; p < 9; ++p)
            for (int q = 0; q <= p; ++q)
                H(p, q) = H(q, p) = uniform(rng);

        // Reference: every entry of the full table, as the terms added it before.
        std::vector<double> expected(static_cast<std::size_t>(pattern.nonZeros()), 0.0);
        const std::array<int, 81> table = lower.element_positions<3>(e);
        for (int p = 0; p < 9; ++p)
            for (int q = 0; q < 9; ++q)
                if (table[static_cast<std::size_t>(p * 9 + q)] >= 0)
                    expected[static_cast<std::size_t>(table[static_cast<std::size_t>(p * 9 + q)])] += H(p, q);

        std::vector<double> got(expected.size(), 0.0);
        std::array<int, 3> r;
        for (std::size_t a = 0; a < 3; ++a)
            r[a] = reduced_of[static_cast<std::size_t>(3 * e[a])];
        int calls = 0;
        places.for_each_entry(k, r, [&](const int slot, const int p, const int q) {
            // The row's coordinate is never below the column's in the reduced numbering.
            CHECK(reduced_of[static_cast<std::size_t>(3 * e[static_cast<std::size_t>(p / 3)] + p % 3)] >=
                  reduced_of[static_cast<std::size_t>(3 * e[static_cast<std::size_t>(q / 3)] + q % 3)]);
            got[static_cast<std::size_t>(slot)] += H(p, q);
            ++calls;
        });
        for (std::size_t s = 0; s < got.size(); ++s)
            CHECK(got[s] == expected[s]); // bit for bit: each entry is added once, the same number
        // The number of calls is checked only for three different free vertices, where it is 9 *
        // 10 / 2 = 45. The first four elements qualify; {1, 4, 2} has the fixed vertex and {2, 2,
        // 3} a repeated one.
        const bool compact = e[0] != e[1] && e[1] != e[2] && e[0] != e[2] && e[0] != 4 && e[1] != 4 && e[2] != 4;
        if (compact)
            CHECK(calls == 45); // the lower triangle of a 9 x 9 block
    }
}

TEST_CASE("the block positions of two coupled free vertices are those of their entries one by one")
{
    const std::vector<int> reduced_of = reduced_numbering();
    Derivo::LowerPattern<3> lower(reduced_of, 6);
    couple_all(lower); // positions are looked up in the built pattern
    for (const std::array<int, 3>& e : elements)
        for (const int a : e)
            for (const int b : e)
            {
                // Pairs with ra < rb lie in the upper triangle; the loops meet them again with a
                // and b swapped.
                const int ra = reduced_of[static_cast<std::size_t>(3 * a)], rb = reduced_of[static_cast<std::size_t>(3 * b)];
                if (ra < 0 || rb < 0 || ra < rb)
                    continue;
                CAPTURE(a);
                CAPTURE(b);
                const std::array<int, 3> block = lower.block_positions(ra, rb);
                // One position for each column of the block, that of its topmost entry in the
                // lower triangle. Vertices 3 and 2 (ra = 9, rb = 6) give (9, 6), (9, 7), (9, 8);
                // vertex 2 with itself gives the diagonal (6, 6), (7, 7), (8, 8).
                for (int j = 0; j < 3; ++j)
                    CHECK(block[static_cast<std::size_t>(j)] == lower.position(ra == rb ? rb + j : ra, rb + j));
            }
}

TEST_CASE("the same-coordinate positions of an element are those of its full table of positions")
{
    const std::vector<int> reduced_of = reduced_numbering();
    Derivo::LowerPattern<3> lower(reduced_of, 6);
    couple_all(lower);
    for (const std::array<int, 3>& e : elements)
    {
        CAPTURE(e[0]);
        CAPTURE(e[1]);
        CAPTURE(e[2]);
        const std::array<int, 81> table = lower.element_positions<3>(e);
        const std::array<int, 27> kept = lower.same_coordinate_positions<3>(e);
        // For i = 2, j = 1, c = 0 the index in kept is 7 * 3 = 21 and the one in the table is 6 *
        // 9 + 3 = 57.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int c = 0; c < 3; ++c)
                    CHECK(kept[static_cast<std::size_t>((3 * i + j) * 3 + c)] ==
                          table[static_cast<std::size_t>((3 * i + c) * 9 + 3 * j + c)]);
    }
}

TEST_CASE("block places give the same-coordinate entries where the full table of positions puts them")
{
    const Placed placed;
    const std::vector<int>& reduced_of = placed.reduced_of;
    const Derivo::LowerPattern<3>& lower = placed.lower;
    const Eigen::SparseMatrix<double>& pattern = placed.pattern;
    const Velquor::BlockPlaces<3>& places = placed.places;
    for (std::size_t k = 0; k < elements.size(); ++k)
    {
        CAPTURE(k);
        const std::array<int, 3>& e = elements[k];
        // Each entry (p, q) of one coordinate gets a number of its own, so a wrong place or a
        // missing or doubled entry shows in the sums.
        const auto weight = [](const int p, const int q) { return static_cast<double>(1 << p) + 1024.0 * (1 << q); };
        std::vector<double> expected(static_cast<std::size_t>(pattern.nonZeros()), 0.0);
        const std::array<int, 81> table = lower.element_positions<3>(e);
        for (int p = 0; p < 9; ++p)
            for (int q = 0; q < 9; ++q)
                if (p % 3 == q % 3 && table[static_cast<std::size_t>(p * 9 + q)] >= 0)
                    expected[static_cast<std::size_t>(table[static_cast<std::size_t>(p * 9 + q)])] += weight(p, q);

        std::vector<double> got(expected.size(), 0.0);
        std::array<int, 3> r;
        for (std::size_t a = 0; a < 3; ++a)
            r[a] = reduced_of[static_cast<std::size_t>(3 * e[a])];
        places.for_each_same_coordinate_entry(k, r, [&](const int slot, const int p, const int q) {
            CHECK(p % 3 == q % 3);
            // The weight is not symmetric, so a swapped row and column shows too: (4, 1) gives 16
            // + 2048 = 2064, but (1, 4) gives 2 + 16384 = 16386. These are small integers, so
            // their sums are exact in a double and can be compared with ==.
            got[static_cast<std::size_t>(slot)] += weight(p, q);
        });
        for (std::size_t s = 0; s < got.size(); ++s)
            CHECK(got[s] == expected[s]);
    }
}
