#include "VertexFans.hpp"

#include <cstddef>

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

// The corners around every vertex, in face order, one vertex after another: those of vertex v
// are corners[first[v], first[v + 1]).
struct CornersAround
{
    std::vector<std::size_t> first;
    std::vector<Corner> corners;
};

CornersAround corners_around(const FlatFaces& faces, const int n)
{
    CornersAround around;
    around.first.assign(static_cast<std::size_t>(n) + 1, 0);
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (std::size_t i = 0; i < faces.corners(f); ++i)
            ++around.first[static_cast<std::size_t>(faces.corner(f, i)) + 1];
    for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v)
        around.first[v + 1] += around.first[v];
    std::vector<std::size_t> filled(around.first.begin(), around.first.end() - 1);
    around.corners.resize(around.first.back());
    for (std::size_t f = 0; f < faces.size(); ++f)
    {
        const std::size_t s = faces.corners(f);
        for (std::size_t i = 0; i < s; ++i)
            around.corners[filled[static_cast<std::size_t>(faces.corner(f, i))]++] =
                Corner{faces.corner(f, (i + 1) % s), faces.corner(f, (i + s - 1) % s)};
    }
    return around;
}

// The corner whose next is `next`, or nullptr.
const Corner* following(const Corner* begin, const Corner* end, const int next)
{
    for (const Corner* c = begin; c != end; ++c)
        if (c->next == next)
            return c;
    return nullptr;
}

// One step around the vertex goes from a corner's next to its previous; a fan takes every corner
// once. Fans are small, so the corners are searched in turn.
std::vector<int> neighbour_cycle(const Corner* begin, const Corner* end)
{
    const auto count = static_cast<std::size_t>(end - begin);
    if (count == 0)
        return {};
    for (const Corner* c = begin + 1; c != end; ++c)
        if (following(begin, c, c->next))
            return {}; // two faces leave the vertex along one edge
    std::vector<int> cycle = {begin->next};
    while (cycle.size() <= count)
    {
        const Corner* step = following(begin, end, cycle.back());
        if (!step)
            return {};
        if (step->previous == cycle.front())
            break;
        cycle.push_back(step->previous);
    }
    return cycle.size() == count ? cycle : std::vector<int>{};
}

} // namespace

std::vector<std::vector<int>> neighbour_cycles(const FlatFaces& faces, const int n_vertices)
{
    const CornersAround around = corners_around(faces, n_vertices);
    std::vector<std::vector<int>> cycles(static_cast<std::size_t>(n_vertices));
    for (std::size_t v = 0; v < cycles.size(); ++v)
        cycles[v] = neighbour_cycle(around.corners.data() + around.first[v], around.corners.data() + around.first[v + 1]);
    return cycles;
}

} // namespace Velquor
