#pragma once
// The three elements of the robust objective in closed form: value, gradient and a positive
// semi-definite Hessian, without automatic differentiation and without an eigen-solver. The
// generic energies of the tests (tests/cpp/reference/RobustEnergies.hpp) are the reference they
// are tested against; these are what a Newton iteration evaluates millions of times.
//
// Planarity, per patch with factor c and floor r (see the reference RobustPlanarityEnergy): with
// w = P1 - P0, u = P2 - P0, v = P3 - P1, n = u x v, V = w . n and s = n . n,
//
//   E = c V^2 / (s + r^2) = c q^2,   q = V / sqrt(s + r^2).
//
// E depends on the corners only through (w, u, v), so its derivatives are taken in these nine
// coordinates and mapped to the twelve corner coordinates at the end.

#include "robust/terms/RobustElements.hpp"

#include <Eigen/Core>

namespace Velquor
{

// Of one element with k local coordinates: value, gradient and a positive semi-definite Hessian.
template <int k>
struct ElementDerivatives
{
    double value = 0.0;
    Eigen::Matrix<double, k, 1> gradient;
    Eigen::Matrix<double, k, k> hessian;
};

// The per-patch constants of the planarity energy.
struct PlanarityConstants
{
    double factor = 0.0; // weight * 8 / (n_windows * d^2)
    double floor = 0.0;  // 1e-6 d^2

    PlanarityConstants(const PlanarityPatch& patch, double n_windows);
};

// Same expression, in the same order, as RobustPlanarityEnergy on doubles.
double planarity_value(const Eigen::Vector3d& P0, const Eigen::Vector3d& P1, const Eigen::Vector3d& P2,
                       const Eigen::Vector3d& P3, const PlanarityConstants& constants);

// Value, gradient and the Gauss-Newton Hessian of E = c q^2 with q = V / sqrt(s + r^2) (the signed
// diagonal distance, scaled): 2 c dq dq^T, positive semi-definite of rank one, exact where the patch
// is planar. Mirroring the negative eigenvalues of the full Hessian instead would add the absolute
// value of the indefinite part 2 c q d2q, which overstates the curvature of a skew patch and makes
// the Newton iterations converge slowly. In the corner order P0, P1, P2, P3.
void planarity_gauss_newton(const Eigen::Vector3d& P0, const Eigen::Vector3d& P1, const Eigen::Vector3d& P2,
                            const Eigen::Vector3d& P3, const PlanarityConstants& constants,
                            ElementDerivatives<12>& out);

// Edge barrier of one edge a -> b with floor ratio r (see EdgeBarrierEnergy); coordinates in the
// order a, b, and its Hessian with the negative eigenvalue mirrored. Exactly zero, with zero
// derivatives, while the edge is at least r of its input length.
double barrier_value(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const BarrierEdge& edge, double n_edges,
                     double ratio);
void barrier_derivatives(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const BarrierEdge& edge,
                         double n_edges, double ratio, ElementDerivatives<6>& out);

} // namespace Velquor
