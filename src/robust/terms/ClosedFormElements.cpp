#include "ClosedFormElements.hpp"

#include <cmath>

namespace Velquor
{

namespace
{

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;
using Vec9 = Eigen::Matrix<double, 9, 1>;

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return robust_detail::cross<double>(a, b);
}

// The corner coordinates from (w, u, v): w = P1 - P0, u = P2 - P0, v = P3 - P1. Applied to a
// gradient or a basis vector in (w, u, v) it gives the same in corner coordinates (T^T a).
Eigen::Matrix<double, 12, 1> to_corners(const Vec9& a)
{
    Eigen::Matrix<double, 12, 1> r;
    r.segment<3>(0) = -a.segment<3>(0) - a.segment<3>(3);
    r.segment<3>(3) = a.segment<3>(0) - a.segment<3>(6);
    r.segment<3>(6) = a.segment<3>(3);
    r.segment<3>(9) = a.segment<3>(6);
    return r;
}

} // namespace

PlanarityConstants::PlanarityConstants(const PlanarityPatch& patch, const double n_windows)
{
    const double d_sq = patch.mean_diagonal * patch.mean_diagonal;
    floor = planarity_regularisation * d_sq;
    factor = patch.weight * 8.0 / (n_windows * d_sq);
}

double planarity_value(const Vec3& P0, const Vec3& P1, const Vec3& P2, const Vec3& P3, const PlanarityConstants& k)
{
    const Vec3 u = P2 - P0;
    const Vec3 v = P3 - P1;
    const Vec3 normal = cross(u, v);
    const double volume = robust_detail::dot<double>(Vec3(P1 - P0), normal);
    const double denominator = (normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]) + k.floor * k.floor;
    return k.factor * ((volume * volume) / denominator);
}

// With q = V / sqrt(D), D = s + r^2, the energy is c q^2 and its gradient 2 c q dq; the Gauss-Newton
// Hessian keeps 2 c dq dq^T and drops 2 c q d2q, the part that is indefinite and vanishes with V.
void planarity_gauss_newton(const Vec3& P0, const Vec3& P1, const Vec3& P2, const Vec3& P3,
                            const PlanarityConstants& k, ElementDerivatives<12>& out)
{
    const Vec3 w = P1 - P0, u = P2 - P0, v = P3 - P1;
    const Vec3 n = cross(u, v);
    const double V = robust_detail::dot<double>(w, n);
    const double s = (n[0] * n[0] + n[1] * n[1]) + n[2] * n[2];
    const double D = s + k.floor * k.floor;
    Vec9 gV; // dV / d(w, u, v)
    gV << n, cross(v, w), cross(w, u);
    Vec9 gs; // ds / d(w, u, v)
    gs << Vec3::Zero(), 2.0 * cross(v, n), 2.0 * cross(n, u);
    const double root = std::sqrt(D);
    const double q = V / root;
    const Eigen::Matrix<double, 12, 1> dq = to_corners(Vec9((1.0 / root) * gV - (0.5 * q / D) * gs));
    out.value = planarity_value(P0, P1, P2, P3, k);
    out.gradient = (2.0 * k.factor * q) * dq;
    out.hessian.noalias() = (2.0 * k.factor) * (dq * dq.transpose());
}

double barrier_value(const Vec3& a, const Vec3& b, const BarrierEdge& edge, const double n_edges, const double ratio)
{
    const double threshold_sq = ratio * ratio * edge.rest_length_sq;
    double length_sq_value = 0.0;
    for (int k = 0; k < 3; ++k)
    {
        const double d = b[k] - a[k];
        length_sq_value += d * d;
    }
    if (!(length_sq_value < threshold_sq))
        return 0.0;
    const Vec3 e = b - a;
    const double length_sq = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
    const double excess = threshold_sq / length_sq - 1.0;
    return (excess * excess) / n_edges;
}

// With t = (r L)^2 the squared threshold, L = |e|^2 and r = t / L - 1: E = r^2 / n_edges,
// dE/de = -4 r t e / (L^2 n_edges), and d2E/de2 = (4 t / n_edges) ((2t / L^4 + 4r / L^3) e e^T - (r / L^2) I),
// whose eigenvalue across the edge, -4 t r / (n_edges L^2), is the negative one; mirrored it
// becomes (4 t / n_edges) ((2t / L^4 + 2r / L^3) e e^T + (r / L^2) I). The block of (a, b) is
// [[K, -K], [-K, K]] for the block K of e = b - a.
void barrier_derivatives(const Vec3& a, const Vec3& b, const BarrierEdge& edge, const double n_edges,
                         const double ratio, ElementDerivatives<6>& out)
{
    out.value = barrier_value(a, b, edge, n_edges, ratio);
    if (out.value == 0.0)
    {
        out.gradient.setZero();
        out.hessian.setZero();
        return;
    }
    const double t = ratio * ratio * edge.rest_length_sq;
    const Vec3 e = b - a;
    const double L = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
    const double r = t / L - 1.0;
    const Vec3 ge = (-4.0 * r * t / (L * L * n_edges)) * e;
    out.gradient << -ge, ge;
    const double scale = 4.0 * t / n_edges;
    const Mat3 K = scale * ((2.0 * t / (L * L * L * L) + 2.0 * r / (L * L * L)) * (e * e.transpose()) +
                            (r / (L * L)) * Mat3::Identity());
    out.hessian.block<3, 3>(0, 0) = K;
    out.hessian.block<3, 3>(3, 3) = K;
    out.hessian.block<3, 3>(0, 3) = -K;
    out.hessian.block<3, 3>(3, 0) = -K;
}

} // namespace Velquor
