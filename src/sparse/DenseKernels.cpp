#include "DenseKernels.hpp"

#include <cblas.h>

#include <atomic>
#include <cmath>

extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);

namespace Velquor::dense
{

void use_one_thread()
{
    static std::atomic<bool> done{false};
    if (!done.exchange(true))
        openblas_set_num_threads(1);
}

bool cholesky_lower(const int n, double* A, const int lda)
{
    if (n == 0)
        return true;
    int info = 0;
    const char lower = 'L';
    dpotrf_(&lower, &n, A, &lda, &info);
    return info == 0;
}

void solve_right_lower_transposed(const int m, const int n, const double* L, const int ldl, double* B, const int ldb)
{
    if (m == 0 || n == 0)
        return;
    cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, m, n, 1.0, L, ldl, B, ldb);
}

void subtract_lower_product(const int n, const int k, const double* A, const int lda, double* C, const int ldc)
{
    if (n == 0 || k == 0)
        return;
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, k, -1.0, A, lda, 1.0, C, ldc);
}

bool small_cholesky_panel(const int m, const int w, double* D, const int ldd, double* B, const int ldb)
{
    for (int j = 0; j < w; ++j) // left-looking: column j receives the columns before it, then scales
    {
        double* top = D + static_cast<std::ptrdiff_t>(j) * ldd;
        double* bottom = B + static_cast<std::ptrdiff_t>(j) * ldb;
        for (int p = 0; p < j; ++p)
        {
            const double* left_top = D + static_cast<std::ptrdiff_t>(p) * ldd;
            const double* left_bottom = B + static_cast<std::ptrdiff_t>(p) * ldb;
            const double l = left_top[j];
            for (int i = j; i < w; ++i)
                top[i] -= l * left_top[i];
            for (int i = 0; i < m - w; ++i)
                bottom[i] -= l * left_bottom[i];
        }
        if (!(top[j] > 0.0))
            return false;
        const double pivot = std::sqrt(top[j]);
        top[j] = pivot;
        for (int i = j + 1; i < w; ++i)
            top[i] /= pivot;
        for (int i = 0; i < m - w; ++i)
            bottom[i] /= pivot;
    }
    return true;
}

void small_subtract_lower_product(const int n, const int k, const double* A, const int lda, double* C, const int ldc)
{
    for (int p = 0; p < k; ++p)
    {
        const double* a = A + static_cast<std::ptrdiff_t>(p) * lda;
        for (int c = 0; c < n; ++c)
        {
            const double factor = a[c];
            double* column = C + static_cast<std::ptrdiff_t>(c) * ldc;
            for (int r = c; r < n; ++r)
                column[r] -= factor * a[r];
        }
    }
}

} // namespace Velquor::dense
