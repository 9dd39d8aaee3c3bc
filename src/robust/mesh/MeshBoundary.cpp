#include "MeshBoundary.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace Velquor
{

std::vector<std::vector<int>> boundary_neighbours(const FlatFaces& faces, const int n_vertices)
{
    std::map<std::pair<int, int>, int> edge_count;
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (std::size_t i = 0; i < faces.corners(f); ++i)
        {
            const int a = faces.corner(f, i), b = faces.corner(f, (i + 1) % faces.corners(f));
            if (a != b)
                ++edge_count[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<std::vector<int>> neighbours(static_cast<std::size_t>(n_vertices));
    for (const auto& [edge, count] : edge_count)
        if (count == 1)
        {
            neighbours[static_cast<std::size_t>(edge.first)].push_back(edge.second);
            neighbours[static_cast<std::size_t>(edge.second)].push_back(edge.first);
        }
    return neighbours;
}

} // namespace Velquor
