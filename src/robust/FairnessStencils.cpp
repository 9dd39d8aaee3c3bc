/*
 * Turns mesh connectivity into small linear stencils over vertex positions, and measures how bent
 * and how stretched a layout is. make_fairness_stencils visits the vertices once, picks neighbours
 * along the boundary or around the vertex, and files each stencil in a list by its size. The
 * measuring functions use the three-point stencils only for their vertex indices, reading
 * positions from flat vectors with three coordinates per vertex.
 */
#include "FairnessEnergy.hpp"
#include "MeshBoundary.hpp"
#include "VertexFans.hpp"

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
    // rest becomes the same weighted sum taken at the targets, so a stencil evaluated there equals
    // its rest exactly up to rounding.
    for (int i = 0; i < N; ++i)
        s.rest += coefficients[static_cast<std::size_t>(i)] * targets[static_cast<std::size_t>(vertices[i])];
    return s;
}

FairnessStencil<3> polyline(const int a, const int v, const int c, const std::vector<Eigen::Vector3d>& targets)
{
    // Second difference a - 2v + c: zero when v is the midpoint of a and c. On a line with a = 0,
    // v = 1, c = 3 it gives 0 - 2 + 3 = 1, so uneven spacing counts as well as bending.
    return stencil<3>({a, v, c}, {1.0, -2.0, 1.0}, targets);
}

template <int K>
void add_laplacian(std::vector<FairnessStencil<K + 1>>& out, const int v, const std::vector<int>& cycle,
                   const std::vector<Eigen::Vector3d>& targets)
{
    // Neighbour average minus centre, with the centre in slot 0. For K = 5 the coefficients are -1
    // and five times 0.2; they sum to zero, so moving all points together changes nothing.
    std::array<int, K + 1> vertices{};
    std::array<double, K + 1> coefficients{};
    vertices[0] = v;
    coefficients[0] = -1.0;
    for (int i = 0; i < K; ++i)
    {
        vertices[static_cast<std::size_t>(i + 1)] = cycle[static_cast<std::size_t>(i)];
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
        if (!boundary.empty())
        {
            // A boundary vertex without exactly two boundary neighbours has no unique line through
            // it and gets no stencil; the continue keeps it from the interior cases too.
            if (boundary.size() == 2)
                result.polylines.push_back(polyline(boundary[0], v, boundary[1], targets));
            continue;
        }
        const std::vector<int>& cycle = cycles[static_cast<std::size_t>(v)];
        switch (cycle.size())
        {
        // Pairing entries 0 with 2 and 1 with 3 gives the two lines crossing at v only because the
        // cycle lists the neighbours in order around it.
        case 4:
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

// Degrees between the incoming and outgoing direction: 0 when straight, 180 when folded back. A
// zero-length side has no direction and counts as straight.
double turning_angle(const Eigen::Vector3d& a, const Eigen::Vector3d& v, const Eigen::Vector3d& c)
{
    const Eigen::Vector3d in = v - a, out = c - v;
    const double lengths = in.norm() * out.norm();
    if (!(lengths > 0.0))
        return 0.0;
    // Rounding can push the quotient just past 1, where acos would return NaN.
    const double cosine = std::clamp(in.dot(out) / lengths, -1.0, 1.0);
    return std::acos(cosine) * 180.0 / M_PI;
}

Eigen::Vector3d at(const Eigen::VectorXd& x, const int v)
{
    return x.segment<3>(3 * static_cast<Eigen::Index>(v));
}

} // namespace

double max_kink_angle(const std::vector<FairnessStencil<3>>& polylines, const Eigen::VectorXd& x,
                      const Eigen::VectorXd& x0)
{
    double largest = 0.0;
    for (const FairnessStencil<3>& s : polylines)
    {
        const int a = s.vertices[0], v = s.vertices[1], c = s.vertices[2];
        // Corners are judged at x0, so a bend already that sharp there is left out even if x
        // changes it, while one that grows sharp in x still counts.
        if (turning_angle(at(x0, a), at(x0, v), at(x0, c)) >= corner_angle)
            continue;
        largest = std::max(largest, turning_angle(at(x, a), at(x, v), at(x, c)));
    }
    return largest;
}

} // namespace Velquor

namespace Velquor
{

LayoutFigures layout_figures(const std::vector<BarrierEdge>& edges, const std::vector<FairnessStencil<3>>& polylines,
                             const Eigen::VectorXd& x, const Eigen::VectorXd& x0)
{
    LayoutFigures figures;
    // Set before the early return, so the angle is reported even without edges.
    figures.max_kink_angle = max_kink_angle(polylines, x, x0);
    if (edges.empty())
        return figures;
    std::vector<double> ratios;
    ratios.reserve(edges.size());
    for (const BarrierEdge& e : edges)
        ratios.push_back(std::sqrt((at(x, e.b) - at(x, e.a)).squaredNorm() / e.rest_length_sq));
    std::sort(ratios.begin(), ratios.end());
    // Linear interpolation between the closest ranks, as NumPy's default percentile.
    const double shares[5] = {0.0, 0.05, 0.5, 0.95, 1.0};
    for (int i = 0; i < 5; ++i)
    {
        // With five ratios, share 0.95 gives rank 3.8: low 3, high 4, t 0.8. At share 1 low is
        // already the last index, so high is capped to stay in range.
        const double rank = shares[i] * static_cast<double>(ratios.size() - 1);
        const std::size_t low = static_cast<std::size_t>(std::floor(rank));
        const std::size_t high = std::min(low + 1, ratios.size() - 1);
        const double t = rank - static_cast<double>(low);
        figures.edge_ratio_percentiles[static_cast<std::size_t>(i)] = ratios[low] + t * (ratios[high] - ratios[low]);
    }
    return figures;
}

} // namespace Velquor
