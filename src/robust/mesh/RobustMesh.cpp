#include "RobustMesh.hpp"

#include "module/shared/MeshInput.hpp"
#include "robust/mesh/VertexPositions.hpp"
#include "robust/options/RobustLimits.hpp"

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>

namespace Velquor
{

namespace
{

// Unique undirected edges, each with its input length; zero-length edges dropped.
std::vector<BarrierEdge> unique_edges(std::vector<std::pair<int, int>>& pairs, const std::vector<Eigen::Vector3d>& targets)
{
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    std::vector<BarrierEdge> edges;
    edges.reserve(pairs.size());
    for (const auto& [a, b] : pairs)
    {
        const double length_sq = (targets[static_cast<std::size_t>(b)] - targets[static_cast<std::size_t>(a)])
                                     .squaredNorm();
        if (length_sq > 0.0)
            edges.push_back(BarrierEdge{a, b, length_sq});
    }
    return edges;
}

double mean_diagonal(const Window& w, const std::vector<Eigen::Vector3d>& targets)
{
    const auto at = [&](int i) -> const Eigen::Vector3d& { return targets[static_cast<std::size_t>(w[i])]; };
    return 0.5 * ((at(2) - at(0)).norm() + (at(3) - at(1)).norm());
}

// The number of corners from which a face is held by windows spread over its outline.
constexpr std::size_t spread_from = 8;

bool repeats_a_vertex(const Window& w)
{
    return w[0] == w[1] || w[0] == w[2] || w[0] == w[3] || w[1] == w[2] || w[1] == w[3] || w[2] == w[3];
}

} // namespace

RobustMesh prepare_robust_mesh(const std::vector<Eigen::Vector3d>& vertices, const FlatFaces& faces)
{
    check_vertices_finite(vertices);
    RobustMesh mesh;
    mesh.scale = compute_scale(vertices);
    check_faces(faces, static_cast<int>(vertices.size()));

    mesh.targets.reserve(vertices.size());
    for (const Eigen::Vector3d& p : vertices)
        mesh.targets.push_back(mesh.scale * p);

    // One pass over the faces. A face of s >= 4 corners has s windows, one starting at each corner
    // and running forward four corners (a large face: see below).
    std::size_t n_windows = 0;
    std::vector<std::pair<int, int>> edge_pairs;
    edge_pairs.reserve(faces.indices.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
    {
        const std::size_t s = faces.corners(f);
        const auto at = [&](const std::size_t i) { return faces.corner(f, i % s); };
        for (std::size_t i = 0; i < s; ++i)
        {
            const int a = at(i), b = at(i + 1);
            if (a != b)
                edge_pairs.emplace_back(std::min(a, b), std::max(a, b));
        }
        if (s < 4)
            continue; // triangles are planar already
        const auto add_patch = [&](const Window& w, const double weight, const double d) {
            // Four corners of which two are the same vertex lie in a plane wherever they move.
            if (repeats_a_vertex(w) || !(d > 0.0))
                return;
            check_patch_measurable(f, d, mesh.scale);
            mesh.patches.push_back(PlanarityPatch{w, weight, d});
        };
        if (s < spread_from)
        {
            // A quad's four windows measure the same, so its first one stands for all four.
            n_windows += s;
            for (std::size_t i = 0; i < (s == 4 ? 1 : s); ++i)
            {
                const Window w(at(i), at(i + 1), at(i + 2), at(i + 3));
                add_patch(w, s == 4 ? 4.0 : 1.0, mean_diagonal(w, mesh.targets));
            }
            continue;
        }
        // The windows of a large face are nearly straight runs of corners, and they flatten most
        // cheaply by straightening those runs: every window then lies in a plane while the face
        // stays as twisted as it was. Such a face is held instead by windows of every q-th corner,
        // q about a quarter of the corners and with no common divisor with their number: window j
        // runs over corners j q, (j + 1) q, (j + 2) q, (j + 3) q, each shares three corners with the
        // next, and together they reach every corner, so they are flat exactly when the face is.
        // Their energy is scaled by the face's window diagonal, as if they were its windows, so
        // that closeness weighs against them as against any window.
        double local = 0.0;
        for (std::size_t i = 0; i < s; ++i)
            local += mean_diagonal(Window(at(i), at(i + 1), at(i + 2), at(i + 3)), mesh.targets);
        local /= static_cast<double>(s);
        std::size_t q = s / 4;
        while (std::gcd(q, s) != 1)
            ++q;
        n_windows += s;
        for (std::size_t j = 0; j < s; ++j)
            add_patch(Window(at(j * q), at((j + 1) * q), at((j + 2) * q), at((j + 3) * q)), 1.0, local);
    }
    mesh.n_windows = static_cast<double>(n_windows);

    mesh.edges = unique_edges(edge_pairs, mesh.targets);
    if (!mesh.edges.empty())
    {
        double sum = 0.0;
        for (const BarrierEdge& e : mesh.edges)
            sum += std::sqrt(e.rest_length_sq);
        mesh.mean_edge_length = sum / static_cast<double>(mesh.edges.size());
    }
    return mesh;
}

double max_patch_planarity(const std::vector<PlanarityPatch>& patches, const Eigen::VectorXd& x)
{
    double worst = 0.0;
    for (const PlanarityPatch& patch : patches)
    {
        const Eigen::Vector3d P0 = vertex_at(x, patch.corners[0]), P1 = vertex_at(x, patch.corners[1]),
                              P2 = vertex_at(x, patch.corners[2]), P3 = vertex_at(x, patch.corners[3]);
        const Eigen::Vector3d u = P2 - P0, v = P3 - P1;
        const double lu = u.norm(), lv = v.norm();
        const Eigen::Vector3d normal = u.cross(v);
        const double normal_length = normal.norm();
        // Parallel diagonals lie in a common plane; below this angle the cross product is noise.
        if (!(normal_length > 1e-12 * lu * lv))
            continue;
        const double distance = std::abs((P1 - P0).dot(normal)) / normal_length;
        worst = std::max(worst, distance / (0.5 * (lu + lv)));
    }
    return worst;
}

double shortest_edge_ratio(const std::vector<BarrierEdge>& edges, const Eigen::VectorXd& x)
{
    double shortest = 1.0;
    bool any = false;
    for (const BarrierEdge& e : edges)
    {
        const double ratio = std::sqrt((vertex_at(x, e.b) - vertex_at(x, e.a)).squaredNorm() / e.rest_length_sq);
        shortest = any ? std::min(shortest, ratio) : ratio;
        any = true;
    }
    return shortest;
}

Displacement displacement(const std::vector<Eigen::Vector3d>& targets, const Eigen::VectorXd& x)
{
    Displacement result;
    if (targets.empty())
        return result;
    double sum_sq = 0.0;
    for (std::size_t v = 0; v < targets.size(); ++v)
    {
        const double move_sq = (vertex_at(x, static_cast<int>(v)) - targets[v]).squaredNorm();
        sum_sq += move_sq;
        result.max = std::max(result.max, std::sqrt(move_sq));
    }
    result.rms = std::sqrt(sum_sq / static_cast<double>(targets.size()));
    return result;
}

} // namespace Velquor
