#pragma once
// The boundary of a polygon mesh: its edges of one face.

#include "robust/mesh/FlatFaces.hpp"

#include <vector>

namespace Velquor
{

// For every vertex its neighbours across boundary edges (edges used by exactly one face): two
// for a vertex on a manifold boundary, none inside, more where boundaries touch.
std::vector<std::vector<int>> boundary_neighbours(const FlatFaces& faces, int n_vertices);

} // namespace Velquor
