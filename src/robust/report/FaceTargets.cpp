#include "FaceTargets.hpp"

#include "robust/mesh/VertexPositions.hpp"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace Velquor
{

namespace
{

// The power of two e with 2^(e-1) <= value < 2^e (0 for 0): dividing by 2^e is exact.
int binary_exponent(const double value)
{
    int exponent = 0;
    std::frexp(value, &exponent);
    return exponent;
}

// Corners of the face shifted to their lowest coordinates and scaled by a power of two so that
// the face spans between 1/2 and 1; scaling by powers of two is exact. The first scaling brings
// the coordinates below 1 before anything is subtracted, so faces near the largest double do not
// overflow; the second brings tiny faces up to size 1. Returns the exponent that undoes it.
int normalised_corners(const FlatFaces& faces, const std::size_t f, const Eigen::VectorXd& x,
                       std::vector<Eigen::Vector3d>& out)
{
    const std::size_t k = faces.corners(f);
    out.resize(k);
    double largest = 0.0;
    for (std::size_t i = 0; i < k; ++i)
    {
        out[i] = vertex_at(x, faces.corner(f, i));
        largest = std::max(largest, out[i].cwiseAbs().maxCoeff());
    }
    const int first = binary_exponent(largest);
    Eigen::Vector3d lowest = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    for (Eigen::Vector3d& p : out)
    {
        p = p.unaryExpr([first](const double c) { return std::ldexp(c, -first); });
        lowest = lowest.cwiseMin(p);
    }
    double extent = 0.0;
    for (Eigen::Vector3d& p : out)
    {
        p -= lowest;
        extent = std::max(extent, p.maxCoeff());
    }
    const int second = binary_exponent(extent);
    for (Eigen::Vector3d& p : out)
        p = p.unaryExpr([second](const double c) { return std::ldexp(c, -second); });
    return first + second;
}

double ratio(const double numerator, const double denominator)
{
    return denominator > 0.0 ? numerator / denominator : 0.0;
}

// The distance between the diagonal lines over the mean diagonal length.
double quad_planarity(const std::vector<Eigen::Vector3d>& p)
{
    const Eigen::Vector3d u = p[2] - p[0], v = p[3] - p[1];
    const double lu = u.norm(), lv = v.norm();
    const Eigen::Vector3d normal = u.cross(v);
    const double normal_length = normal.norm();
    // Parallel diagonals lie in one plane; below this angle the cross product is rounding noise.
    const bool parallel = normal_length <= 1e-12 * lu * lv;
    const double distance = ratio(std::abs((p[1] - p[0]).dot(normal)), parallel ? 0.0 : normal_length);
    return ratio(distance, 0.5 * (lu + lv));
}

struct PlaneFit
{
    double largest_distance = 0.0; // of a corner from the least-squares plane
    double rms_diagonal = 0.0;     // over all segments between non-adjacent corners
};

PlaneFit fit_plane(std::vector<Eigen::Vector3d>& p)
{
    const std::size_t k = p.size();
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& q : p)
        centre += q;
    centre /= static_cast<double>(k);
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    Eigen::Vector3d total = Eigen::Vector3d::Zero();
    double squares = 0.0, sides = 0.0;
    for (Eigen::Vector3d& q : p)
    {
        q -= centre;
        scatter += q * q.transpose();
        total += q;
        squares += q.squaredNorm();
    }
    for (std::size_t i = 0; i < k; ++i)
        sides += (p[(i + 1) % k] - p[i]).squaredNorm();
    // The eigenvector of the smallest eigenvalue is the normal of the least-squares plane.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(scatter);
    const Eigen::Vector3d normal = eigen.eigenvectors().col(0);
    PlaneFit fit;
    for (const Eigen::Vector3d& q : p)
        fit.largest_distance = std::max(fit.largest_distance, std::abs(q.dot(normal)));
    // Over all pairs, sum |pi - pj|^2 = k sum |pi|^2 - |sum pi|^2; the diagonals are all pairs
    // but the k sides.
    const double all_pairs = static_cast<double>(k) * squares - total.squaredNorm();
    const double diagonals = static_cast<double>(k) * static_cast<double>(k - 3) / 2.0;
    fit.rms_diagonal = std::sqrt(std::max(all_pairs - sides, 0.0) / diagonals);
    return fit;
}

} // namespace

FaceMeasure measure_face(const FlatFaces& faces, const std::size_t f, const Eigen::VectorXd& x,
                         std::vector<Eigen::Vector3d>& scratch)
{
    const std::size_t k = faces.corners(f);
    if (k < 4)
        return {};
    const int exponent = normalised_corners(faces, f, x, scratch);
    FaceMeasure measure;
    if (k == 4)
        measure.planarity = quad_planarity(scratch);
    const PlaneFit fit = fit_plane(scratch);
    if (k > 4)
        measure.planarity = ratio(fit.largest_distance, fit.rms_diagonal);
    measure.plane_distance = std::ldexp(fit.largest_distance, exponent);
    return measure;
}

double measure_planarity(const FlatFaces& faces, const std::size_t f, const Eigen::VectorXd& x,
                         std::vector<Eigen::Vector3d>& scratch)
{
    if (faces.corners(f) != 4)
        return measure_face(faces, f, x, scratch).planarity;
    normalised_corners(faces, f, x, scratch);
    return quad_planarity(scratch);
}

double face_planarity(const std::vector<int>& face, const Eigen::VectorXd& x)
{
    std::vector<Eigen::Vector3d> scratch;
    return measure_face(FlatFaces({face}), 0, x, scratch).planarity;
}

double face_plane_distance(const std::vector<int>& face, const Eigen::VectorXd& x)
{
    std::vector<Eigen::Vector3d> scratch;
    return measure_face(FlatFaces({face}), 0, x, scratch).plane_distance;
}

bool meets_target(const FaceMeasure& measure, const double scale, const FaceTarget& target)
{
    return !(target.planarity && measure.planarity > *target.planarity) &&
           !(target.distance && measure.plane_distance / scale > *target.distance);
}

bool faces_meet_target(const FlatFaces& all_faces, const std::vector<int>& faces, const Eigen::VectorXd& x,
                       const double scale, const FaceTarget& target)
{
    std::vector<Eigen::Vector3d> scratch; // the corners of one face at a time
    for (const int f : faces)
        if (!meets_target(measure_face(all_faces, static_cast<std::size_t>(f), x, scratch), scale, target))
            return false;
    return true;
}

std::vector<int> faces_with_a_free_corner(const FlatFaces& faces, const int n_vertices,
                                          const std::vector<int>& fixed)
{
    std::vector<char> is_fixed(static_cast<std::size_t>(n_vertices), 0);
    for (const int v : fixed)
        is_fixed[static_cast<std::size_t>(v)] = 1;
    std::vector<int> result;
    for (std::size_t f = 0; f < faces.size(); ++f)
    {
        for (std::size_t i = 0; i < faces.corners(f); ++i)
        {
            if (!is_fixed[static_cast<std::size_t>(faces.corner(f, i))])
            {
                result.push_back(static_cast<int>(f));
                break;
            }
        }
    }
    return result;
}

} // namespace Velquor
