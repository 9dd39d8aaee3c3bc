#pragma once
// The three dense kernels of a supernodal Cholesky step, on column-major blocks with a leading
// dimension, done by BLAS and LAPACK (OpenBLAS). They run on one thread each: the factorisation
// spreads whole supernodes over its threads, and the fronts of mesh systems are too small for a
// kernel to gain from more.

namespace Velquor::dense
{

// Keeps the BLAS library to one thread of its own per call; cheap to call repeatedly.
void use_one_thread();

// A (n x n, lower triangle) = L L^T in place; false when A is not positive definite.
bool cholesky_lower(int n, double* A, int lda);

// B (m x n) = B L^-T for the lower triangular L (n x n).
void solve_right_lower_transposed(int m, int n, const double* L, int ldl, double* B, int ldb);

// C (n x n, lower triangle) -= A A^T for A (n x k).
void subtract_lower_product(int n, int k, const double* A, int lda, double* C, int ldc);

// The same operations written out, for blocks so small that a BLAS call costs more than its
// arithmetic. The first is cholesky_lower and solve_right_lower_transposed at once: the panel
// [D; B] of a w x w lower triangle D and an (m - w) x w block B becomes [L11; L21].
bool small_cholesky_panel(int m, int w, double* D, int ldd, double* B, int ldb);
void small_subtract_lower_product(int n, int k, const double* A, int lda, double* C, int ldc);

} // namespace Velquor::dense
