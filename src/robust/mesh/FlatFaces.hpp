#pragma once
// Polygon faces in the one form the robust planarization reads them: the corners of all faces in
// one array, face after face, and where each face starts. This is also the form in which NumPy
// callers hold them, so no face becomes an object of its own on the way in.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace Velquor
{

struct FlatFaces
{
    std::vector<int> indices;               // the corners of all faces, face after face
    std::vector<std::int64_t> offsets = {0}; // face f is indices[offsets[f]] .. indices[offsets[f + 1] - 1]

    FlatFaces() = default;
    // From one index list per face, for C++ callers that hold faces that way.
    FlatFaces(const std::vector<std::vector<int>>& faces);
    FlatFaces(std::initializer_list<std::vector<int>> faces);

    std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    std::size_t corners(const std::size_t f) const { return static_cast<std::size_t>(offsets[f + 1] - offsets[f]); }
    // Corner i of face f, i < corners(f).
    int corner(const std::size_t f, const std::size_t i) const
    {
        return indices[static_cast<std::size_t>(offsets[f]) + i];
    }
};

// The contract of the faces handed to the robust planarization: offsets that start at 0, never
// decrease and end at the number of corners (checked before any corner is read), then face by face
// three or more corners, each a vertex index in 0 .. n_vertices-1.
void check_faces(const FlatFaces& faces, int n_vertices);

} // namespace Velquor
