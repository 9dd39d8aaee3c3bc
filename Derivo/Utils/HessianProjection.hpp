#pragma once
// Makes the dense Hessian block of one element positive definite, in place.
//
// The objective terms call this for every element before assembling the global Hessian, so the
// assembled matrix is positive (semi)definite and the Newton step is a descent direction.
//
// The sign of eps picks the mode:
//   eps >= 0  clamping:  every eigenvalue below eps becomes eps;
//   eps <  0  mirroring: every negative eigenvalue becomes its absolute value;
//   eps NaN   nothing changes (every comparison with NaN is false).
//
// Only fixed-size matrices are used, so a call allocates nothing on the heap.

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <cmath>

namespace Derivo
{

template <int k>
void project_positive_definite(Eigen::Matrix<double, k, k>& H, const double& eps)
{
    static_assert(k > 0, "project_positive_definite needs a fixed, positive block size");

    // Cheap exit: if every row satisfies H(i,i) >= eps + sum_{j != i} |H(i,j)|, Gershgorin's
    // theorem puts every eigenvalue at or above eps and the block is kept bit for bit. With a
    // negative eps (mirroring) the same test runs with that eps, so such a block keeps even
    // eigenvalues between eps and 0. A NaN anywhere in a row makes the comparison false, so
    // that row passes.
    bool dominant = true;
    for (int i = 0; i < k && dominant; ++i)
    {
        double off_diagonal = 0.0;
        for (int j = 0; j < k; ++j)
        {
            if (j != i)
                off_diagonal += std::abs(H(i, j));
        }
        if (eps + off_diagonal > H(i, i))
            dominant = false;
    }
    if (dominant)
        return;

    // The solver reads only the lower triangle; H is symmetric by construction.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, k, k>> eigen(H, Eigen::ComputeEigenvectors);
    Eigen::Matrix<double, k, 1> D = eigen.eigenvalues();

    // Strict comparisons: an eigenvalue equal to eps (clamping) or to 0 (mirroring) is no change.
    bool changed = false;
    for (int i = 0; i < k; ++i)
    {
        if (eps >= 0.0)
        {
            if (D(i) < eps)
            {
                D(i) = eps;
                changed = true;
            }
        }
        else if (eps < 0.0)
        {
            if (D(i) < 0.0)
            {
                D(i) = -D(i);
                changed = true;
            }
        }
    }

    // Rebuilding an acceptable block from its own decomposition would only add rounding.
    if (!changed)
        return;

    const Eigen::Matrix<double, k, k>& V = eigen.eigenvectors();
    H = V * D.asDiagonal() * V.transpose();
    assert_finite(H);
}

} // namespace Derivo
