#include "ClosedFormElements.hpp"

#include <Derivo/Utils/HessianProjection.hpp>

#include <Eigen/Eigenvalues>

#include <cmath>
#include <limits>

namespace Velquor
{

namespace
{

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;
using Vec9 = Eigen::Matrix<double, 9, 1>;
using Mat9 = Eigen::Matrix<double, 9, 9>;

// [a]x b = a x b.
Mat3 skew(const Vec3& a)
{
    Mat3 m;
    m << 0.0, -a[2], a[1], a[2], 0.0, -a[0], -a[1], a[0], 0.0;
    return m;
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return robust_detail::cross<double>(a, b);
}

// Beyond this share of the floor in the denominator the terms left out of the rank-five range
// (relative size r^2 / s) could show; such nearly degenerate patches take the general mirror.
constexpr double range_floor_share = 1e-10;

// Mirroring, as the robust objective's projection: negative eigenvalues become their absolute
// values (the framework's mirroring mode with the smallest negative epsilon).
constexpr double mirror_eps = -std::numeric_limits<double>::min();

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

// (w, u, v) of corner coordinates: T x.
Vec9 from_corners(const Eigen::Matrix<double, 12, 1>& x)
{
    Vec9 r;
    r << x.segment<3>(3) - x.segment<3>(0), x.segment<3>(6) - x.segment<3>(0), x.segment<3>(9) - x.segment<3>(3);
    return r;
}

Eigen::Matrix<double, 12, 12> to_corners(const Mat9& H)
{
    Eigen::Matrix<double, 12, 9> left; // T^T H
    for (int c = 0; c < 9; ++c)
        left.col(c) = to_corners(Vec9(H.col(c)));
    Eigen::Matrix<double, 12, 12> r;
    for (int row = 0; row < 12; ++row)
        r.row(row) = to_corners(Vec9(left.row(row).transpose())).transpose();
    return r;
}

struct PlanarityParts
{
    double value = 0.0;
    Vec3 normal_unit; // n / |n|, meaningful when range_ok
    bool range_ok = false;
    Vec9 gradient;
    Mat9 hessian;
};

PlanarityParts planarity_parts(const Vec3& P0, const Vec3& P1, const Vec3& P2, const Vec3& P3,
                               const PlanarityConstants& k)
{
    PlanarityParts p;
    const Vec3 w = P1 - P0, u = P2 - P0, v = P3 - P1;
    const Vec3 n = cross(u, v);
    const double V = robust_detail::dot<double>(w, n);
    const double s = (n[0] * n[0] + n[1] * n[1]) + n[2] * n[2];
    const double D = s + k.floor * k.floor;
    p.value = k.factor * ((V * V) / D);

    Vec9 gV; // dV / d(w, u, v)
    gV << n, cross(v, w), cross(w, u);
    Vec9 gs; // ds / d(w, u, v)
    gs << Vec3::Zero(), 2.0 * cross(v, n), 2.0 * cross(n, u);

    Mat9 HV = Mat9::Zero(); // d2V: trilinear in (w, u, v)
    HV.block<3, 3>(0, 3) = -skew(v);
    HV.block<3, 3>(0, 6) = skew(u);
    HV.block<3, 3>(3, 6) = -skew(w);
    HV.block<3, 3>(3, 0) = HV.block<3, 3>(0, 3).transpose();
    HV.block<3, 3>(6, 0) = HV.block<3, 3>(0, 6).transpose();
    HV.block<3, 3>(6, 3) = HV.block<3, 3>(3, 6).transpose();

    Mat9 Hs = Mat9::Zero(); // d2s = 2 Jn^T Jn + 2 sum_i n_i d2 n_i, Jn = [0, -[v]x, [u]x]
    const Mat3 I = Mat3::Identity();
    Hs.block<3, 3>(3, 3) = 2.0 * (v.squaredNorm() * I - v * v.transpose());
    Hs.block<3, 3>(6, 6) = 2.0 * (u.squaredNorm() * I - u * u.transpose());
    const Mat3 uv = 2.0 * (u * v.transpose() - u.dot(v) * I) - 2.0 * skew(n);
    Hs.block<3, 3>(3, 6) = uv;
    Hs.block<3, 3>(6, 3) = uv.transpose();

    const double c = k.factor;
    p.gradient = c * ((2.0 * V / D) * gV - (V * V / (D * D)) * gs);
    const Vec9 mixed = (2.0 * V / (D * D)) * gs;
    p.hessian = c * ((2.0 / D) * (gV * gV.transpose()) + (2.0 * V / D) * HV - (mixed * gV.transpose() + gV * mixed.transpose()) +
                     (2.0 * V * V / (D * D * D)) * (gs * gs.transpose()) - (V * V / (D * D)) * Hs);

    const double norm = std::sqrt(s);
    p.range_ok = s > 0.0 && std::isfinite(s) && k.floor * k.floor <= range_floor_share * s;
    if (p.range_ok)
        p.normal_unit = n / norm;
    return p;
}

// Removes the normal component of each of the three blocks of a.
Vec9 in_plane(const Vec9& a, const Vec3& e)
{
    Vec9 r = a;
    for (int b = 0; b < 3; ++b)
        r.segment<3>(3 * b) -= r.segment<3>(3 * b).dot(e) * e;
    return r;
}

// Appends candidate c to the orthonormal in-plane columns q[3 .. count) when anything of it is left
// after removing the normal components and the columns already there. Any remainder counts: the
// span then holds c up to rounding, whatever its size.
bool append_in_plane(Eigen::Matrix<double, 9, 5>& q, int& count, const Vec9& c, const Vec3& e, const double least)
{
    Vec9 r = in_plane(c, e);
    for (int pass = 0; pass < 2; ++pass) // twice: the second pass removes what the first left in rounding
    {
        for (int j = 3; j < count; ++j)
            r -= r.dot(q.col(j)) * q.col(j);
        r = in_plane(r, e);
    }
    const double length = r.norm();
    if (!(length > least) || !std::isnormal(length))
        return false;
    q.col(count++) = r / length;
    return true;
}

// Mirrors H (9 x 9, in w, u, v) on its range: the normal components and the two in-plane
// directions H couples them with. Fills the 12 x 12 corner block.
void mirror_on_range(const Mat9& H, const Vec3& e, Eigen::Matrix<double, 12, 12>& out)
{
    Eigen::Matrix<double, 9, 5> q = Eigen::Matrix<double, 9, 5>::Zero();
    for (int b = 0; b < 3; ++b)
        q.block<3, 1>(3 * b, b) = e;
    int count = 3;
    append_in_plane(q, count, H * q.col(1), e, 0.0);
    append_in_plane(q, count, H * q.col(2), e, 0.0);
    // Without coupling there is no second (or first) in-plane direction: any unit one completes the
    // basis, its rows of the reduced matrix being zero.
    const int axis = std::abs(e[0]) < std::abs(e[1]) ? (std::abs(e[0]) < std::abs(e[2]) ? 0 : 2)
                                                     : (std::abs(e[1]) < std::abs(e[2]) ? 1 : 2);
    const Vec3 t1 = cross(e, Vec3::Unit(axis)).normalized(), t2 = cross(e, t1);
    for (int b = 0; b < 3 && count < 5; ++b)
        for (const Vec3& t : {t1, t2})
        {
            if (count == 5)
                break;
            Vec9 c = Vec9::Zero();
            c.segment<3>(3 * b) = t;
            append_in_plane(q, count, c, e, 0.5);
        }

    // The range in corner coordinates is spanned by T^T q; mirroring needs it orthonormal there.
    // T^T is injective with bounded singular values, so Gram-Schmidt (twice) is well conditioned.
    Eigen::Matrix<double, 12, 5> Q;
    for (int j = 0; j < 5; ++j)
    {
        Eigen::Matrix<double, 12, 1> z = to_corners(Vec9(q.col(j)));
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < j; ++i)
                z -= z.dot(Q.col(i)) * Q.col(i);
        Q.col(j) = z.normalized();
    }
    Eigen::Matrix<double, 9, 5> TQ; // S = Q^T T^T H T Q
    for (int j = 0; j < 5; ++j)
        TQ.col(j) = from_corners(Q.col(j));
    // Products this small are faster coefficient by coefficient than through the blocked kernels.
    const Eigen::Matrix<double, 9, 5> HTQ = H.lazyProduct(TQ);
    const Eigen::Matrix<double, 5, 5> S = TQ.transpose().lazyProduct(HTQ);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 5, 5>> eigen(S);
    const Eigen::Matrix<double, 5, 1> lambda = eigen.eigenvalues().cwiseAbs();
    const Eigen::Matrix<double, 12, 5> basis = Q.lazyProduct(eigen.eigenvectors());
    const Eigen::Matrix<double, 12, 5> scaled = basis * lambda.asDiagonal();
    out.noalias() = scaled.lazyProduct(basis.transpose());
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

void planarity_derivatives_unprojected(const Vec3& P0, const Vec3& P1, const Vec3& P2, const Vec3& P3,
                                       const PlanarityConstants& k, ElementDerivatives<12>& out)
{
    const PlanarityParts p = planarity_parts(P0, P1, P2, P3, k);
    out.value = planarity_value(P0, P1, P2, P3, k);
    out.gradient = to_corners(p.gradient);
    out.hessian = to_corners(p.hessian);
}

void planarity_derivatives(const Vec3& P0, const Vec3& P1, const Vec3& P2, const Vec3& P3,
                           const PlanarityConstants& k, ElementDerivatives<12>& out)
{
    const PlanarityParts p = planarity_parts(P0, P1, P2, P3, k);
    out.value = planarity_value(P0, P1, P2, P3, k);
    out.gradient = to_corners(p.gradient);
    if (p.range_ok)
        mirror_on_range(p.hessian, p.normal_unit, out.hessian);
    else
    {
        out.hessian = to_corners(p.hessian);
        Derivo::project_positive_definite<12>(out.hessian, mirror_eps);
    }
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
