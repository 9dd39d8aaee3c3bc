#pragma once
// Heap accounting for the allocation checks (tests/cpp/alloc_*.cpp, one program of their own whose
// global operator new/delete are replaced in alloc_main.cpp). Include this before any Eigen header.
//
// Eigen takes its heap memory from malloc, not operator new, so Eigen's own guard is used as well:
// with EIGEN_RUNTIME_NO_MALLOC each Eigen allocation made while the guard is closed fails an
// eigen_assert, which here counts instead of aborting (and is active in release builds too).

#include <cstddef>

#ifdef EIGEN_CORE_H
#error "counting_allocator.hpp must be included before Eigen"
#endif

namespace counting_allocator
{
inline std::size_t allocations = 0;    // calls of the global operator new
inline std::size_t eigen_refusals = 0; // Eigen allocations attempted while the guard was closed
} // namespace counting_allocator

#define EIGEN_RUNTIME_NO_MALLOC
#define eigen_assert(x) ((x) ? static_cast<void>(0) : static_cast<void>(++counting_allocator::eigen_refusals))

#include <Eigen/Core>

namespace counting_allocator
{
// Heap allocations of any kind made while f runs.
template <typename F>
std::size_t heap_allocations_of(const F& f)
{
    const std::size_t before = allocations + eigen_refusals;
    Eigen::internal::set_is_malloc_allowed(false);
    f();
    Eigen::internal::set_is_malloc_allowed(true);
    return allocations + eigen_refusals - before;
}
} // namespace counting_allocator
