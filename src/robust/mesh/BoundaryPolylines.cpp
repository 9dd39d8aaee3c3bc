/*
 * Walks the one-face edges of a mesh into ordered point lists and measures how far a query point
 * lies from one of them. The adjacency comes from boundary_neighbours; each edge is recorded when
 * it is walked, so it ends up in one line only. Chains have to be taken before loops, since the
 * loop pass relies on the remaining edges meeting no end. closest_on_polyline then needs just the
 * resulting points and the closed flag.
 */
#include "BoundaryPolylines.hpp"

#include "robust/mesh/MeshBoundary.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace Velquor
{

std::vector<Polyline> boundary_polylines(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& points)
{
    const int n = static_cast<int>(points.size());
    const std::vector<std::vector<int>> neighbours = boundary_neighbours(faces, n);
    std::set<std::pair<int, int>> walked;
    // Tests and marks in one call: a true result has already recorded the edge. The key is
    // ordered, so 3 -> 7 and 7 -> 3 count as the same edge.
    const auto unwalked = [&](const int a, const int b) {
        return walked.insert({std::min(a, b), std::max(a, b)}).second;
    };
    const auto is_end = [&](const int v) { return neighbours[static_cast<std::size_t>(v)].size() != 2; };
    // Follows the boundary from the edge a -> b until an end or the start is reached.
    const auto walk = [&](const int a, int b, Polyline& line) {
        int previous = a;
        line.points.push_back(points[static_cast<std::size_t>(a)]);
        while (true)
        {
            // Only a loop stops here, without repeating its first point. A chain that comes back
            // to its start vertex is stopped by is_end below instead, so that point is stored both
            // first and last.
            if (b == a && line.closed)
                return; // back at the start of a loop
            line.points.push_back(points[static_cast<std::size_t>(b)]);
            if (is_end(b))
            {
                line.closed = false;
                return;
            }
            const std::vector<int>& next = neighbours[static_cast<std::size_t>(b)];
            // b has exactly two neighbours here, so the one that is not previous leads onward.
            const int following = next[0] == previous ? next[1] : next[0];
            if (!unwalked(b, following))
            {
                line.closed = false;
                return;
            }
            previous = b;
            b = following;
        }
    };

    std::vector<Polyline> lines;
    // Chains first, from their ends, so that what is left are closed loops.
    for (int v = 0; v < n; ++v)
        if (!neighbours[static_cast<std::size_t>(v)].empty() && is_end(v))
            for (const int w : neighbours[static_cast<std::size_t>(v)])
                if (unwalked(v, w))
                {
                    Polyline line;
                    // Must be set before walk, which reads the flag to decide whether reaching the
                    // start closes the line.
                    line.closed = false;
                    walk(v, w, line);
                    lines.push_back(std::move(line));
                }
    // A loop is walked whole from its lowest vertex; its other vertices then find their edges
    // recorded. For a single quad 0 1 2 3, v = 0 gives the points 0, 1, 2, 3 and closed stays
    // true.
    for (int v = 0; v < n; ++v)
    {
        const std::vector<int>& around = neighbours[static_cast<std::size_t>(v)];
        if (around.size() == 2 && unwalked(v, around[0]))
        {
            Polyline line;
            walk(v, around[0], line);
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

PolylineFoot closest_on_polyline(const Polyline& line, const Eigen::Vector3d& p)
{
    const std::vector<Eigen::Vector3d>& points = line.points;
    const std::size_t k = points.size();
    // Needs at least one point. The infinite distance lets the first segment of nonzero length
    // win.
    PolylineFoot best{points[0], Eigen::Vector3d::UnitX(), std::numeric_limits<double>::infinity()};
    const std::size_t segments = line.closed ? k : k - 1;
    for (std::size_t i = 0; i < segments; ++i)
    {
        const Eigen::Vector3d& a = points[i];
        const Eigen::Vector3d& b = points[(i + 1) % k];
        const Eigen::Vector3d d = b - a;
        const double length_sq = d.squaredNorm();
        if (!(length_sq > 0.0))
            continue;
        // Clamping keeps the foot on the segment when p projects beyond one of its ends.
        const double t = std::clamp((p - a).dot(d) / length_sq, 0.0, 1.0);
        const Eigen::Vector3d q = a + t * d;
        const double distance = (p - q).norm();
        // On a tie the earlier segment stays, so a shared point is usually found as the end (t =
        // 1) of the segment before it. The open line (0,0,0), (1,0,0), (1,1,0) with p = (2,-1,0)
        // gives t = 1 on the first segment and the direction (1,1,0)/sqrt(2); the second segment
        // is equally far and changes nothing.
        if (distance < best.distance)
        {
            Eigen::Vector3d direction = d.normalized();
            // At a point of the polyline the direction is the mean of its two segments.
            const double end_share = 1e-9;
            // The index conditions leave out the two free ends of an open line, where there is no
            // second segment to average with.
            if (t <= end_share && (line.closed || i > 0))
                direction = ((a - points[(i + k - 1) % k]).normalized() + direction).normalized();
            else if (t >= 1.0 - end_share && (line.closed || i + 2 < k))
                direction = (direction + (points[(i + 2) % k] - b).normalized()).normalized();
            best = PolylineFoot{q, direction, distance};
        }
    }
    if (!(best.distance < std::numeric_limits<double>::infinity()))
        best.distance = (p - points[0]).norm(); // every segment has length 0
    return best;
}

} // namespace Velquor
