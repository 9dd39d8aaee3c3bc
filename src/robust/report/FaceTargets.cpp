#include "FaceTargets.hpp"

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Velquor
{

namespace
{

Eigen::Vector3d corner(const Eigen::VectorXd& x, const int v)
{
    return x.segment<3>(3 * static_cast<Eigen::Index>(v));
}

double quad_planarity(const std::vector<int>& face, const Eigen::VectorXd& x)
{
    const Eigen::Vector3d P0 = corner(x, face[0]), P1 = corner(x, face[1]), P2 = corner(x, face[2]),
                          P3 = corner(x, face[3]);
    const Eigen::Vector3d u = P2 - P0, v = P3 - P1;
    const double lu = u.norm(), lv = v.norm();
    const Eigen::Vector3d normal = u.cross(v);
    const double normal_length = normal.norm();
    const double mean_diagonal = 0.5 * (lu + lv);
    // Parallel diagonals lie in one plane; below this angle the cross product is rounding noise.
    if (!(normal_length > 1e-12 * lu * lv) || !(mean_diagonal > 0.0))
        return 0.0;
    return std::abs((P1 - P0).dot(normal)) / normal_length / mean_diagonal;
}

double mean_diagonal_length(const std::vector<int>& face, const Eigen::VectorXd& x)
{
    const std::size_t k = face.size();
    double sum = 0.0;
    int count = 0;
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = i + 2; j < k; ++j)
        {
            if (i == 0 && j == k - 1)
                continue; // neighbours across the closing edge
            sum += (corner(x, face[j]) - corner(x, face[i])).norm();
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}

} // namespace

double face_plane_distance(const std::vector<int>& face, const Eigen::VectorXd& x)
{
    if (face.size() < 4)
        return 0.0;
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (const int v : face)
        centre += corner(x, v);
    centre /= static_cast<double>(face.size());
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (const int v : face)
    {
        const Eigen::Vector3d d = corner(x, v) - centre;
        scatter += d * d.transpose();
    }
    // The eigenvector of the smallest eigenvalue is the normal of the least-squares plane.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(scatter);
    const Eigen::Vector3d normal = eigen.eigenvectors().col(0);
    double largest = 0.0;
    for (const int v : face)
        largest = std::max(largest, std::abs((corner(x, v) - centre).dot(normal)));
    return largest;
}

double face_planarity(const std::vector<int>& face, const Eigen::VectorXd& x)
{
    if (face.size() < 4)
        return 0.0;
    if (face.size() == 4)
        return quad_planarity(face, x);
    const double diagonal = mean_diagonal_length(face, x);
    return diagonal > 0.0 ? face_plane_distance(face, x) / diagonal : 0.0;
}

bool faces_meet_target(const FlatFaces& all_faces, const std::vector<int>& faces, const Eigen::VectorXd& x,
                       const double scale, const FaceTarget& target)
{
    std::vector<int> face; // the corners of one face at a time
    for (const int f : faces)
    {
        const std::size_t first = static_cast<std::size_t>(all_faces.offsets[static_cast<std::size_t>(f)]);
        face.assign(all_faces.indices.begin() + static_cast<std::ptrdiff_t>(first),
                    all_faces.indices.begin() +
                        static_cast<std::ptrdiff_t>(first + all_faces.corners(static_cast<std::size_t>(f))));
        if (target.planarity && face_planarity(face, x) > *target.planarity)
            return false;
        if (target.distance && face_plane_distance(face, x) / scale > *target.distance)
            return false;
    }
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
