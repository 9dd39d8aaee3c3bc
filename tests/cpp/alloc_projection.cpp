// project_positive_definite runs once per element per Newton iteration and must not touch the
// heap. This program counts every global operator new, and, because Eigen allocates with malloc
// rather than operator new, also every Eigen allocation made while Eigen's runtime malloc guard is
// closed. Eigen reports those through eigen_assert, which here counts instead of aborting (and is
// active even in release builds).
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#define EIGEN_RUNTIME_NO_MALLOC
inline int failed_eigen_checks = 0;
#define eigen_assert(x)                                                                            \
    do                                                                                             \
    {                                                                                              \
        if (!(x))                                                                                  \
            ++failed_eigen_checks;                                                                 \
    } while (false)

#include <Derivo/Utils/HessianProjection.hpp>

#include <Eigen/Core>
#include <doctest/doctest.h>

#include <cstdlib>
#include <new>

namespace
{
std::size_t allocations = 0;
}

// None of these is inlined, so the compiler never pairs a malloc() it can see with a free() or
// operator delete it can see and warns about a mismatch.
__attribute__((noinline)) void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) { return operator new(size); }
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

template <int k>
std::size_t allocations_of_projection(double eps)
{
    // Indefinite and not diagonally dominant, so the decomposition and the rebuild both run.
    Eigen::Matrix<double, k, k> H;
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            H(i, j) = 1.0 / (1.0 + i + j) - (i == j ? 0.5 : 0.0);
    const std::size_t before = allocations;
    const int failed_before = failed_eigen_checks;
    Eigen::internal::set_is_malloc_allowed(false);
    Derivo::project_positive_definite(H, eps);
    Eigen::internal::set_is_malloc_allowed(true);
    return allocations - before + static_cast<std::size_t>(failed_eigen_checks - failed_before);
}

TEST_CASE("projecting 3x3 and 12x12 blocks allocates nothing, in both modes")
{
    for (const double eps : {1e-9, -1.0})
    {
        CAPTURE(eps);
        CHECK(allocations_of_projection<3>(eps) == 0);
        CHECK(allocations_of_projection<12>(eps) == 0);
    }
    // Both counters work: a direct call of operator new (which the compiler may not elide), and a
    // dynamic Eigen vector created while the guard is closed.
    const std::size_t before = allocations;
    ::operator delete(::operator new(16));
    CHECK(allocations == before + 1);
    const int failed_before = failed_eigen_checks;
    Eigen::internal::set_is_malloc_allowed(false);
    {
        const Eigen::VectorXd v = Eigen::VectorXd::Zero(4);
        CHECK(v.size() == 4);
    }
    Eigen::internal::set_is_malloc_allowed(true);
    CHECK(failed_eigen_checks > failed_before);
}
