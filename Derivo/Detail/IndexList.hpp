#pragma once
// A list of at most N indices stored inline, so that element records never touch the heap.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Derivo
{

template <int N>
class IndexList
{
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    static constexpr std::size_t capacity() { return N; }
    void push_back(std::int64_t index) { items_[count_++] = index; } // the caller keeps size() < N
    std::int64_t operator[](std::size_t i) const { return items_[i]; }
    const std::int64_t* begin() const { return items_.data(); }
    const std::int64_t* end() const { return items_.data() + count_; }

private:
    std::array<std::int64_t, N> items_{};
    std::size_t count_ = 0;
};

} // namespace Derivo
