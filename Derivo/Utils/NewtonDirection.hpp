#pragma once
// The projected-Newton search direction restricted to the free variables.
//
// B (N x m) has one column per free variable. The direction solves
//
//   (B^T H B + w I) x = -B^T g,   d = B x,
//
// with a sparse LDLT factorisation, so the variables without a column in B (fixed ones) get
// exactly 0 in d. The shift w acts on the reduced m x m system, not on H.

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

namespace Derivo
{

// True when B is the identity (nothing fixed). Then B^T H B is H itself, entry for entry, and
// the two sparse products, the most expensive part of building the reduced system, can be skipped.
template <typename PassiveT>
bool is_identity_basis(const Eigen::SparseMatrix<PassiveT>& B)
{
    if (B.rows() != B.cols() || B.nonZeros() != B.cols())
        return false;
    for (Eigen::Index j = 0; j < B.outerSize(); ++j)
    {
        typename Eigen::SparseMatrix<PassiveT>::InnerIterator it(B, j);
        if (!it || it.row() != j || it.value() != PassiveT(1))
            return false;
    }
    return true;
}

// Kept for a whole optimisation: the symbolic analysis (fill-reducing ordering, elimination tree)
// depends only on the sparsity pattern of the reduced system, which stays the same across
// iterations, rounds and values of w. Set needs_analysis back to true whenever the pattern may
// have changed.
template <typename PassiveT = double, typename SolverT = Eigen::SimplicialLDLT<Eigen::SparseMatrix<PassiveT>>>
struct LDLTSolverCache
{
    SolverT solver;
    bool needs_analysis = true;
};

// g: gradient (length N); H: the full symmetric Hessian, both triangles stored (N x N); B: reduced
// basis (N x m); w_identity: shift added to the reduced diagonal. Returns d of length N.
//
// w_identity is not used to deduce PassiveT, so a caller may pass any number convertible to it.
template <typename PassiveT, typename SolverT>
Eigen::Matrix<PassiveT, Eigen::Dynamic, 1>
newton_direction_reduced_basis(const Eigen::Matrix<PassiveT, Eigen::Dynamic, 1>& g,
                               const Eigen::SparseMatrix<PassiveT>& H, const Eigen::SparseMatrix<PassiveT>& B,
                               LDLTSolverCache<PassiveT, SolverT>& cache,
                               const typename Eigen::SparseMatrix<PassiveT>::Scalar& w_identity)
{
    using Vector = Eigen::Matrix<PassiveT, Eigen::Dynamic, 1>;
    using Sparse = Eigen::SparseMatrix<PassiveT>;

    assert_eq(g.size(), B.rows());
    assert_eq(H.rows(), B.rows());
    assert_eq(H.cols(), B.rows());

    const Eigen::Index m = B.cols();
    Sparse Id(m, m);
    Id.setIdentity();

    // The sum keeps the union of both patterns and prunes no numerical zero, so every diagonal
    // entry is present even for w = 0 and the pattern does not depend on w or on H's values:
    // the analysis stays valid when a caller varies w on the same cache.
    const Sparse Hr = is_identity_basis(B) ? Sparse(H + w_identity * Id) : Sparse(B.transpose() * H * B + w_identity * Id);

    if (cache.needs_analysis)
    {
        cache.solver.analyzePattern(Hr);
        cache.needs_analysis = false;
    }

    // A pivot that is exactly zero makes the factorisation fail; a negative one is accepted.
    // Solving with a failed factor would only produce garbage, so stop before the solve.
    cache.solver.factorize(Hr);
    if (cache.solver.info() != Eigen::Success)
        report_error("Linear solve failed.");

    // r = -B^T g, straight from the sparse storage of B.
    Vector r = Vector::Zero(m);
    for (Eigen::Index j = 0; j < m; ++j)
    {
        for (typename Sparse::InnerIterator it(B, j); it; ++it)
            r(j) += -it.value() * g(it.row());
    }

    const Vector x = cache.solver.solve(r);
    if (cache.solver.info() != Eigen::Success)
        report_error("Linear solve failed.");
    // A NaN pivot is not reported by the factorisation; it shows up here.
    assert_finite(x);

    // d = B x; rows of B without entries (fixed variables) stay exactly 0.
    Vector d = Vector::Zero(B.rows());
    for (Eigen::Index j = 0; j < m; ++j)
    {
        for (typename Sparse::InnerIterator it(B, j); it; ++it)
            d(it.row()) += x(j) * it.value();
    }
    return d;
}

} // namespace Derivo
