#pragma once
// The two energies of the planarization, each written once for every number type: plain doubles
// (value only) and the framework's first- and second-order scalars.

#include "shared/MeshInput.hpp"

#include <Derivo/Scalar.hpp>

#include <Eigen/Core>
#include <Eigen/Dense>

#include <array>
#include <vector>

namespace Velquor
{

// det[a b c] of the 3x3 matrix with columns a, b, c, expanded along its first row exactly as
// Eigen's 3x3 determinant does, M00 (M11 M22 - M12 M21) - M01 (M10 M22 - M12 M20) + M02 (M10 M21 - M11 M20),
// but without copying the columns into a matrix first (a copy of a second-order scalar is 157 doubles).
template <typename T>
T determinant_of_columns(const Eigen::Matrix<T, 3, 1>& a, const Eigen::Matrix<T, 3, 1>& b, const Eigen::Matrix<T, 3, 1>& c)
{
    return a[0] * (b[1] * c[2] - c[1] * b[2]) - b[0] * (a[1] * c[2] - c[1] * a[2]) + c[0] * (a[1] * b[2] - b[1] * a[2]);
}

// Per window (P0, P1, P2, P3): the mean over i of D_i^2 / 4, where D_i is the triple product of
// three consecutive unit edge directions of the closed window. Zero exactly when the four corners
// are coplanar; invariant under translation, rotation and uniform scaling. Divided by the window
// count, so the whole term is a mean over windows.
struct PlanarityEnergy
{
    const std::vector<Window>& windows;
    const int& n_windows;

    template <typename ElementT>
    typename ElementT::Value operator()(ElementT& element) const
    {
        using T = typename ElementT::Value;
        using Vec3 = Eigen::Matrix<T, 3, 1>;

        const Window& w = windows[static_cast<std::size_t>(element.handle)];
        const Vec3 P0 = element.variables(std::int64_t(w[0]));
        const Vec3 P1 = element.variables(std::int64_t(w[1]));
        const Vec3 P2 = element.variables(std::int64_t(w[2]));
        const Vec3 P3 = element.variables(std::int64_t(w[3]));

        // A zero edge stays zero (normalized() leaves it unchanged), so nothing divides by zero.
        const std::array<Vec3, 4> e = {(P1 - P0).normalized(), (P2 - P1).normalized(), (P3 - P2).normalized(),
                                       (P0 - P3).normalized()};
        T sum(0.0);
        for (int i = 0; i < 4; ++i)
        {
            const T D = determinant_of_columns(e[i], e[(i + 1) % 4], e[(i + 2) % 4]);
            // One formula for every number type: a product with a double commutes exactly, so on
            // plain doubles 0.25 * (D * D) is bit for bit D * D * 0.25.
            sum += 0.25 * Derivo::square(D);
        }
        return sum / static_cast<double>(n_windows);
    }
};

// Per vertex: w * |x - scale * p|^2 / n, pulling the vertex towards its (scaled) input position.
// w is the driver's current closeness weight, read at every evaluation.
struct ClosenessEnergy
{
    const double& scale;
    const std::vector<Eigen::Vector3d>& vertices;
    const double& w;
    const int& n;

    template <typename ElementT>
    typename ElementT::Value operator()(ElementT& element) const
    {
        using T = typename ElementT::Value;
        using Vec3 = Eigen::Matrix<T, 3, 1>;

        const Vec3 x = element.variables(element.handle);
        const Eigen::Vector3d& p = vertices[static_cast<std::size_t>(element.handle)];
        const Vec3 d = x - scale * p;
        // On plain doubles the same value, bit for bit, as |d|^2 * w / n: the product commutes.
        return w * d.squaredNorm() / static_cast<double>(n);
    }
};

} // namespace Velquor
