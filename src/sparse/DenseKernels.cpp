/*
 * Factors, solves and updates dense column-major blocks, through BLAS and LAPACK or through plain
 * loops for small ones. A front takes either cholesky_lower, solve_right_lower_transposed and
 * subtract_lower_product in this order, or small_cholesky_panel and then
 * small_subtract_lower_product; each step reads what the one before wrote. The last two functions
 * serve the substitutions with the finished factor. Only the one-time thread setting is shared
 * state.
 */
#include "DenseKernels.hpp"

#include <Eigen/Core>

#include <cblas.h>

#include <algorithm>

#include <atomic>
#include <cmath>

extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
extern "C" void spotrf_(const char* uplo, const int* n, float* a, const int* lda, int* info);

namespace Velquor::dense
{

void use_one_thread()
{
    static std::atomic<bool> done{false};
    // exchange returns the old value, so just one caller sees false and makes the setting, even
    // when several arrive together.
    if (!done.exchange(true))
        openblas_set_num_threads(1);
}

namespace
{

// LAPACK's potrf in the precision of A.
template <typename T, typename Potrf>
bool potrf_lower(const Potrf potrf, const int n, T* A, const int lda)
{
    // LAPACK demands a leading dimension of at least 1, so an empty matrix with lda 0 would be
    // reported as a failure.
    if (n == 0)
        return true;
    int info = 0;
    const char lower = 'L';
    potrf(&lower, &n, A, &lda, &info);
    // info is positive for a pivot that is not positive and negative for a bad argument; both give
    // false, and A may be partly overwritten by then.
    return info == 0;
}

} // namespace

bool cholesky_lower(const int n, double* A, const int lda)
{
    return potrf_lower(dpotrf_, n, A, lda);
}

bool cholesky_lower(const int n, float* A, const int lda)
{
    return potrf_lower(spotrf_, n, A, lda);
}

void solve_right_lower_transposed(const int m, const int n, const double* L, const int ldl, double* B, const int ldb)
{
    if (m == 0 || n == 0)
        return;
    // Solves X L^T = B with X written over B; the diagonal of L is read, not taken as 1.
    cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, m, n, 1.0, L, ldl, B, ldb);
}

void solve_right_lower_transposed(const int m, const int n, const float* L, const int ldl, float* B, const int ldb)
{
    if (m == 0 || n == 0)
        return;
    cblas_strsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, m, n, 1.0f, L, ldl, B, ldb);
}

void subtract_lower_product(const int n, const int k, const double* A, const int lda, double* C, const int ldc)
{
    if (n == 0 || k == 0)
        return;
    // The factors -1 and 1 give C - A A^T. Entries above the diagonal of C are not touched, so
    // they may be uninitialised.
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, k, -1.0, A, lda, 1.0, C, ldc);
}

void subtract_lower_product(const int n, const int k, const float* A, const int lda, float* C, const int ldc)
{
    if (n == 0 || k == 0)
        return;
    cblas_ssyrk(CblasColMajor, CblasLower, CblasNoTrans, n, k, -1.0f, A, lda, 1.0f, C, ldc);
}

// Example with w = 2, m = 3, D = [4; 2 5] and B = [6 7]: column 0 becomes 2, 1, 3; column 1
// subtracts 1 times that, leaving 4 and 4, and scales to 2, 2.
template <typename T>
bool small_cholesky_panel(const int m, const int w, T* D, const int ldd, T* B, const int ldb)
{
    for (int j = 0; j < w; ++j) // left-looking: column j receives the columns before it, then scales
    {
        T* top = D + static_cast<std::ptrdiff_t>(j) * ldd;
        T* bottom = B + static_cast<std::ptrdiff_t>(j) * ldb;
        for (int p = 0; p < j; ++p)
        {
            const T* left_top = D + static_cast<std::ptrdiff_t>(p) * ldd;
            const T* left_bottom = B + static_cast<std::ptrdiff_t>(p) * ldb;
            const T l = left_top[j];
            for (int i = j; i < w; ++i)
                top[i] -= l * left_top[i];
            for (int i = 0; i < m - w; ++i)
                bottom[i] -= l * left_bottom[i];
        }
        // Written to reject NaN as well. On false, the columns before j are already overwritten.
        if (!(top[j] > T(0)))
            return false;
        const T pivot = std::sqrt(top[j]);
        top[j] = pivot;
        for (int i = j + 1; i < w; ++i)
            top[i] /= pivot;
        for (int i = 0; i < m - w; ++i)
            bottom[i] /= pivot;
    }
    return true;
}

template <typename T>
void small_subtract_lower_product(const int n, const int k, const T* A, const int lda, T* C, const int ldc)
{
    for (int p = 0; p < k; ++p)
    {
        const T* a = A + static_cast<std::ptrdiff_t>(p) * lda;
        for (int c = 0; c < n; ++c)
        {
            const T factor = a[c];
            T* column = C + static_cast<std::ptrdiff_t>(c) * ldc;
            // Starts at the diagonal, so only the lower triangle changes: a = (2, 3) takes 4, 6
            // and 9 off.
            for (int r = c; r < n; ++r)
                column[r] -= factor * a[r];
        }
    }
}

void multiply_block(const double* B, const int k, const int w, const double* X, const int columns, double* out)
{
    // noalias writes the product without a temporary, so out must not overlap B or X.
    Eigen::Map<Eigen::MatrixXd>(out, k, columns).noalias() =
        Eigen::Map<const Eigen::MatrixXd>(B, k, w) * Eigen::Map<const Eigen::MatrixXd>(X, w, columns);
}

void subtract_transposed_product(const double* B, const int k, const int w, const double* x, double* y)
{
    Eigen::Map<Eigen::VectorXd>(y, w).noalias() -=
        Eigen::Map<const Eigen::MatrixXd>(B, k, w).transpose() * Eigen::Map<const Eigen::VectorXd>(x, k);
}

// The template bodies are visible only here, so another T needs its own instantiation.
template bool small_cholesky_panel<double>(int, int, double*, int, double*, int);
template bool small_cholesky_panel<float>(int, int, float*, int, float*, int);
template void small_subtract_lower_product<double>(int, int, const double*, int, double*, int);
template void small_subtract_lower_product<float>(int, int, const float*, int, float*, int);

} // namespace Velquor::dense
