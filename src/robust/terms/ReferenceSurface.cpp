/*
 * Measures how far mesh vertices lie from a triangulated reference and turns that into a quadratic
 * energy with gradient and Hessian. A nearest-neighbour search over the reference vertices picks
 * candidate triangles, and the closest point among them becomes the foot stored for each mesh
 * vertex. The energy methods read those stored feet without searching again, so update must run
 * before value or add_derivatives, and again when the feet should follow the vertices. The pattern
 * positions that add_derivatives uses come from locate. The free functions prepare the reference
 * triangles and reject references that are degenerate or too far away.
 */
#include "ReferenceSurface.hpp"

#include "robust/mesh/VertexPositions.hpp"
#include "robust/options/InputError.hpp"

#include <Eigen/Geometry>
#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <utility>

namespace Velquor
{

namespace
{

// How many nearest reference vertices are looked at around a query point.
constexpr std::size_t nearest_vertices = 8;

// The closest point of triangle abc to p (Ericson, Real-Time Collision Detection, 5.1.5).
Eigen::Vector3d closest_on_triangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                    const Eigen::Vector3d& c)
{
    // The six dot products place p relative to the corners and edges, and the first matching
    // region returns. The divisions need a triangle of positive area, which foot ensures before
    // calling.
    const Eigen::Vector3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0.0 && d2 <= 0.0)
        return a;
    const Eigen::Vector3d bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0.0 && d4 <= d3)
        return b;
    // A non-positive vc puts p on or beyond edge ab, and d1 - d3 equals |ab|^2. With a = (0,0,0),
    // b = (2,0,0), c = (0,2,0) and p = (1,-1,0), d1 = 2, d3 = -2 and vc = -8, so the result is a +
    // (2/4) ab = (1,0,0).
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
        return a + (d1 / (d1 - d3)) * ab;
    const Eigen::Vector3d cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0.0 && d5 <= d6)
        return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
        return a + (d2 / (d2 - d6)) * ac;
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
        return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
    // The projection falls inside the triangle. The sum va + vb + vc is |ab x ac|^2, so dividing
    // by it gives barycentric weights.
    const double denominator = 1.0 / (va + vb + vc);
    return a + ab * (vb * denominator) + ac * (vc * denominator);
}

struct Cloud
{
    const std::vector<Eigen::Vector3d>& points;
    std::size_t kdtree_get_point_count() const { return points.size(); }
    double kdtree_get_pt(const std::size_t i, const std::size_t d) const { return points[i][static_cast<Eigen::Index>(d)]; }
    // Returning false makes nanoflann compute the bounding box from the points itself.
    template <typename Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3>;

} // namespace

struct ReferenceSurface::Index
{
    // Declared before the tree because members are initialised in this order and the tree keeps a
    // reference to the cloud. The cloud in turn refers to the caller's vector, which must outlive
    // the index.
    Cloud cloud;
    Tree tree;
    explicit Index(const std::vector<Eigen::Vector3d>& points)
        : cloud{points}, tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10))
    {
        tree.buildIndex();
    }
};

std::vector<std::array<int, 3>> fan_triangles(const FlatFaces& faces)
{
    std::vector<std::array<int, 3>> triangles;
    // A face of n corners gives n - 2 triangles, so corners 0 1 2 3 become (0,1,2) and (0,2,3).
    // Faces with fewer than three corners give none.
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (std::size_t i = 1; i + 1 < faces.corners(f); ++i)
            triangles.push_back({faces.corner(f, 0), faces.corner(f, i), faces.corner(f, i + 1)});
    return triangles;
}

void check_reference_area(const std::vector<Eigen::Vector3d>& points,
                          const std::vector<std::array<int, 3>>& triangles)
{
    for (const std::array<int, 3>& t : triangles)
    {
        const Eigen::Vector3d& a = points[static_cast<std::size_t>(t[0])];
        const Eigen::Vector3d normal = (points[static_cast<std::size_t>(t[1])] - a)
                                           .cross(points[static_cast<std::size_t>(t[2])] - a);
        // One triangle with area is enough; degenerate ones may remain because foot skips them. An
        // empty list reaches the rejection.
        if (normal.norm() > 0.0)
            return;
    }
    reject_input("the reference mesh has no face of positive area (" << points.size() << " vertices, "
                                                                      << triangles.size() << " triangles"
                                                                      << "); a reference is a surface");
}

void check_reference_distance(const double largest_relative)
{
    if (!(largest_relative > max_reference_distance))
        return;
    reject_input("the reference surface is far from the mesh: a vertex is "
                 << std::setprecision(3) << 100.0 * largest_relative
                 << "% of the bounding-box diagonal away from it (at most " << 100.0 * max_reference_distance
                 << "%); give a reference in the same place and units as the mesh");
}

void check_guide_distance(const double largest, const double mean_edge_length)
{
    // The limit scales with the edge length: for a mean edge of 2 it is 1, and a distance of 1.5
    // is reported as 0.75 edge lengths. A distance exactly at the limit passes.
    if (!(largest > max_guide_distance * mean_edge_length))
        return;
    reject_input("the reference's boundary is far from the mesh's: a sliding boundary vertex is "
                 << std::setprecision(3) << largest / mean_edge_length
                 << " mean edge lengths away from it (at most " << max_guide_distance
                 << "); give a reference whose boundary runs along the mesh's, or do not slide the boundary");
}

ReferenceSurface::ReferenceSurface(std::vector<Eigen::Vector3d> reference_points,
                                   std::vector<std::array<int, 3>> reference_triangles,
                                   const std::vector<Eigen::Vector3d>& input, const double tangential_weight,
                                   const double closeness_normaliser)
    : points(std::move(reference_points)), triangles(std::move(reference_triangles)), targets(input),
      tangential(tangential_weight), normaliser(closeness_normaliser)
{
    // Inverts the triangle list so that foot can go from a found vertex to the triangles around
    // it. Triangle corners must be valid indices into points.
    triangles_at.resize(points.size());
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (const int v : triangles[t])
            triangles_at[static_cast<std::size_t>(v)].push_back(static_cast<int>(t));
    // Built on the member, not the moved-from parameter, since the tree keeps reading these
    // coordinates. The targets are likewise held by reference and must outlive this object.
    index = std::make_unique<Index>(points);
    feet.resize(targets.size());
    positions.resize(targets.size());
}

// Defined here because destroying the unique_ptr needs the complete Index type.
ReferenceSurface::~ReferenceSurface() = default;

ReferenceSurface::Foot ReferenceSurface::foot(const Eigen::Vector3d& p) const
{
    std::array<std::size_t, nearest_vertices> nearest{};
    std::array<double, nearest_vertices> distances_sq{};
    nanoflann::KNNResultSet<double> result(nearest_vertices);
    result.init(nearest.data(), distances_sq.data());
    index->tree.findNeighbors(result, p.data(), nanoflann::SearchParams(10));
    Foot best;
    best.distance = std::numeric_limits<double>::infinity();
    // With fewer than eight reference vertices only the slots actually filled are read; the rest
    // still hold index 0. A triangle reached through several of its vertices is tested again,
    // which cannot change the result because the comparison is strict.
    for (std::size_t k = 0; k < result.size(); ++k)
        for (const int t : triangles_at[nearest[k]])
        {
            const std::array<int, 3>& tri = triangles[static_cast<std::size_t>(t)];
            const Eigen::Vector3d& a = points[static_cast<std::size_t>(tri[0])];
            const Eigen::Vector3d& b = points[static_cast<std::size_t>(tri[1])];
            const Eigen::Vector3d& c = points[static_cast<std::size_t>(tri[2])];
            const Eigen::Vector3d normal = (b - a).cross(c - a);
            if (!(normal.norm() > 0.0))
                continue;
            const Eigen::Vector3d q = closest_on_triangle(p, a, b, c);
            const double distance = (p - q).norm();
            if (distance < best.distance)
                best = Foot{q, normal.normalized(), distance};
        }
    if (!std::isfinite(best.distance))
        best = Foot{p, Eigen::Vector3d::UnitZ(), 0.0}; // no usable triangle nearby: no pull at all
    return best;
}

void ReferenceSurface::update(const Eigen::VectorXd& x)
{
    for (std::size_t v = 0; v < feet.size(); ++v)
        feet[v] = foot(vertex_at(x, v));
}

// Searches afresh and leaves the stored feet alone, so measuring does not alter the current
// energy. Distances of 3 and 4 give an rms of about 3.54 and a max of 4.
ReferenceSurface::Distances ReferenceSurface::distances(const Eigen::VectorXd& x) const
{
    Distances d;
    // Avoids dividing zero by zero in the mean.
    if (feet.empty())
        return d;
    double sum_sq = 0.0;
    for (std::size_t v = 0; v < feet.size(); ++v)
    {
        const double distance = foot(vertex_at(x, v)).distance;
        sum_sq += distance * distance;
        d.max = std::max(d.max, distance);
    }
    d.rms = std::sqrt(sum_sq / static_cast<double>(feet.size()));
    return d;
}

void ReferenceSurface::couple(Derivo::LowerPattern<3>&) const
{
    // Each vertex's own block is always in the pattern.
}

void ReferenceSurface::locate(const Derivo::LowerPattern<3>& lower)
{
    // These positions belong to one pattern, so they must be located again if it is rebuilt.
    for (std::size_t v = 0; v < positions.size(); ++v)
        positions[v] = lower.element_positions<1>(std::array<int, 1>{static_cast<int>(v)});
}

ReferenceSurface::Offsets ReferenceSurface::offsets(const Eigen::VectorXd& x, const std::size_t v) const
{
    const Foot& f = feet[v];
    const Eigen::Vector3d p = vertex_at(x, v);
    const Eigen::Vector3d d = p - targets[v];
    // The two parts have different origins: the foot for the normal part, the input position for
    // the tangential part. With normal (0,0,1), foot (0,0,1), target at the origin and p =
    // (3,0,2), they are 1 and (3,0,0).
    return Offsets{f.normal.dot(p - f.point), d - f.normal.dot(d) * f.normal};
}

double ReferenceSurface::value(const Eigen::VectorXd& x, const double w) const
{
    const double scale = w / normaliser;
    double sum = 0.0;
    for (std::size_t v = 0; v < feet.size(); ++v)
    {
        const Offsets o = offsets(x, v);
        // Must stay the same expression as the sum in add_derivatives, so that both report the
        // same energy for the same x.
        sum += scale * (o.normal * o.normal + tangential * o.along.squaredNorm());
    }
    return sum;
}

double ReferenceSurface::add_derivatives(const Eigen::VectorXd& x, const double w, const std::vector<int>& reduced_of,
                                         double* gradient, double* hessian) const
{
    const double scale = w / normaliser;
    double sum = 0.0;
    for (std::size_t v = 0; v < feet.size(); ++v)
    {
        const Foot& f = feet[v];
        const Offsets o = offsets(x, v);
        const double normal_part = o.normal;
        const Eigen::Vector3d& along = o.along;
        sum += scale * (normal_part * normal_part + tangential * along.squaredNorm());
        const Eigen::Matrix3d nn = f.normal * f.normal.transpose();
        // The block has curvature 2 scale along the normal and 2 scale times tangential across it.
        // For scale 1, tangential 0.01 and a normal along z it is diag(0.02, 0.02, 2). It does not
        // depend on x, because the foot is held fixed.
        const Eigen::Matrix3d block = 2.0 * scale * (nn + tangential * (Eigen::Matrix3d::Identity() - nn));
        // The vector along is already projected across the normal, so it needs no second
        // projection here.
        const Eigen::Vector3d g = 2.0 * scale * (normal_part * f.normal + tangential * along);
        add_vertex_derivatives(static_cast<int>(v), g, block, positions[v], reduced_of, gradient, hessian);
    }
    return sum;
}

} // namespace Velquor
