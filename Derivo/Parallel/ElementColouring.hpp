#pragma once
// Colours of elements such that no two elements of one colour share a variable handle.
//
// Elements of one colour can then add their gradients and Hessian blocks into a global matrix at
// the same time without any two writing to the same entry; taking the colours one after another,
// every entry receives its contributions in one fixed order, whatever the number of threads.

#include <cstdint>
#include <vector>

namespace Derivo
{

// handles(e) gives the variable handles of element e (any range of integers in [0, n_handles)).
// Greedy in element order: each element takes the lowest colour that none of the elements before
// it that share a handle has. Returns the elements of every colour, in increasing order.
template <typename Handles>
std::vector<std::vector<std::int64_t>> colour_elements(const std::int64_t n_elements, const std::int64_t n_handles,
                                                        const Handles& handles)
{
    // One bit per colour and handle, in blocks of 64 colours created as they are needed.
    std::vector<std::vector<std::uint64_t>> used;
    std::vector<std::vector<std::int64_t>> colours;
    for (std::int64_t e = 0; e < n_elements; ++e)
    {
        for (std::size_t block = 0;; ++block)
        {
            if (block == used.size())
                used.emplace_back(static_cast<std::size_t>(n_handles), 0);
            std::vector<std::uint64_t>& mask = used[block];
            std::uint64_t taken = 0;
            for (const auto h : handles(e))
                taken |= mask[static_cast<std::size_t>(h)];
            if (taken == ~std::uint64_t(0))
                continue;
            int bit = 0;
            while (taken & (std::uint64_t(1) << bit))
                ++bit;
            for (const auto h : handles(e))
                mask[static_cast<std::size_t>(h)] |= std::uint64_t(1) << bit;
            const std::size_t colour = 64 * block + static_cast<std::size_t>(bit);
            if (colour >= colours.size())
                colours.resize(colour + 1);
            colours[colour].push_back(e);
            break;
        }
    }
    return colours;
}

} // namespace Derivo
