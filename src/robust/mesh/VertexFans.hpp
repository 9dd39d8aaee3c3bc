#pragma once
// The fan of faces around each vertex of a polygon mesh: its neighbours in cyclic order.

#include "robust/mesh/FlatFaces.hpp"

#include <vector>

namespace Velquor
{

// For every vertex the neighbours it shares an edge with, in the cyclic order of the faces around
// it (consecutive neighbours are the corners before and after the vertex in one face); empty where
// the faces do not close into one fan: a boundary vertex, a non-manifold or an isolated one.
std::vector<std::vector<int>> neighbour_cycles(const FlatFaces& faces, int n_vertices);

} // namespace Velquor
