/*
 * Builds the flat corner and offset arrays from nested lists, and validates such arrays before
 * other code indexes through them.
 */
#include "FlatFaces.hpp"

#include <Derivo/Utils/Report.hpp>

namespace Velquor
{

FlatFaces::FlatFaces(const std::vector<std::vector<int>>& faces)
{
    // offsets already holds its leading 0, so each face only appends its end. Faces {0,1,2} and
    // {2,1,3,4} give offsets 0, 3, 7.
    offsets.reserve(faces.size() + 1);
    for (const std::vector<int>& face : faces)
    {
        indices.insert(indices.end(), face.begin(), face.end());
        offsets.push_back(static_cast<std::int64_t>(indices.size()));
    }
}

FlatFaces::FlatFaces(const std::initializer_list<std::vector<int>> faces)
    : FlatFaces(std::vector<std::vector<int>>(faces))
{
}

void check_faces(const FlatFaces& faces, const int n_vertices)
{
    const std::int64_t n_corners = static_cast<std::int64_t>(faces.indices.size());
    // Emptiness is tested first because front() and back() need an element.
    if (faces.offsets.empty() || faces.offsets.front() != 0 || faces.offsets.back() != n_corners)
        report_error("Face offsets must start at 0 and end at the number of corners, " << n_corners << ".");
    // Runs over all faces before any corner is read: with both ends fixed and no decrease, every
    // offset lies within 0 .. n_corners, so the corner reads below stay inside indices. Offsets 0,
    // 9, 7 with 7 corners pass the test above but fail here at face 1.
    for (std::size_t f = 0; f < faces.size(); ++f)
    {
        if (faces.offsets[f + 1] < faces.offsets[f])
            report_error("Face offsets must not decrease; face " << f << " ends before it starts.");
    }
    for (std::size_t f = 0; f < faces.size(); ++f)
    {
        const std::size_t s = faces.corners(f);
        assert_geq(s, std::size_t(3));
        for (std::size_t i = 0; i < s; ++i)
        {
            const int corner = faces.corner(f, i);
            if (corner < 0 || corner >= n_vertices)
                report_error("Face " << f << " has corner index " << corner << ", outside the vertex range 0.."
                                     << n_vertices - 1 << ".");
        }
    }
}

} // namespace Velquor
