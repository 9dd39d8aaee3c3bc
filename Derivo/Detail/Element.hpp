#pragma once
// What one evaluation of a user energy sees: the element's handle and its variables.
//
// An energy asks `element.variables(h)` for the Dim coordinates of variable handle h. The element
// numbers the handles it hands out in the order of first request, so derivatives always live in
// Dim * V local slots however large the whole problem is:
//
//   auto energy = [](auto& element) {
//       auto a = element.variables(7);   // local variables 0..2
//       auto b = element.variables(3);   // local variables 3..5
//       return (a - b).squaredNorm();    // double, or an active Scalar with 6 slots
//   };
//
// `global_indices` remembers which global entries the local slots stand for, so the objective term
// can scatter the element's gradient and Hessian back into the whole problem.

#include <Derivo/Detail/IndexList.hpp>
#include <Derivo/Scalar.hpp>
#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>

#include <cstdint>
#include <type_traits>

namespace Derivo
{

// Coordinate k of variable handle `handle` in a variable vector of size n.
template <int Dim = 3>
std::int64_t global_idx(const std::int64_t& handle, const std::int64_t k, const std::int64_t n)
{
    const std::int64_t index = Dim * handle + k;
    assert_geq(index, 0);
    assert_less(index, n);
    return index;
}

template <typename T>
struct PassiveTypeOf
{
    using type = T;
};
template <int k, typename PassiveT, int WithHessian, int P4, int P5, int P6, int P7>
struct PassiveTypeOf<Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>>
{
    using type = PassiveT;
};

// Dim: coordinates per variable handle; V: most distinct handles an element may request;
// ValueT: what `variables` returns per coordinate (the passive type, or an active Scalar).
template <int Dim, int V, typename ValueT, typename ElementHandleT = std::int64_t>
struct Element
{
    using Value = ValueT;
    using PassiveT = typename PassiveTypeOf<ValueT>::type;
    using VectorX = Eigen::Matrix<PassiveT, Eigen::Dynamic, 1>;
    static constexpr int dimension = Dim;
    static constexpr int valence = V;
    static constexpr bool is_active = !std::is_same_v<ValueT, PassiveT>;

    ElementHandleT handle;
    IndexList<Dim * V> global_indices; // entry p: global index of local variable p
    const VectorX& x;

    Element(const ElementHandleT& element_handle, const VectorX& variables_vector)
        : handle(element_handle), x(variables_vector)
    {
    }

    Eigen::Matrix<ValueT, Dim, 1> variables(const std::int64_t& variable_handle)
    {
        const std::int64_t size = x.size();
        const std::int64_t a = global_idx<Dim>(variable_handle, 0, size);
        assert_leq(a + Dim, size);

        // Local slot: where this handle was put on its first request, else the next free one.
        std::int64_t p = -1;
        const std::int64_t length = static_cast<std::int64_t>(global_indices.size());
        for (std::int64_t i = 0; i < length && p < 0; ++i)
        {
            if (global_indices[static_cast<std::size_t>(i)] == a)
                p = i;
        }
        if (p >= 0)
            assert_eq(p % Dim, 0);
        else
        {
            assert_eq(length % Dim, 0);
            if (length >= Dim * V)
                report_error("Too many variables requested via element.variables(...).");
            p = length;
            for (int k = 0; k < Dim; ++k)
                global_indices.push_back(a + k);
        }
        assert_leq(static_cast<std::int64_t>(global_indices.size()), std::int64_t(Dim * V));

        Eigen::Matrix<ValueT, Dim, 1> result;
        for (int k = 0; k < Dim; ++k)
        {
            if constexpr (is_active)
                result[k] = ValueT(x[a + k], p + k);
            else
                result[k] = x[a + k];
        }
        return result;
    }
};

} // namespace Derivo
