/*
 * Penalises vertex fans whose unit face normals do not make one common angle with an axis, the
 * condition for their planes to touch a cone. conical_fans selects the fans once from the target
 * positions and stores with each a spread that scales its penalty. Each evaluation rebuilds
 * normals, mean and axis through fan_normals, so value and add_derivatives share no cached
 * geometry. couple must enter the fans in the pattern before locate records their Hessian slots,
 * and add_derivatives reads those slots by fan index, so locate has to run first.
 */
#include "ConicalFanTerm.hpp"

#include "robust/mesh/VertexFans.hpp"

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Velquor
{

namespace
{

// Upper bound for the stack-allocated Eigen buffers below; a fan with more vertices than
// max_fan_vertices would not fit them, and conical_fans drops such fans.
constexpr int max_coordinates = 3 * max_fan_vertices;
using Local = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, max_coordinates, 1>;

Eigen::Vector3d point(const Eigen::VectorXd& x, const int v)
{
    return x.segment<3>(3 * static_cast<Eigen::Index>(v));
}

// The unit Newell normal of a face of the fan, its corners relative to the fan's vertex, and the
// length of the Newell vector (0 for a face without area).
Eigen::Vector3d face_normal(const ConicalFan& fan, const std::vector<int>& face, const Eigen::VectorXd& x,
                            double& length)
{
    // Shifting all corners by one point leaves the Newell sum of a closed polygon unchanged, but
    // keeps the cross products small and so less prone to cancellation far from the coordinate
    // origin.
    const Eigen::Vector3d origin = point(x, fan.vertices[0]);
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    const std::size_t m = face.size();
    for (std::size_t i = 0; i < m; ++i)
        sum += (point(x, fan.vertices[static_cast<std::size_t>(face[i])]) - origin)
                   .cross(point(x, fan.vertices[static_cast<std::size_t>(face[(i + 1) % m])]) - origin);
    length = sum.norm();
    return length > 0.0 ? Eigen::Vector3d(sum / length) : Eigen::Vector3d::Zero();
}

// The normals of the fan's faces, their mean and the axis: of the eigenvectors of their
// covariance the one nearest the mean normal, with its eigenvalue. At a cone that eigenvalue is
// zero, the smallest; the eigenvector of the smallest eigenvalue is not taken in general, since
// normals on a great circle (face planes parallel to one line, no cone about the surface normal)
// would zero it too.
struct FanNormals
{
    // One column per face, in the order of fan.faces; a face without area has a zero column, which
    // still counts in the mean and the covariance.
    Eigen::Matrix<double, 3, Eigen::Dynamic, 0, 3, max_fan_faces> normals;
    Eigen::Matrix<double, Eigen::Dynamic, 1, 0, max_fan_faces, 1> lengths;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
    double fitted = 0.0; // the axis's eigenvalue: sum_f (a . (n_f - mean))^2
};

FanNormals fan_normals(const ConicalFan& fan, const Eigen::VectorXd& x)
{
    FanNormals f;
    const int k = static_cast<int>(fan.faces.size());
    f.normals.resize(3, k);
    f.lengths.resize(k);
    for (int i = 0; i < k; ++i)
        f.normals.col(i) = face_normal(fan, fan.faces[static_cast<std::size_t>(i)], x, f.lengths[i]);
    // The mean is not normalised: it is shorter than 1 as soon as the normals differ.
    f.mean = f.normals.rowwise().mean();
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    for (int i = 0; i < k; ++i)
    {
        const Eigen::Vector3d d = f.normals.col(i) - f.mean;
        covariance += d * d.transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(covariance);
    // Eigen sorts the eigenvalues in increasing order, and the strict comparison keeps the earlier
    // column on a tie, so a zero mean selects the smallest eigenvalue. The absolute value is
    // needed because the sign of an eigenvector is arbitrary.
    int nearest = 0;
    for (int j = 1; j < 3; ++j)
        if (std::abs(eigen.eigenvectors().col(j).dot(f.mean)) > std::abs(eigen.eigenvectors().col(nearest).dot(f.mean)))
            nearest = j;
    f.axis = eigen.eigenvectors().col(nearest);
    // Rounding can push an eigenvalue of this semi-definite matrix slightly below zero; the clamp
    // keeps the term's value non-negative, as the line search requires.
    f.fitted = std::max(0.0, eigen.eigenvalues()[nearest]);
    return f;
}

// Spread of the normals: their RMS distance from their mean.
double normal_spread(const FanNormals& f)
{
    return std::sqrt((f.normals.colwise() - f.mean).squaredNorm() / static_cast<double>(f.normals.cols()));
}

} // namespace

// Builds the fans with corners as indices into each fan's own vertex list, which starts with the
// central vertex. `targets` gives the positions at which the spread is measured, and `fixed` the
// vertices that cannot move.
std::vector<ConicalFan> conical_fans(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& targets,
                                     const std::vector<int>& fixed)
{
    const int n = static_cast<int>(targets.size());
    std::vector<bool> held(static_cast<std::size_t>(n), false);
    for (const int v : fixed)
        held[static_cast<std::size_t>(v)] = true;
    std::vector<std::vector<int>> around(static_cast<std::size_t>(n));
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (std::size_t i = 0; i < faces.corners(f); ++i)
            around[static_cast<std::size_t>(faces.corner(f, i))].push_back(static_cast<int>(f));
    const std::vector<std::vector<int>> cycles = neighbour_cycles(faces, n);
    Eigen::VectorXd x(3 * static_cast<Eigen::Index>(n));
    for (int v = 0; v < n; ++v)
        x.segment<3>(3 * static_cast<Eigen::Index>(v)) = targets[static_cast<std::size_t>(v)];

    std::vector<ConicalFan> fans;
    for (int v = 0; v < n; ++v)
    {
        const std::vector<int>& faces_of_v = around[static_cast<std::size_t>(v)];
        if (cycles[static_cast<std::size_t>(v)].size() < 5 || faces_of_v.size() > max_fan_faces)
            continue;
        ConicalFan fan;
        fan.vertices.push_back(v);
        for (const int f : faces_of_v)
        {
            std::vector<int> local;
            for (std::size_t i = 0; i < faces.corners(static_cast<std::size_t>(f)); ++i)
            {
                const int u = faces.corner(static_cast<std::size_t>(f), i);
                const auto at = std::find(fan.vertices.begin(), fan.vertices.end(), u);
                // For a vertex not yet listed, this distance equals the current list size, which
                // is the index push_back gives it just below. With centre 3, a face (7, 3, 9)
                // becomes (1, 0, 2), and a following face (3, 9, 4) becomes (0, 2, 3).
                local.push_back(static_cast<int>(at - fan.vertices.begin()));
                if (at == fan.vertices.end())
                    fan.vertices.push_back(u);
            }
            fan.faces.push_back(std::move(local));
        }
        bool changeable = false;
        for (const int u : fan.vertices)
            changeable = changeable || !held[static_cast<std::size_t>(u)];
        // A fan with all vertices held would add only a constant, so it is left out, which also
        // keeps it out of the fan count that scales the term.
        if (!changeable || fan.vertices.size() > max_fan_vertices)
            continue;
        // The lower bound keeps the later division by spread squared from blowing up where the
        // normals are nearly parallel.
        fan.spread = std::max(min_fan_spread, normal_spread(fan_normals(fan, x)));
        fans.push_back(std::move(fan));
    }
    return fans;
}

ConicalFanTerm::ConicalFanTerm(std::vector<ConicalFan> conical_fans) : fans_(std::move(conical_fans))
{
    // Averages over the fans, so the term's size does not grow with their number; without fans the
    // division is skipped.
    scale = fans_.empty() ? 0.0 : 1.0 / static_cast<double>(fans_.size());
}

void ConicalFanTerm::couple(Derivo::LowerPattern<3>& lower) const
{
    for (const ConicalFan& fan : fans_)
        lower.couple(fan.vertices);
}

void ConicalFanTerm::locate(const Derivo::LowerPattern<3>& lower)
{
    positions.clear();
    for (const ConicalFan& fan : fans_)
    {
        const int k = 3 * static_cast<int>(fan.vertices.size());
        // A full k by k table per fan, -1 where a coordinate is fixed or the entry lies above the
        // diagonal. A fan's vertices are distinct, so of (p, q) and (q, p) just one has a slot off
        // the diagonal, and no entry is added twice.
        std::vector<int> slots(static_cast<std::size_t>(k * k), -1);
        for (int p = 0; p < k; ++p)
            for (int q = 0; q < k; ++q)
            {
                const int rp = lower.reduced(3 * fan.vertices[static_cast<std::size_t>(p / 3)] + p % 3);
                const int rq = lower.reduced(3 * fan.vertices[static_cast<std::size_t>(q / 3)] + q % 3);
                if (rp >= 0 && rq >= 0 && rp >= rq)
                    slots[static_cast<std::size_t>(p * k + q)] = lower.position(rp, rq);
            }
        positions.push_back(std::move(slots));
    }
}

// The closeness weight is ignored. For a fan with spread 0.1 and fitted 0.002, the contribution is
// 0.002 / 0.01 = 0.2 times scale.
double ConicalFanTerm::value(const Eigen::VectorXd& x, double) const
{
    double sum = 0.0;
    for (const ConicalFan& fan : fans_)
    {
        const FanNormals f = fan_normals(fan, x);
        sum += scale * f.fitted / (fan.spread * fan.spread);
    }
    return sum;
}

// The value is a sum of squared residuals rho, one per face. The axis can be held fixed in the
// gradient because it is a unit eigenvector: to first order, its turning does not change a simple
// eigenvalue. The Hessian is of Gauss-Newton form, a sum of weight * J * J^T, hence positive
// semi-definite; it leaves out the turning of the axis and the second derivatives of the normals.
double ConicalFanTerm::add_derivatives(const Eigen::VectorXd& x, double, const std::vector<int>& reduced_of,
                                       double* gradient, double* hessian) const
{
    double sum = 0.0;
    for (std::size_t e = 0; e < fans_.size(); ++e)
    {
        const ConicalFan& fan = fans_[e];
        const FanNormals f = fan_normals(fan, x);
        const int k = static_cast<int>(fan.faces.size());
        const int size = 3 * static_cast<int>(fan.vertices.size());
        const Eigen::Vector3d origin = point(x, fan.vertices[0]);
        sum += scale * f.fitted / (fan.spread * fan.spread);

        // d(a . n_f) per face at fixed a: (P a) x (p_{i-1} - p_{i+1}) / |N| at corner i, with
        // P = I - n n^T; then the residuals' derivatives, the mean of the faces taken off.
        Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, max_coordinates, max_fan_faces> G;
        G.setZero(size, k);
        for (int i = 0; i < k; ++i)
        {
            // The zero normal of such a face is treated as constant, so its column of G stays zero
            // and the division by its length is avoided.
            if (!(f.lengths[i] > 0.0))
                continue;
            const Eigen::Vector3d n = f.normals.col(i);
            const Eigen::Vector3d u = f.axis - n * n.dot(f.axis);
            const std::vector<int>& face = fan.faces[static_cast<std::size_t>(i)];
            const std::size_t m = face.size();
            for (std::size_t c = 0; c < m; ++c)
            {
                // Adding m - 1 before the modulo steps back one corner without going below zero in
                // unsigned arithmetic: for m = 4 and c = 0 it gives 3.
                const Eigen::Vector3d before = point(x, fan.vertices[static_cast<std::size_t>(face[(c + m - 1) % m])]) - origin;
                const Eigen::Vector3d after = point(x, fan.vertices[static_cast<std::size_t>(face[(c + 1) % m])]) - origin;
                G.block<3, 1>(3 * face[c], i) += u.cross(before - after) / f.lengths[i];
            }
        }
        // The residuals sum to zero over the faces, so this mean cancels out of the gradient up to
        // rounding, but the Hessian needs it.
        const Local mean_gradient = G.rowwise().mean();
        const double weight = 2.0 * scale / (fan.spread * fan.spread);
        Local g;
        g.setZero(size);
        const std::vector<int>& slots = positions[e];
        for (int i = 0; i < k; ++i)
        {
            const double rho = f.axis.dot(f.normals.col(i) - f.mean);
            const Local J = G.col(i) - mean_gradient;
            g += weight * rho * J;
            for (int p = 0; p < size; ++p)
                for (int q = 0; q < size; ++q)
                {
                    // Row and column follow the layout locate wrote, with the same fan order and
                    // the same vertex order; changing either there requires the same change here.
                    const int s = slots[static_cast<std::size_t>(p * size + q)];
                    if (s >= 0)
                        hessian[s] += weight * J[p] * J[q];
                }
        }
        assert_finite(g);
        for (int p = 0; p < size; ++p)
        {
            const int r = reduced_of[static_cast<std::size_t>(3 * fan.vertices[static_cast<std::size_t>(p / 3)] + p % 3)];
            if (r >= 0)
                gradient[r] += g[p];
        }
    }
    return sum;
}

} // namespace Velquor
