#include "robust/terms/CornerGuard.hpp"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velquor
{

namespace
{

Eigen::Vector3d at(const Eigen::VectorXd& x, const int v)
{
    return x.segment<3>(3 * static_cast<Eigen::Index>(v));
}

// The cosine of the corner angle and its gradient with respect to the two sides; false when a
// side has no length (the corner has no angle and no guard).
bool corner_cosine(const Eigen::Vector3d& e1, const Eigen::Vector3d& e2, double& c, Eigen::Vector3d* d1 = nullptr,
                   Eigen::Vector3d* d2 = nullptr)
{
    const double l1 = e1.squaredNorm(), l2 = e2.squaredNorm();
    if (!(l1 > 0.0 && l2 > 0.0))
        return false;
    const double inverse = 1.0 / std::sqrt(l1 * l2);
    c = std::clamp(e1.dot(e2) * inverse, -1.0, 1.0);
    if (d1 != nullptr)
    {
        *d1 = e2 * inverse - (c / l1) * e1;
        *d2 = e1 * inverse - (c / l2) * e2;
    }
    return true;
}

constexpr double degrees = M_PI / 180.0;

// The unit normal of a face by Newell's sum (zero when the face has no area).
Eigen::Vector3d face_normal(const FlatFaces& faces, const std::size_t f, const std::vector<Eigen::Vector3d>& points)
{
    const std::size_t s = faces.corners(f);
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < s; ++i)
        sum += points[static_cast<std::size_t>(faces.corner(f, i))].cross(
            points[static_cast<std::size_t>(faces.corner(f, (i + 1) % s))]);
    const double length = sum.norm();
    return length > 0.0 ? Eigen::Vector3d(sum / length) : Eigen::Vector3d::Zero();
}

} // namespace

CornerGuard::CornerGuard(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& targets, const double band)
{
    corners.reserve(faces.indices.size());
    for (std::size_t f = 0; f < faces.size(); ++f)
    {
        const std::size_t s = faces.corners(f);
        const Eigen::Vector3d normal = face_normal(faces, f, targets);
        for (std::size_t i = 0; i < s; ++i)
        {
            Corner corner;
            corner.vertices = {faces.corner(f, (i + s - 1) % s), faces.corner(f, i), faces.corner(f, (i + 1) % s)};
            const Eigen::Vector3d& v = targets[static_cast<std::size_t>(corner.vertices[1])];
            // The input angle in the face's plane: the angle the corner has once the face is
            // planar and unchanged otherwise. In 3-D a skew face's corners are smaller, and
            // flattening it opens them.
            const auto in_plane = [&normal](const Eigen::Vector3d& e) { return Eigen::Vector3d(e - e.dot(normal) * normal); };
            double c = 0.0;
            if (!corner_cosine(in_plane(targets[static_cast<std::size_t>(corner.vertices[0])] - v),
                               in_plane(targets[static_cast<std::size_t>(corner.vertices[2])] - v), c))
                continue;
            const double angle = std::acos(c) / degrees;
            // The corners of an n-gon average 180 - 360 / n degrees, so for a large polygon (24
            // corners and more average 165) the band reaches at least halfway from there to 180.
            const double widest = 180.0 - 180.0 / static_cast<double>(s);
            // A corner already beyond the band may go on halfway to 0 or 180: flattening a
            // noisy polygon opens its corners a little, and it stays far from folded.
            corner.lowest = angle < band ? 0.5 * angle : band;
            corner.highest = std::max({180.0 - band, widest, angle > 180.0 - band ? 0.5 * (angle + 180.0) : 0.0});
            // The barrier starts guard_margin inside (less near 0 and 180, at most half the way).
            const double opening = std::min(guard_margin, 0.5 * (180.0 - corner.highest));
            const double closing = std::min(guard_margin, 0.5 * corner.lowest);
            corner.open_limit = 1.0 + std::cos(std::max(corner.highest - opening, angle) * degrees);
            corner.close_limit = 1.0 - std::cos(std::min(corner.lowest + closing, angle) * degrees);
            // Inside the band while |c| < m, m the nearer limit's distance from 0: then 1 + c and
            // 1 - c stay above their limits. With m shortened by a millionth of itself (at least
            // 1e-9, where the cosine's rounding is some 1e-16), a corner that passes the test
            // without a root is inside in the exact arithmetic of the barrier too.
            const double m = std::min(1.0 - corner.open_limit, 1.0 - corner.close_limit);
            if (m > 1e-3)
                corner.inside = (m * (1.0 - 1e-6)) * (m * (1.0 - 1e-6));
            corners.push_back(corner);
        }
    }
    n_corners = std::max<double>(1.0, static_cast<double>(corners.size()));
}

std::array<double, 2> CornerGuard::barrier(const Corner& corner, const double c) const
{
    double value = 0.0, slope = 0.0;
    // Opening: 1 + c falls towards 0 as the angle goes to 180 degrees.
    if (1.0 + c < corner.open_limit)
    {
        const double g = corner.open_limit / (1.0 + c) - 1.0;
        value += g * g;
        slope += 2.0 * g * (-corner.open_limit / ((1.0 + c) * (1.0 + c)));
    }
    if (1.0 - c < corner.close_limit)
    {
        const double g = corner.close_limit / (1.0 - c) - 1.0;
        value += g * g;
        slope += 2.0 * g * (corner.close_limit / ((1.0 - c) * (1.0 - c)));
    }
    return {value / n_corners, slope / n_corners};
}

void CornerGuard::couple(Derivo::LowerPattern<3>& lower) const
{
    for (const Corner& corner : corners)
        lower.couple(corner.vertices);
}

void CornerGuard::locate(const Derivo::LowerPattern<3>& lower)
{
    places.clear();
    places.reserve(corners.size());
    for (const Corner& corner : corners)
        places.add(lower, corner.vertices);
}

inline bool CornerGuard::surely_inside(const Corner& corner, const Eigen::Vector3d& e1, const Eigen::Vector3d& e2)
{
    const double dot = e1.dot(e2);
    return dot * dot < corner.inside * (e1.squaredNorm() * e2.squaredNorm()); // false for NaN and a lost side
}

void CornerGuard::element_values(const Eigen::VectorXd& x, double, const std::int64_t first, const std::int64_t last,
                                 double* const values) const
{
    const double infinity = std::numeric_limits<double>::infinity();
    for (std::int64_t k = first; k < last; ++k)
    {
        const Corner& corner = corners[static_cast<std::size_t>(k)];
        double& value = values[k - first];
        const Eigen::Vector3d v = at(x, corner.vertices[1]);
        const Eigen::Vector3d e1 = at(x, corner.vertices[0]) - v, e2 = at(x, corner.vertices[2]) - v;
        value = 0.0;
        if (surely_inside(corner, e1, e2))
            continue;
        double c = 0.0;
        if (!corner_cosine(e1, e2, c))
            value = infinity; // a side collapsed: as far out as can be
        else if ((1.0 + c <= 0.0 && corner.open_limit > 0.0) || (1.0 - c <= 0.0 && corner.close_limit > 0.0))
            value = infinity;
        else
            value = barrier(corner, c)[0];
    }
}

double CornerGuard::add_derivatives(const Eigen::VectorXd& x, double, const std::vector<int>& reduced_of,
                                    double* gradient, double* hessian) const
{
    double sum = 0.0;
    for (std::size_t k = 0; k < corners.size(); ++k)
    {
        const Corner& corner = corners[k];
        const Eigen::Vector3d v = at(x, corner.vertices[1]);
        const Eigen::Vector3d e1 = at(x, corner.vertices[0]) - v, e2 = at(x, corner.vertices[2]) - v;
        if (surely_inside(corner, e1, e2))
            continue;
        double c = 0.0;
        Eigen::Vector3d d1, d2;
        if (!corner_cosine(e1, e2, c, &d1, &d2))
            continue;
        if (!(1.0 + c < corner.open_limit || 1.0 - c < corner.close_limit))
            continue; // inside the band: the value and every derivative are zero
        if (!(1.0 + c > 0.0 && 1.0 - c > 0.0))
            continue; // exactly flat: the line search never accepts such a point
        const std::array<double, 2> e = barrier(corner, c);
        sum += e[0];
        // dc over the nine coordinates (previous, corner, next), and the Gauss-Newton curvature
        // of the barrier along it: (dE/dc)^2 / E = 4 g'^2 / n_corners, here written through the
        // bracket's own derivative so that it stays finite where E is tiny.
        Eigen::Matrix<double, 9, 1> dc;
        dc << d1, -(d1 + d2), d2;
        const double curvature = e[0] > 0.0 ? e[1] * e[1] / (2.0 * e[0]) : 0.0;
        std::array<int, 3> r;
        for (std::size_t a = 0; a < 3; ++a)
            r[a] = reduced_of[static_cast<std::size_t>(3 * corner.vertices[a])];
        for (int a = 0; a < 9; ++a)
        {
            const int row = reduced_of[static_cast<std::size_t>(3 * corner.vertices[static_cast<std::size_t>(a / 3)] + a % 3)];
            if (row >= 0)
                gradient[row] += e[1] * dc[a];
        }
        places.for_each_entry(k, r, [&](const int slot, const int p, const int q) {
            hessian[slot] += curvature * dc[p] * dc[q];
        });
    }
    return sum;
}

int CornerGuard::corners_outside(const Eigen::VectorXd& x) const
{
    int outside = 0;
    for (const Corner& corner : corners)
    {
        const Eigen::Vector3d v = at(x, corner.vertices[1]);
        double c = 0.0;
        if (!corner_cosine(at(x, corner.vertices[0]) - v, at(x, corner.vertices[2]) - v, c))
        {
            ++outside;
            continue;
        }
        // A millionth of a degree for the rounding of the input angle's cosine.
        const double angle = std::acos(c) / degrees;
        if (angle < corner.lowest - 1e-6 || angle > corner.highest + 1e-6)
            ++outside;
    }
    return outside;
}

} // namespace Velquor
