#pragma once
// A term that a design option adds to the robust objective (fairness, sliding boundaries, a
// reference surface): it names the vertex couplings its Hessian needs before the fixed pattern is
// built, learns where its entries go, and then adds its value, reduced gradient and Hessian at
// every evaluation.
// Terms are evaluated one after another, in the order they were given, on any thread count. A
// term whose value is a sum over its elements may name them, so that the objective computes their
// values on several threads and sums them in element order itself. Values (a term's, and each of
// its elements') are never negative: the line search rejects a trial as soon as the values summed
// so far exceed what it may have.

#include <Derivo/Parallel/LowerPattern.hpp>

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Velquor
{

class AddedTerm
{
public:
    virtual ~AddedTerm() = default;

    // Before the pattern is built.
    virtual void couple(Derivo::LowerPattern<3>& lower) const = 0;
    // After it is built.
    virtual void locate(const Derivo::LowerPattern<3>& lower) = 0;
    // The value at x for the closeness weight w of the round: by default the sum of the element
    // values in element order, which a term without elements must replace.
    virtual double value(const Eigen::VectorXd& x, const double w) const
    {
        std::vector<double> values(static_cast<std::size_t>(value_elements()));
        element_values(x, w, 0, value_elements(), values.data());
        double sum = 0.0;
        for (const double v : values)
            sum += v;
        return sum;
    }
    // How many elements the value sums (0: none, value() gives it), and the values of the
    // elements [first, last) at x into values[0, last - first); safe to call from several
    // threads at once.
    virtual std::int64_t value_elements() const { return 0; }
    virtual void element_values(const Eigen::VectorXd&, double, std::int64_t, std::int64_t, double*) const {}
    // Adds the gradient and the lower Hessian, positive semi-definite, at the free coordinates
    // (reduced_of: per global coordinate its reduced index or -1, hessian: the pattern's value
    // array); returns the value.
    virtual double add_derivatives(const Eigen::VectorXd& x, double w, const std::vector<int>& reduced_of,
                                   double* gradient, double* hessian) const = 0;
    // A term whose add_derivatives adds a bound of its Hessian instead of the Hessian itself adds
    // (bound - Hessian) y to out, both in the free coordinates (see StepCorrection.hpp); an exact
    // term adds nothing.
    virtual void add_hessian_excess(const Eigen::VectorXd& /*y*/, double /*w*/, const std::vector<int>& /*reduced_of*/,
                                    Eigen::VectorXd& /*out*/) const
    {
    }
};

// Adds a term of one vertex, its gradient g and Hessian block H, at the vertex's free coordinates.
// positions: the vertex's block in the pattern (LowerPattern::element_positions<1>), -1 where an
// entry is not stored; reduced_of, gradient and hessian as in add_derivatives.
inline void add_vertex_derivatives(const int vertex, const Eigen::Vector3d& g, const Eigen::Matrix3d& H,
                                   const std::array<int, 9>& positions, const std::vector<int>& reduced_of,
                                   double* gradient, double* hessian)
{
    for (int a = 0; a < 3; ++a)
    {
        const int r = reduced_of[static_cast<std::size_t>(3 * vertex + a)];
        if (r >= 0)
            gradient[r] += g[a];
        for (int b = 0; b < 3; ++b)
        {
            const int slot = positions[static_cast<std::size_t>(3 * a + b)];
            if (slot >= 0)
                hessian[slot] += H(a, b);
        }
    }
}

} // namespace Velquor
