/*
 * Sorts the vertices of the input's boundary into corners and sliders, and penalises each slider's
 * offset from a line. The constructor walks the boundary, picks a guide for each slider and takes
 * the first anchors and directions from it. Later only project() changes these, so value() and
 * add_derivatives() see one fixed quadratic between two calls of it. locate() must run before
 * add_derivatives(), which passes on the stored block positions.
 */
#include "SlidingBoundary.hpp"

#include "robust/mesh/MeshBoundary.hpp"
#include "robust/mesh/VertexPositions.hpp"
#include "robust/options/InputError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Velquor
{

namespace
{

// How strongly a sliding vertex is held on its line, relative to a closeness weight of 1: stiff
// enough that the last rounds, whose closeness weight is tiny, cannot pull it off.
constexpr double slide_stiffness = 1e4;

double turning_degrees(const Eigen::Vector3d& in, const Eigen::Vector3d& out)
{
    const double lengths = in.norm() * out.norm();
    // The negated test also catches NaN. An edge of no length has no direction, so 180 makes the
    // vertex a corner.
    if (!(lengths > 0.0))
        return 180.0;
    // Rounding can push the quotient just past 1, where acos gives NaN; NaN would fail the corner
    // test and let the vertex slide.
    return std::acos(std::clamp(in.dot(out) / lengths, -1.0, 1.0)) * 180.0 / M_PI;
}

} // namespace

SlidingBoundary::SlidingBoundary(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& targets,
                                 const std::vector<int>& fixed, const double corner_angle, const double normaliser,
                                 const std::vector<Polyline>* given_guides)
    : scale(slide_stiffness / normaliser)
{
    const bool own_boundary = given_guides == nullptr;
    const int n = static_cast<int>(targets.size());
    const std::vector<std::vector<int>> neighbours = boundary_neighbours(faces, n);
    std::vector<char> is_fixed(static_cast<std::size_t>(n), 0);
    for (const int v : fixed)
        is_fixed[static_cast<std::size_t>(v)] = 1;

    // Walk each closed polyline once; a vertex with other than two boundary neighbours ends it.
    std::vector<char> visited(static_cast<std::size_t>(n), 0);
    for (int start = 0; start < n; ++start)
    {
        const std::vector<int>& around = neighbours[static_cast<std::size_t>(start)];
        if (around.empty() || visited[static_cast<std::size_t>(start)])
            continue;
        if (around.size() != 2)
        {
            visited[static_cast<std::size_t>(start)] = 1;
            corner_vertices.push_back(start);
            continue;
        }
        std::vector<int> loop = {start};
        visited[static_cast<std::size_t>(start)] = 1;
        int previous = start, current = around[0];
        bool closed = false;
        while (!visited[static_cast<std::size_t>(current)])
        {
            const std::vector<int>& next = neighbours[static_cast<std::size_t>(current)];
            // Left unvisited here, this vertex is recorded once, when the outer loop reaches it.
            if (next.size() != 2)
                break;
            visited[static_cast<std::size_t>(current)] = 1;
            loop.push_back(current);
            // Steps to the neighbour it did not come from: with neighbours 4 and 7 and previous 4,
            // it goes to 7.
            const int following = next[0] == previous ? next[1] : next[0];
            previous = current;
            current = following;
            closed = current == start;
        }
        // A walk begun inside an open chain covers one side only. Later starts on the other side
        // stop at a visited or branching vertex and end here too, so the whole chain is held.
        if (!closed)
        {
            // Not a simple closed polyline: hold its vertices rather than guess a curve.
            corner_vertices.insert(corner_vertices.end(), loop.begin(), loop.end());
            continue;
        }
        // Taken before the push below, so it is the index this polyline will have in guides.
        const int index = static_cast<int>(guides.size());
        std::vector<Eigen::Vector3d> points;
        for (const int v : loop)
            points.push_back(targets[static_cast<std::size_t>(v)]);
        const std::size_t k = loop.size();
        for (std::size_t i = 0; i < k; ++i)
        {
            const int v = loop[i];
            const Eigen::Vector3d& p = points[i];
            // The indices wrap around the loop; adding k first keeps the unsigned difference from
            // underflowing. With k = 4, vertex 0 has the neighbours 3 and 1.
            const double turn = turning_degrees(p - points[(i + k - 1) % k], points[(i + 1) % k] - p);
            // A fixed vertex that turns less than the corner angle goes into neither list.
            if (turn >= corner_angle)
                corner_vertices.push_back(v);
            else if (!is_fixed[static_cast<std::size_t>(v)])
                sliding.push_back(Slider{v, index, p, Eigen::Vector3d::UnitX(), {}});
        }
        guides.push_back(Polyline{std::move(points), true});
    }
    std::sort(corner_vertices.begin(), corner_vertices.end());
    if (!own_boundary)
    {
        // Each sliding vertex follows the given guide nearest its input position.
        if (given_guides->empty() && !sliding.empty())
            reject_input("slide_boundary with a reference mesh needs a reference with a boundary (edges of one "
                         "face); this reference has none.");
        // The slider indices still count the input polylines replaced here, so each is chosen
        // again below.
        guides = *given_guides;
        for (Slider& s : sliding)
        {
            double nearest = std::numeric_limits<double>::infinity();
            for (std::size_t g = 0; g < guides.size(); ++g)
            {
                const double d = closest_on_polyline(guides[g], s.anchor).distance;
                // The strict comparison keeps the first guide on a tie. project() never changes
                // this choice.
                if (d < nearest)
                {
                    nearest = d;
                    s.loop = static_cast<int>(g);
                }
            }
        }
    }
    for (Slider& s : sliding)
    {
        // Also replaces the placeholder x direction given to each slider when it was created.
        const PolylineFoot f = foot(s, s.anchor);
        if (!own_boundary)
            s.anchor = f.point; // on its own polyline the vertex is its anchor already
        s.direction = f.direction;
    }
}

// Searches the whole guide, so a vertex can pass from one segment to another. With x set to the
// new anchor, the penalty is zero right afterwards; energies from before and after a call belong
// to different objectives.
void SlidingBoundary::project(Eigen::VectorXd& x)
{
    for (Slider& s : sliding)
    {
        const PolylineFoot f = foot(s, vertex_at(x, s.vertex));
        s.anchor = f.point;
        s.direction = f.direction;
        x.segment<3>(3 * static_cast<Eigen::Index>(s.vertex)) = f.point;
    }
}

// Measures to the guide itself, where value() measures to the tangent line, so the two differ
// around a bend. Gives 0 without sliders.
double SlidingBoundary::largest_distance(const Eigen::VectorXd& x) const
{
    double largest = 0.0;
    for (const Slider& s : sliding)
        largest = std::max(largest, foot(s, vertex_at(x, s.vertex)).distance);
    return largest;
}

void SlidingBoundary::couple(Derivo::LowerPattern<3>&) const
{
    // Each term acts on one vertex, whose own block is always in the pattern.
}

void SlidingBoundary::locate(const Derivo::LowerPattern<3>& lower)
{
    for (Slider& s : sliding)
        s.positions = lower.element_positions<1>(std::array<int, 1>{s.vertex});
}

// The unnamed weight is ignored: the hold keeps its strength in every round.
double SlidingBoundary::value(const Eigen::VectorXd& x, double) const
{
    double sum = 0.0;
    for (const Slider& s : sliding)
    {
        const Eigen::Vector3d d = vertex_at(x, s.vertex) - s.anchor;
        // Removes the part along the line, which needs a unit direction: d = (3, 4, 0) along x
        // leaves (0, 4, 0) and adds 16 * scale.
        sum += scale * (d - d.dot(s.direction) * s.direction).squaredNorm();
    }
    return sum;
}

double SlidingBoundary::add_derivatives(const Eigen::VectorXd& x, double, const std::vector<int>& reduced_of,
                                        double* gradient, double* hessian) const
{
    double sum = 0.0;
    for (const Slider& s : sliding)
    {
        const Eigen::Vector3d d = vertex_at(x, s.vertex) - s.anchor;
        const Eigen::Vector3d off = d - d.dot(s.direction) * s.direction;
        sum += scale * off.squaredNorm();
        // P is symmetric and P P = P, so the gradient needs only the offset itself. For a
        // direction along x, P is diag(0, 1, 1): no stiffness along the line.
        const Eigen::Matrix3d P = Eigen::Matrix3d::Identity() - s.direction * s.direction.transpose();
        add_vertex_derivatives(s.vertex, 2.0 * scale * off, 2.0 * scale * P, s.positions, reduced_of, gradient,
                               hessian);
    }
    return sum;
}

} // namespace Velquor
