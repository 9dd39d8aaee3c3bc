// The substitutions' products with a single-precision block of L, in double arithmetic (see
// DenseKernels.hpp), compiled twice: for every x86-64 processor, and for those with AVX2, whose
// instructions widen four floats at once where the others widen two. The processor is asked once
// which to use. Both compile the same operations in the same order, and neither fuses a
// multiplication into an addition (AVX2 does not bring FMA), so the results are the same bit for
// bit on every processor. Nothing here uses Eigen, whose types must not differ between the two.

#include "DenseKernels.hpp"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELQUOR_WIDE_KERNELS 1
#define VELQUOR_WIDE __attribute__((target("avx2")))
// The kernels' bodies are written once and inlined into both versions, each compiled for its target.
#define VELQUOR_INLINE inline __attribute__((always_inline))
#else
#define VELQUOR_WIDE_KERNELS 0
#define VELQUOR_WIDE
#define VELQUOR_INLINE inline
#endif

namespace Velquor::dense
{

namespace
{

VELQUOR_INLINE void multiply_block_in(const float* B, const int k, const int w, const double* X, const int columns,
                                      double* out)
{
    std::fill(out, out + static_cast<std::ptrdiff_t>(k) * columns, 0.0);
    for (int c = 0; c < columns; ++c)
    {
        const double* x = X + static_cast<std::ptrdiff_t>(c) * w;
        double* o = out + static_cast<std::ptrdiff_t>(c) * k;
        int q = 0;
        for (; q + 4 <= w; q += 4) // four columns of B per pass over `o`
        {
            const float* b0 = B + static_cast<std::ptrdiff_t>(q) * k;
            const float *b1 = b0 + k, *b2 = b1 + k, *b3 = b2 + k;
            const double x0 = x[q], x1 = x[q + 1], x2 = x[q + 2], x3 = x[q + 3];
            for (int i = 0; i < k; ++i)
                o[i] += (static_cast<double>(b0[i]) * x0 + static_cast<double>(b1[i]) * x1) +
                        (static_cast<double>(b2[i]) * x2 + static_cast<double>(b3[i]) * x3);
        }
        for (; q < w; ++q)
        {
            const float* b = B + static_cast<std::ptrdiff_t>(q) * k;
            for (int i = 0; i < k; ++i)
                o[i] += static_cast<double>(b[i]) * x[q];
        }
    }
}

VELQUOR_INLINE double widened_dot_in(const float* a, const double* b, const int count)
{
    // Eight partial sums, which the compiler keeps in vector registers: one running sum would wait
    // for every addition before the next.
    double partial[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int lane = 0; lane < 8; ++lane)
            partial[lane] += static_cast<double>(a[i + lane]) * b[i + lane];
    double sum = ((partial[0] + partial[4]) + (partial[1] + partial[5])) + ((partial[2] + partial[6]) + (partial[3] + partial[7]));
    for (; i < count; ++i)
        sum += static_cast<double>(a[i]) * b[i];
    return sum;
}

VELQUOR_INLINE void subtract_transposed_product_in(const float* B, const int k, const int w, const double* x, double* y)
{
    for (int q = 0; q < w; ++q)
        y[q] -= widened_dot_in(B + static_cast<std::ptrdiff_t>(q) * k, x, k);
}

// Where column j of a w x w lower triangle packed by column starts, less j: column[i] is row i.
VELQUOR_INLINE const float* packed_column_rows(const float* D, const int w, const int j)
{
    return D + packed_column(w, j) - j;
}

VELQUOR_INLINE void solve_packed_lower_in(const float* D, const int w, double* y)
{
    for (int j = 0; j < w; ++j)
    {
        const float* column = packed_column_rows(D, w, j);
        const double v = y[j] /= static_cast<double>(column[j]);
        for (int i = j + 1; i < w; ++i)
            y[i] -= static_cast<double>(column[i]) * v;
    }
}

VELQUOR_INLINE void solve_packed_lower_transposed_in(const float* D, const int w, double* y)
{
    for (int j = w - 1; j >= 0; --j)
    {
        const float* column = packed_column_rows(D, w, j);
        y[j] = (y[j] - widened_dot_in(column + j + 1, y + j + 1, w - j - 1)) / static_cast<double>(column[j]);
    }
}

// Each kernel once as it is (for every processor) and once compiled for AVX2.
#define VELQUOR_TWICE(result, name, parameters, arguments)                                                            \
    result name##_plain parameters { return name##_in arguments; }                                                     \
    VELQUOR_WIDE result name##_wide parameters { return name##_in arguments; }

VELQUOR_TWICE(void, multiply_block, (const float* B, int k, int w, const double* X, int columns, double* out),
              (B, k, w, X, columns, out))
VELQUOR_TWICE(double, widened_dot, (const float* a, const double* b, int count), (a, b, count))
VELQUOR_TWICE(void, subtract_transposed_product, (const float* B, int k, int w, const double* x, double* y),
              (B, k, w, x, y))
VELQUOR_TWICE(void, solve_packed_lower, (const float* D, int w, double* y), (D, w, y))
VELQUOR_TWICE(void, solve_packed_lower_transposed, (const float* D, int w, double* y), (D, w, y))

bool has_avx2()
{
#if VELQUOR_WIDE_KERNELS
    static const bool answer = __builtin_cpu_supports("avx2");
    return answer;
#else
    return false;
#endif
}

} // namespace

void multiply_block(const float* B, const int k, const int w, const double* X, const int columns, double* out)
{
    has_avx2() ? multiply_block_wide(B, k, w, X, columns, out) : multiply_block_plain(B, k, w, X, columns, out);
}

void subtract_transposed_product(const float* B, const int k, const int w, const double* x, double* y)
{
    has_avx2() ? subtract_transposed_product_wide(B, k, w, x, y) : subtract_transposed_product_plain(B, k, w, x, y);
}

double widened_dot(const float* a, const double* b, const int count)
{
    return has_avx2() ? widened_dot_wide(a, b, count) : widened_dot_plain(a, b, count);
}

void solve_packed_lower(const float* D, const int w, double* y)
{
    has_avx2() ? solve_packed_lower_wide(D, w, y) : solve_packed_lower_plain(D, w, y);
}

void solve_packed_lower_transposed(const float* D, const int w, double* y)
{
    has_avx2() ? solve_packed_lower_transposed_wide(D, w, y) : solve_packed_lower_transposed_plain(D, w, y);
}

} // namespace Velquor::dense
