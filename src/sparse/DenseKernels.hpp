#pragma once
// The three dense kernels of a supernodal Cholesky step, on column-major blocks with a leading
// dimension, done by BLAS and LAPACK (OpenBLAS), in double or single precision. They run on one
// thread each: the factorisation spreads whole supernodes over its threads, and the fronts of mesh
// systems are too small for a kernel to gain from more.

#include <cstddef>

namespace Velquor::dense
{

// Entries of a w x w lower triangle packed by column (the layout of L's diagonal blocks), and
// where column j starts among them.
inline std::size_t packed_size(const int w)
{
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(w + 1) / 2;
}
inline std::size_t packed_column(const int w, const int j)
{
    return static_cast<std::size_t>(j) * static_cast<std::size_t>(w) -
           static_cast<std::size_t>(j) * static_cast<std::size_t>(j - 1) / 2;
}

// Keeps the BLAS library to one thread of its own per call; cheap to call repeatedly.
void use_one_thread();

// A (n x n, lower triangle) = L L^T in place; false when A is not positive definite.
bool cholesky_lower(int n, double* A, int lda);
bool cholesky_lower(int n, float* A, int lda);

// B (m x n) = B L^-T for the lower triangular L (n x n).
void solve_right_lower_transposed(int m, int n, const double* L, int ldl, double* B, int ldb);
void solve_right_lower_transposed(int m, int n, const float* L, int ldl, float* B, int ldb);

// C (n x n, lower triangle) -= A A^T for A (n x k).
void subtract_lower_product(int n, int k, const double* A, int lda, double* C, int ldc);
void subtract_lower_product(int n, int k, const float* A, int lda, float* C, int ldc);

// The same operations written out, for blocks so small that a BLAS call costs more than its
// arithmetic (T is float or double). The first is cholesky_lower and solve_right_lower_transposed
// at once: the panel [D; B] of a w x w lower triangle D and an (m - w) x w block B becomes
// [L11; L21].
template <typename T>
bool small_cholesky_panel(int m, int w, T* D, int ldd, T* B, int ldb);
template <typename T>
void small_subtract_lower_product(int n, int k, const T* A, int lda, T* C, int ldc);

// The products of the substitutions with a k x w block B of L (column-major) in double, whatever
// the precision of B: out (k x columns) = B X for X (w x columns), and y (w) -= B^T x. A float
// block is widened entry by entry as it is read, in one pass (Eigen would first copy it into
// doubles); the float versions are in WidenedKernels.cpp.
void multiply_block(const double* B, int k, int w, const double* X, int columns, double* out);
void multiply_block(const float* B, int k, int w, const double* X, int columns, double* out);
void subtract_transposed_product(const double* B, int k, int w, const double* x, double* y);
void subtract_transposed_product(const float* B, int k, int w, const double* x, double* y);
// a^T b for count entries, in double.
double widened_dot(const float* a, const double* b, int count);
// y (w) = D^-1 y and y = D^-T y for the w x w lower triangle D packed by column, in double.
void solve_packed_lower(const float* D, int w, double* y);
void solve_packed_lower_transposed(const float* D, int w, double* y);

} // namespace Velquor::dense
