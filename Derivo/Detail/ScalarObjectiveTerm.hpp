/*
 * Stores a copied user energy and its element handles, then evaluates their sum as a plain number,
 * with a gradient, or with a gradient and Hessian triplets. Each evaluation asks the type-erased
 * energy for the matching evaluator and runs it once per element through for_each_index. During
 * that call the element records which global entries its local slots stand for, and the derivative
 * methods scatter through that record afterwards. They add to what the caller passes in, so f and
 * g must be initialised first, whereas eval returns its own sum.
 */
#pragma once
// One sum of a user energy over a list of elements of one valence: E(x) = sum_e E(e, x).
//
// Every element is evaluated on its own, into a result slot of fixed size Dim * V; only after the
// loop are the slots added, in element order, into the caller's accumulators. So a failing element
// leaves f, g and the triplets exactly as they were, and the sums do not depend on evaluation order.

#include <Derivo/Detail/Element.hpp>
#include <Derivo/Detail/ForEachIndex.hpp>
#include <Derivo/Scalar.hpp>
#include <Derivo/Utils/HessianProjection.hpp>
#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Derivo
{

// Hides valence, element handle type and energy type, so that ScalarFunction can hold different
// terms in one vector; only PassiveT has to agree.
template <typename PassiveT>
struct ScalarObjectiveTermBase
{
    using VectorX = Eigen::Matrix<PassiveT, Eigen::Dynamic, 1>;
    using Triplet = Eigen::Triplet<PassiveT, int>;

    virtual ~ScalarObjectiveTermBase() = default;
    virtual std::int64_t element_count() const = 0;
    virtual PassiveT eval(const VectorX& x) const = 0;
    virtual void eval_with_gradient_add(const VectorX& x, PassiveT& f, VectorX& g) const = 0;
    // Appends to H_triplets without clearing it. With project_hessian false the element blocks go
    // in as evaluated and projection_eps has no effect.
    virtual void eval_with_derivatives_add(const VectorX& x, PassiveT& f, VectorX& g,
                                           std::vector<Triplet>& H_triplets, bool project_hessian,
                                           const PassiveT& projection_eps) const = 0;
};

template <int Dim, int V, typename PassiveT, typename VariableHandleT, typename ElementHandleT>
struct ScalarObjectiveTerm : ScalarObjectiveTermBase<PassiveT>
{
    using Base = ScalarObjectiveTermBase<PassiveT>;
    using typename Base::Triplet;
    using typename Base::VectorX;

    // With Dim = 3 and V = 4 this is 12, so each second-order result carries a dense 12 x 12
    // Hessian, even for an element that requests fewer handles.
    static constexpr int k = Dim * V; // local variables of one element
    using FirstOrder = Scalar<k, PassiveT, 0>;
    using SecondOrder = Scalar<k, PassiveT, 1>;
    using PassiveElement = Element<Dim, V, PassiveT, ElementHandleT>;
    using FirstOrderElement = Element<Dim, V, FirstOrder, ElementHandleT>;
    using SecondOrderElement = Element<Dim, V, SecondOrder, ElementHandleT>;

    // The energy, type-erased: one generic function object serves all three evaluation kinds.
    struct LambdaBase
    {
        virtual ~LambdaBase() = default;
        virtual std::function<PassiveT(PassiveElement&)> get_passive() const = 0;
        virtual std::function<FirstOrder(FirstOrderElement&)> get_active_first_order() const = 0;
        virtual std::function<SecondOrder(SecondOrderElement&)> get_active_second_order() const = 0;
    };

    // Constructing this instantiates all three overrides, so the energy must compile for passive,
    // first-order and second-order elements even if only eval is ever called.
    template <typename F>
    struct LambdaImpl : LambdaBase
    {
        // Called from const methods, so the energy's call operator must be const.
        F f;
        explicit LambdaImpl(const F& function) : f(function) {}
        std::function<PassiveT(PassiveElement&)> get_passive() const override
        {
            // Captures this, not a copy of f: the returned function is valid only while the term's
            // energy object lives.
            return [this](PassiveElement& e) -> PassiveT { return f(e); };
        }
        std::function<FirstOrder(FirstOrderElement&)> get_active_first_order() const override
        {
            return [this](FirstOrderElement& e) -> FirstOrder { return f(e); };
        }
        std::function<SecondOrder(SecondOrderElement&)> get_active_second_order() const override
        {
            return [this](SecondOrderElement& e) -> SecondOrder { return f(e); };
        }
    };

    std::int64_t variable_count;
    std::vector<ElementHandleT> element_handles;
    std::unique_ptr<LambdaBase> energy;

    // The concrete type F is known only here; afterwards the energy is reachable only through
    // LambdaBase.
    template <typename HandleRange, typename F>
    ScalarObjectiveTerm(std::int64_t n_variables, const HandleRange& handles, const F& energy_function)
        : variable_count(n_variables), element_handles(std::begin(handles), std::end(handles)),
          energy(std::make_unique<LambdaImpl<F>>(energy_function))
    {
    }

    std::int64_t element_count() const override { return static_cast<std::int64_t>(element_handles.size()); }

    PassiveT eval(const VectorX& x) const override
    {
        assert_eq(x.size(), variable_count);
        const auto evaluator = energy->get_passive();
        std::vector<PassiveT> values(element_handles.size(), PassiveT(0));
        // Each job writes only values[i]. The element can be a temporary because no derivatives
        // need its global indices later.
        for_each_index(element_count(), [&](std::int64_t i) {
            PassiveElement element(element_handles[i], x);
            values[i] = evaluator(element);
        });
        PassiveT sum = 0.0;
        for (const PassiveT& value : values)
            sum += value;
        // Zero for an empty element list. Infinite element values are not rejected here, which
        // lets ScalarFunction::eval stop early on +infinity.
        return sum;
    }

    void eval_with_gradient_add(const VectorX& x, PassiveT& f, VectorX& g) const override
    {
        assert_eq(x.size(), variable_count);
        assert_eq(g.size(), variable_count);
        const auto evaluator = energy->get_active_first_order();
        const std::size_t n = element_handles.size();
        std::vector<FirstOrderElement> elements = make_elements<FirstOrderElement>(x);
        std::vector<FirstOrder> results(n);

        for_each_index(element_count(), [&](std::int64_t i) {
            // The energy's calls to variables() fill elements[i].global_indices, which the scatter
            // loop below depends on.
            results[i] = evaluator(elements[i]);
            // Checked inside the job, so a throw here reaches the caller before f or g is touched.
            assert_finite(results[i].gradient);
        });

        for (std::size_t i = 0; i < n; ++i)
        {
            f += results[i].value;
            const auto& gi = elements[i].global_indices;
            // Runs over the requested slots, which may be fewer than k. With Dim = 3 and handles 7
            // then 3 requested, gi is 21, 22, 23, 9, 10, 11, so gradient[4] is added to g[10].
            for (std::size_t j = 0; j < gi.size(); ++j)
                g[gi[j]] += results[i].gradient[j];
        }
    }

    void eval_with_derivatives_add(const VectorX& x, PassiveT& f, VectorX& g, std::vector<Triplet>& H_triplets,
                                   bool project_hessian, const PassiveT& projection_eps) const override
    {
        assert_eq(x.size(), variable_count);
        assert_eq(g.size(), variable_count);
        const auto evaluator = energy->get_active_second_order();
        const std::size_t n = element_handles.size();
        std::vector<SecondOrderElement> elements = make_elements<SecondOrderElement>(x);
        std::vector<SecondOrder> results(n);

        for_each_index(element_count(), [&](std::int64_t i) {
            SecondOrder& r = results[i];
            r = evaluator(elements[i]);
            // Projection works on the small dense block, before scattering and before the
            // finiteness check, so the check covers the values that are actually assembled.
            if (project_hessian)
                project_positive_definite<k>(r.hessian, projection_eps);
            assert_finite(r.gradient);
            assert_finite(r.hessian);
        });

        for (std::size_t i = 0; i < n; ++i)
        {
            const SecondOrder& r = results[i];
            const auto& gi = elements[i].global_indices;
            f += r.value;
            for (std::size_t j = 0; j < gi.size(); ++j)
                g[gi[j]] += r.gradient[j];
            // Both triangles are appended: 36 triplets for two requested handles with Dim = 3, and
            // never more than k * k, the bound ScalarFunction reserves for. Entries shared by
            // several elements stay as duplicates until setFromTriplets sums them. Global indices
            // must fit in an int.
            for (std::size_t row = 0; row < gi.size(); ++row)
                for (std::size_t col = 0; col < gi.size(); ++col)
                    H_triplets.emplace_back(static_cast<int>(gi[row]), static_cast<int>(gi[col]), r.hessian(row, col));
        }
    }

private:
    // One record per element, kept after the loop so that its global indices can be scattered.
    template <typename ElementT>
    std::vector<ElementT> make_elements(const VectorX& x) const
    {
        // Built afresh for each evaluation, so every index list starts empty. The records keep a
        // reference to x, which must outlive them, and have no default constructor, hence reserve
        // and emplace_back.
        std::vector<ElementT> elements;
        elements.reserve(element_handles.size());
        for (const ElementHandleT& handle : element_handles)
            elements.emplace_back(handle, x);
        return elements;
    }
};

} // namespace Derivo
