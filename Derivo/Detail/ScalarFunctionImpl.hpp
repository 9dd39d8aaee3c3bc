#pragma once
// The whole objective: a function of one variable vector, the sum of its objective terms.
//
// Variable handle h owns entries Dim*h .. Dim*h + Dim-1 of the variable vector. Typical use:
//
//   Derivo::ScalarFunction<3, double, std::int64_t> func(Derivo::range(n_vertices));
//   func.add_term<4>(Derivo::range(n_windows), planarity_energy);   // valence 4
//   Eigen::VectorXd x = func.x_from_data([&](std::int64_t v) { return positions[v]; });
//   auto [f, g, H] = func.eval_with_hessian_proj(x, 1e-9);

#include <Derivo/Detail/Element.hpp>
#include <Derivo/Detail/ScalarObjectiveTerm.hpp>
#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace Derivo
{

// True when the handles are exactly 0 .. n-1, each once, in any order.
template <typename HandleT>
bool variable_indices_compact(const std::vector<HandleT>& handles)
{
    const std::int64_t n = static_cast<std::int64_t>(handles.size());
    std::vector<bool> seen(handles.size(), false);
    for (const HandleT& h : handles)
    {
        const std::int64_t i = static_cast<std::int64_t>(h);
        if (i < 0 || i >= n || seen[i])
            return false;
        seen[i] = true;
    }
    return true;
}

template <int Dim, typename PassiveT, typename VariableHandleT>
class ScalarFunction
{
public:
    using VectorX = Eigen::Matrix<PassiveT, Eigen::Dynamic, 1>;
    using VectorD = Eigen::Matrix<PassiveT, Dim, 1>;
    using SparseMatrix = Eigen::SparseMatrix<PassiveT>;
    using Triplet = Eigen::Triplet<PassiveT, int>;

    std::int64_t variable_count = 0;
    std::vector<VariableHandleT> variable_handles;
    std::vector<std::unique_ptr<ScalarObjectiveTermBase<PassiveT>>> terms;

    template <typename HandleRange>
    explicit ScalarFunction(const HandleRange& handles)
        : variable_handles(std::begin(handles), std::end(handles))
    {
        variable_count = Dim * static_cast<std::int64_t>(variable_handles.size());
        assert_that(!variable_handles.empty());
        assert_that(variable_indices_compact(variable_handles));
        assert_greater(variable_count, 0);
    }

    ScalarFunction(const ScalarFunction&) = delete;
    ScalarFunction& operator=(const ScalarFunction&) = delete;

    // Adds sum over element_handles of energy(element), where each element may request up to V
    // variable handles. The energy is copied; what it captures by reference stays shared.
    template <int V, typename ElementHandleT = std::int64_t, typename HandleRange, typename F>
    void add_term(const HandleRange& element_handles, const F& energy)
    {
        using Term = ScalarObjectiveTerm<Dim, V, PassiveT, VariableHandleT, ElementHandleT>;
        terms.push_back(std::make_unique<Term>(variable_count, element_handles, energy));
        triplet_bound += static_cast<std::size_t>(terms.back()->element_count()) * Term::k * Term::k;
    }

    // Gathers the variable vector: read(h) gives the Dim coordinates of handle h.
    template <typename Read>
    VectorX x_from_data(Read read) const
    {
        VectorX x = VectorX::Constant(variable_count, std::numeric_limits<PassiveT>::quiet_NaN());
        for (const VariableHandleT& h : variable_handles)
        {
            const VectorD v = read(h);
            for (int k = 0; k < Dim; ++k)
                x[global_idx<Dim>(h, k, variable_count)] = v[k];
        }
        assert_finite(x);
        return x;
    }

    // Scatters the variable vector: write(h, coordinates of h) for every handle.
    template <typename Write>
    void x_to_data(const VectorX& x, Write write) const
    {
        assert_eq(x.size(), variable_count);
        for (const VariableHandleT& h : variable_handles)
        {
            VectorD v;
            for (int k = 0; k < Dim; ++k)
                v[k] = x[global_idx<Dim>(h, k, variable_count)];
            write(h, v);
        }
    }

    // Value only, on plain numbers. Stops early once the sum is +infinity.
    PassiveT eval(const VectorX& x) const
    {
        assert_eq(x.size(), variable_count);
        PassiveT f = 0.0;
        for (const auto& term : terms)
        {
            if (f == std::numeric_limits<PassiveT>::infinity())
                return f;
            f += term->eval(x);
        }
        return f;
    }

    // Value, gradient and the sparse Hessian assembled from positive-definite element blocks.
    std::tuple<PassiveT, VectorX, SparseMatrix> eval_with_hessian_proj(const VectorX& x,
                                                                       const PassiveT& projection_eps) const
    {
        assert_eq(x.size(), variable_count);
        PassiveT f = 0.0;
        VectorX g;
        SparseMatrix H;
        eval_with_hessian_proj(x, f, g, H, projection_eps);
        return {f, std::move(g), std::move(H)};
    }

    void eval_with_hessian_proj(const VectorX& x, PassiveT& f, VectorX& g, SparseMatrix& H,
                                const PassiveT& projection_eps) const
    {
        assert_eq(x.size(), variable_count);
        f = 0.0;
        if (g.size() != variable_count)
            g.resize(variable_count);
        g.setZero();
        H = SparseMatrix(variable_count, variable_count);
        // Room for every element's full block up front: growing a list of millions of triplets
        // by doubling would copy it many times over.
        std::vector<Triplet> triplets;
        triplets.reserve(triplet_bound);
        for (const auto& term : terms)
            term->eval_with_derivatives_add(x, f, g, triplets, true, projection_eps);
        // Duplicates are summed in list order; explicit zeros are kept, so the pattern is fixed.
        H.setFromTriplets(triplets.begin(), triplets.end());
    }

private:
    std::size_t triplet_bound = 0; // most triplets the terms can append: elements x (Dim V)^2
};

} // namespace Derivo
