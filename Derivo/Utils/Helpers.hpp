#pragma once
// Small utilities shared by the framework and its users.

#include <Derivo/Utils/Report.hpp>

#include <cstdint>
#include <vector>

namespace Derivo
{

// The handles 0, 1, ..., n-1, e.g. one per vertex of a mesh.
inline std::vector<std::int64_t> range(std::int64_t n)
{
    assert_geq(n, 0);
    std::vector<std::int64_t> result(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        result[static_cast<std::size_t>(i)] = i;
    return result;
}

} // namespace Derivo
