/*
 * Turns the mesh into weighted sums of vertex positions and stores the value of each as its rest.
 * make_fairness_stencils sorts the vertices, first by their boundary neighbours and then by cycle
 * length, into polylines or one of the Laplacian lists, and the stencil helper computes each rest
 * from the targets. hold_stencils_at replaces every rest by the sum at other positions and leaves
 * vertices and coefficients as they are.
 */
#include "robust/terms/FairnessStencils.hpp"
#include "robust/mesh/MeshBoundary.hpp"
#include "robust/mesh/VertexFans.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Velquor
{

namespace
{

template <int N>
FairnessStencil<N> stencil(const std::array<int, N>& vertices, const std::array<double, N>& coefficients,
                           const std::vector<Eigen::Vector3d>& targets)
{
    FairnessStencil<N> s;
    s.vertices = vertices;
    s.coefficients = coefficients;
    for (int i = 0; i < N; ++i)
        s.rest += coefficients[static_cast<std::size_t>(i)] * targets[static_cast<std::size_t>(vertices[i])];
    return s;
}

// Positions 0, 1 and 3 along a line give 0 - 2 + 3 = 1, the difference between the two spacings;
// even spacing on a straight line gives 0.
FairnessStencil<3> polyline(const int a, const int v, const int c, const std::vector<Eigen::Vector3d>& targets)
{
    return stencil<3>({a, v, c}, {1.0, -2.0, 1.0}, targets);
}

template <int K>
void add_laplacian(std::vector<FairnessStencil<K + 1>>& out, const int v, const std::vector<int>& cycle,
                   const std::vector<Eigen::Vector3d>& targets)
{
    std::array<int, K + 1> vertices{};
    std::array<double, K + 1> coefficients{};
    vertices[0] = v;
    coefficients[0] = -1.0;
    for (int i = 0; i < K; ++i)
    {
        vertices[static_cast<std::size_t>(i + 1)] = cycle[static_cast<std::size_t>(i)];
        // With -1 at the centre and 1 / K at each neighbour (0.2 for K = 5) the weights sum to
        // zero up to rounding, so shifting the whole mesh does not change the stencil.
        coefficients[static_cast<std::size_t>(i + 1)] = 1.0 / K;
    }
    out.push_back(stencil<K + 1>(vertices, coefficients, targets));
}

} // namespace

FairnessStencils make_fairness_stencils(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& targets)
{
    const int n = static_cast<int>(targets.size());
    const std::vector<std::vector<int>> cycles = neighbour_cycles(faces, n);

    const std::vector<std::vector<int>> boundary_neighbours_of = boundary_neighbours(faces, n);

    FairnessStencils result;
    for (int v = 0; v < n; ++v)
    {
        const std::vector<int>& boundary = boundary_neighbours_of[static_cast<std::size_t>(v)];
        // A boundary vertex follows its boundary only: two boundary neighbours give one polyline,
        // any other count none. Either way it must not reach the interior cases below.
        if (!boundary.empty())
        {
            if (boundary.size() == 2)
                result.polylines.push_back(polyline(boundary[0], v, boundary[1], targets));
            continue;
        }
        const std::vector<int>& cycle = cycles[static_cast<std::size_t>(v)];
        // The valence is a template argument, so each one needs its own case. A further valence
        // also needs a list in FairnessStencils, a shrink_to_fit below and a line in
        // hold_stencils_at.
        switch (cycle.size())
        {
        case 4:
            // Entries two apart in the cycle lie opposite each other, so these two polylines cross
            // at v.
            result.polylines.push_back(polyline(cycle[0], v, cycle[2], targets));
            result.polylines.push_back(polyline(cycle[1], v, cycle[3], targets));
            break;
        case 3: add_laplacian<3>(result.laplacians3, v, cycle, targets); break;
        case 5: add_laplacian<5>(result.laplacians5, v, cycle, targets); break;
        case 6: add_laplacian<6>(result.laplacians6, v, cycle, targets); break;
        case 7: add_laplacian<7>(result.laplacians7, v, cycle, targets); break;
        case 8: add_laplacian<8>(result.laplacians8, v, cycle, targets); break;
        default: break; // isolated, non-manifold or of very high valence: no stencil of its own
        }
    }
    // They stay for the whole run: without the spare capacity of their growth.
    result.polylines.shrink_to_fit();
    result.laplacians3.shrink_to_fit();
    result.laplacians5.shrink_to_fit();
    result.laplacians6.shrink_to_fit();
    result.laplacians7.shrink_to_fit();
    result.laplacians8.shrink_to_fit();
    return result;
}

namespace
{

template <int N>
void hold_at(std::vector<FairnessStencil<N>>& stencils, const Eigen::VectorXd& x)
{
    for (FairnessStencil<N>& s : stencils)
    {
        // The previous rest must be cleared, or the new sum would add to it. Each vertex takes
        // three consecutive entries of x, so vertex 4 starts at 12.
        s.rest.setZero();
        for (int i = 0; i < N; ++i)
            s.rest += s.coefficients[static_cast<std::size_t>(i)] *
                      x.segment<3>(3 * static_cast<Eigen::Index>(s.vertices[static_cast<std::size_t>(i)]));
    }
}

} // namespace

void hold_stencils_at(FairnessStencils& stencils, const Eigen::VectorXd& x)
{
    hold_at(stencils.polylines, x);
    hold_at(stencils.laplacians3, x);
    hold_at(stencils.laplacians5, x);
    hold_at(stencils.laplacians6, x);
    hold_at(stencils.laplacians7, x);
    hold_at(stencils.laplacians8, x);
}

} // namespace Velquor
