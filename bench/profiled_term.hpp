#pragma once
// One objective term taken apart into the phases of its evaluation, so that a benchmark can time
// them one by one from outside the product code.
//
// Does what Derivo::ScalarObjectiveTerm::eval_with_derivatives_add does, in the same order and
// with the same framework calls (Element, the energy, project_positive_definite, the finiteness
// checks, the accumulation in element order), but as separate steps. The energy is called
// directly rather than through the term's type-erased holder.

#include <Derivo/Detail/Element.hpp>
#include <Derivo/Scalar.hpp>
#include <Derivo/Utils/HessianProjection.hpp>
#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <vector>

namespace VelquorBench
{

using Triplet = Eigen::Triplet<double, int>;

template <int V, typename Energy>
struct ProfiledTerm
{
    static constexpr int k = 3 * V;
    using SecondOrder = Derivo::Scalar<k, double, 1>;
    using ElementT = Derivo::Element<3, V, SecondOrder, std::int64_t>;

    std::vector<std::int64_t> handles;
    Energy energy;
    std::vector<ElementT> elements;
    std::vector<SecondOrder> results;

    // Element records and second-order values, gradients and Hessians of every element.
    void evaluate(const Eigen::VectorXd& x)
    {
        elements.clear();
        elements.reserve(handles.size());
        for (const std::int64_t h : handles)
            elements.emplace_back(h, x);
        results.assign(handles.size(), SecondOrder());
        for (std::size_t i = 0; i < handles.size(); ++i)
            results[i] = energy(elements[i]);
    }

    void project(const double eps)
    {
        for (SecondOrder& r : results)
            Derivo::project_positive_definite<k>(r.hessian, eps);
    }

    void check_finite() const
    {
        for (const SecondOrder& r : results)
        {
            assert_finite(r.gradient);
            assert_finite(r.hessian);
        }
    }

    // Value, gradient and the k^2 triplets of every element, in element order.
    void accumulate(double& f, Eigen::VectorXd& g, std::vector<Triplet>& triplets) const
    {
        for (std::size_t i = 0; i < results.size(); ++i)
        {
            const SecondOrder& r = results[i];
            const auto& gi = elements[i].global_indices;
            f += r.value;
            for (std::size_t j = 0; j < gi.size(); ++j)
                g[gi[j]] += r.gradient[j];
            for (std::size_t row = 0; row < gi.size(); ++row)
                for (std::size_t col = 0; col < gi.size(); ++col)
                    triplets.emplace_back(static_cast<int>(gi[row]), static_cast<int>(gi[col]), r.hessian(row, col));
        }
    }

    void release()
    {
        std::vector<ElementT>().swap(elements); // elements hold a reference: not assignable
        std::vector<SecondOrder>().swap(results);
    }
};

template <int V, typename Energy>
ProfiledTerm<V, Energy> profiled_term(std::vector<std::int64_t> handles, const Energy& energy)
{
    return ProfiledTerm<V, Energy>{std::move(handles), energy, {}, {}};
}

} // namespace VelquorBench
