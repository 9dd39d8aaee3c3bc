/*
 * Finds boundary edges by sorting all face sides and keeping those that occur once, which needs no
 * edge map.
 */
#include "MeshBoundary.hpp"

#include <algorithm>
#include <utility>

namespace Velquor
{

std::vector<std::vector<int>> boundary_neighbours(const FlatFaces& faces, const int n_vertices)
{
    // Every side of every face as (lower, higher) end, sorted: an edge of one face appears once.
    std::vector<std::pair<int, int>> sides;
    sides.reserve(faces.indices.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (std::size_t i = 0; i < faces.corners(f); ++i)
        {
            const int a = faces.corner(f, i), b = faces.corner(f, (i + 1) % faces.corners(f));
            // A side from a vertex to itself is no edge and would otherwise make the vertex its
            // own neighbour.
            if (a != b)
                sides.emplace_back(std::min(a, b), std::max(a, b));
        }
    std::sort(sides.begin(), sides.end());
    std::vector<std::vector<int>> neighbours(static_cast<std::size_t>(n_vertices));
    for (std::size_t i = 0; i < sides.size();)
    {
        std::size_t end = i + 1;
        while (end < sides.size() && sides[end] == sides[i])
            ++end;
        // Longer runs are edges shared by two or more sides. Triangles 0 1 2 and 0 2 3 give (0,2)
        // twice, so it is dropped, and vertex 0 keeps the neighbours 1 and 3.
        if (end - i == 1)
        {
            neighbours[static_cast<std::size_t>(sides[i].first)].push_back(sides[i].second);
            neighbours[static_cast<std::size_t>(sides[i].second)].push_back(sides[i].first);
        }
        i = end;
    }
    return neighbours;
}

} // namespace Velquor
