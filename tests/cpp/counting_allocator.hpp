#pragma once
// Replaces the program's global operator new/delete with counting versions. Include it in exactly
// one source file of a test program of its own (tests/cpp/alloc_*.cpp).
//
// Eigen takes its heap memory from malloc, not operator new; build with EIGEN_RUNTIME_NO_MALLOC
// and Eigen::internal::set_is_malloc_allowed(false) to catch those as well.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace counting_allocator
{
inline std::size_t allocations = 0;

// Not inlined, so the compiler never pairs a malloc() it can see with a free() it can see and
// warns about a mismatch.
__attribute__((noinline)) inline void* allocate(std::size_t size, std::size_t alignment)
{
    ++allocations;
    if (size == 0)
        size = 1;
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace counting_allocator

void* operator new(std::size_t size) { return counting_allocator::allocate(size, 0); }
void* operator new[](std::size_t size) { return counting_allocator::allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return counting_allocator::allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counting_allocator::allocate(size, std::size_t(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
