// project_positive_definite runs once per element per Newton iteration and must not touch the
// heap.
#include "counting_allocator.hpp"

#include <Derivo/Utils/HessianProjection.hpp>

#include <doctest/doctest.h>

template <int k>
std::size_t allocations_of_projection(double eps)
{
    // Indefinite and not diagonally dominant, so the decomposition and the rebuild both run.
    Eigen::Matrix<double, k, k> H;
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            H(i, j) = 1.0 / (1.0 + i + j) - (i == j ? 0.5 : 0.0);
    return counting_allocator::heap_allocations_of([&] { Derivo::project_positive_definite(H, eps); });
}

TEST_CASE("projecting 3x3 and 12x12 blocks allocates nothing, in both modes")
{
    for (const double eps : {1e-9, -1.0})
    {
        CAPTURE(eps);
        CHECK(allocations_of_projection<3>(eps) == 0);
        CHECK(allocations_of_projection<12>(eps) == 0);
    }
}
