// The allocation checks' program: doctest's runner and a counting global operator new.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "counting_allocator.hpp"

#include <doctest/doctest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace
{
// Not inlined, so the compiler never pairs a malloc() it can see with a free() it can see and
// warns about a mismatch.
__attribute__((noinline)) void* allocate(std::size_t size, std::size_t alignment)
{
    ++counting_allocator::allocations;
    if (size == 0)
        size = 1;
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

// Not inlined either, for the same reason (the sanitizer build would warn otherwise).
#define NOT_INLINED __attribute__((noinline))
NOT_INLINED void* operator new(std::size_t size) { return allocate(size, 0); }
NOT_INLINED void* operator new[](std::size_t size) { return allocate(size, 0); }
NOT_INLINED void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
NOT_INLINED void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
NOT_INLINED void operator delete(void* p) noexcept { std::free(p); }
NOT_INLINED void operator delete[](void* p) noexcept { std::free(p); }
NOT_INLINED void operator delete(void* p, std::size_t) noexcept { std::free(p); }
NOT_INLINED void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
NOT_INLINED void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
NOT_INLINED void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
NOT_INLINED void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
NOT_INLINED void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

TEST_CASE("both counters see heap allocations")
{
    using counting_allocator::heap_allocations_of;
    CHECK(heap_allocations_of([] { ::operator delete(::operator new(16)); }) == 1);
    CHECK(heap_allocations_of([] {
              std::vector<double> buffer(64, 1.0);
              CHECK(buffer[63] == 1.0);
          }) == 1);
    CHECK(heap_allocations_of([] {
              const Eigen::VectorXd v = Eigen::VectorXd::Zero(64);
              CHECK(v.size() == 64);
          }) >= 1);
}
