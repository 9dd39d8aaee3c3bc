#include "VertexFans.hpp"

#include <cstddef>
#include <map>

namespace Velquor
{

namespace
{

// Around each vertex: for every face through it, the corner after and the corner before it.
struct Corner
{
    int next = 0;
    int previous = 0;
};

std::vector<std::vector<Corner>> corners_around(const FlatFaces& faces, const int n)
{
    std::vector<std::vector<Corner>> around(static_cast<std::size_t>(n));
    for (std::size_t f = 0; f < faces.size(); ++f)
    {
        const std::size_t s = faces.corners(f);
        for (std::size_t i = 0; i < s; ++i)
            around[static_cast<std::size_t>(faces.corner(f, i))].push_back(
                Corner{faces.corner(f, (i + 1) % s), faces.corner(f, (i + s - 1) % s)});
    }
    return around;
}

std::vector<int> neighbour_cycle(const std::vector<Corner>& corners)
{
    if (corners.empty())
        return {};
    std::map<int, int> following; // next -> previous: one step around the vertex
    for (const Corner& c : corners)
        if (!following.emplace(c.next, c.previous).second)
            return {};
    std::vector<int> cycle = {corners.front().next};
    while (cycle.size() <= corners.size())
    {
        const auto step = following.find(cycle.back());
        if (step == following.end())
            return {};
        if (step->second == cycle.front())
            break;
        cycle.push_back(step->second);
    }
    return cycle.size() == corners.size() ? cycle : std::vector<int>{};
}

} // namespace

std::vector<std::vector<int>> neighbour_cycles(const FlatFaces& faces, const int n_vertices)
{
    const std::vector<std::vector<Corner>> around = corners_around(faces, n_vertices);
    std::vector<std::vector<int>> cycles(around.size());
    for (std::size_t v = 0; v < around.size(); ++v)
        cycles[v] = neighbour_cycle(around[v]);
    return cycles;
}

} // namespace Velquor
