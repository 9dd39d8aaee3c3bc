#pragma once
// Forward-mode automatic differentiation over the few local variables of one element.
//
// A Derivo::Scalar carries a value together with its gradient and, optionally, its dense Hessian
// with respect to k local variables. Write a formula once over a generic number type T and
// evaluate it on doubles, on first-order scalars (WithHessian = 0) or on second-order scalars:
//
//   template <typename T>
//   T f(const Eigen::Matrix<T, 3, 1>& x)          // f(x) = x0 * x1 / sqrt(x2)
//   {
//       using std::sqrt;                          // doubles use std::sqrt, scalars Derivo::sqrt
//       return x(0) * x(1) / sqrt(x(2));
//   }
//
//   using S = Derivo::Scalar<3>;                  // k = 3, second order
//   const Eigen::Matrix<S, 3, 1> x(S(2.0, 0), S(3.0, 1), S(4.0, 2));   // active variables 0, 1, 2
//   const S y = f(x);
//   // y.value    == 3                            (2 * 3 / 2)
//   // y.gradient == (1.5, 1, -0.375)             (x1/sqrt(x2), x0/sqrt(x2), -x0*x1 / (2 x2^1.5))
//   // y.hessian(0, 1) == 0.5, y.hessian(2, 2) == 0.140625, and so on; the Hessian is symmetric.
//
// A constant is a scalar built from a passive value: zero gradient, zero Hessian. The scalar is
// registered with Eigen at the end of this file, so vectors and matrices of scalars support
// differences, scalar-double mixes (x - t * p), squaredNorm(), normalized() and determinant().
//
// All storage has a fixed size and lives inside the object; no operation allocates. The
// first-order instances have no Hessian member at all and skip every k x k computation.
//
// The outer products in the Hessian rules are written as lazyProduct: Eigen then computes each
// entry g(m) * h(n) inside the one loop that sums the rule's terms, instead of first writing every
// outer product into a k x k temporary and reading it back. Each entry is the same single
// product, added in the same order, so the results are bit for bit those of the plain products.

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <limits>

namespace Derivo
{

namespace detail
{

// The fields of a scalar, in declaration order value, gradient[, hessian]. Specialised on the
// with-Hessian flag so that first-order scalars carry no Hessian.
template <int k, typename PassiveT, bool WithHessian>
struct ScalarStorage
{
    PassiveT value;
    Eigen::Matrix<PassiveT, k, 1> gradient;
    Eigen::Matrix<PassiveT, k, k> hessian; // dense, both triangles: d2/(dx_m dx_n) at (m, n)
};

template <int k, typename PassiveT>
struct ScalarStorage<k, PassiveT, false>
{
    PassiveT value;
    Eigen::Matrix<PassiveT, k, 1> gradient;
};

} // namespace detail

// k: number of local variables (length of the gradient, order of the Hessian).
// PassiveT: the number type of value and derivatives.
// WithHessian: 1 for second-order scalars, 0 for first-order ones.
// P4 .. P7: reserved so that the type keeps its established seven-parameter spelling, e.g.
// Scalar<12, double, 1, 0, 0, 12, 12>; they select nothing and must keep their defaults
// (0, 0, k, k), which rules out distinct types that would behave identically.
template <int k, typename PassiveT = double, int WithHessian = 1, int P4 = 0, int P5 = 0, int P6 = k, int P7 = k>
struct Scalar : detail::ScalarStorage<k, PassiveT, WithHessian != 0>
{
    static_assert(k > 0, "a scalar needs at least one variable");
    static_assert(WithHessian == 0 || WithHessian == 1, "the with-Hessian flag is 0 or 1");
    static_assert(P4 == 0 && P5 == 0 && P6 == k && P7 == k, "template parameters 4 to 7 are reserved");

    static constexpr bool with_hessian = WithHessian != 0;
    using PassiveType = PassiveT;
    using GradType = Eigen::Matrix<PassiveT, k, 1>;
    using HessType = Eigen::Matrix<PassiveT, k, k>;

    // Zero value and derivatives.
    Scalar() : Scalar(PassiveT(0)) {}

    // A constant: zero gradient and Hessian. Implicit, so that Eigen (and formulas) can write
    // constants such as Scalar(0) or compare against plain numbers.
    Scalar(PassiveT passive_value) : Scalar(Uninitialized{})
    {
        this->value = passive_value;
        this->gradient.setZero();
        if constexpr (with_hessian)
            this->hessian.setZero();
    }

    // The independent variable with local index `index`: gradient e_index, zero Hessian.
    Scalar(PassiveT passive_value, std::int64_t index) : Scalar(passive_value)
    {
        assert_geq(index, 0);
        assert_less(index, k);
        this->gradient(index) = PassiveT(1);
    }

    // a + b: value a + b; gradient ∇a + ∇b; Hessian Ha + Hb.
    friend Scalar operator+(const Scalar& a, const Scalar& b)
    {
        Scalar r(Uninitialized{});
        r.value = a.value + b.value;
        r.gradient = a.gradient + b.gradient;
        if constexpr (with_hessian)
            r.hessian = a.hessian + b.hessian;
        return r;
    }

    // a - b: value a - b; gradient ∇a - ∇b; Hessian Ha - Hb.
    friend Scalar operator-(const Scalar& a, const Scalar& b)
    {
        Scalar r(Uninitialized{});
        r.value = a.value - b.value;
        r.gradient = a.gradient - b.gradient;
        if constexpr (with_hessian)
            r.hessian = a.hessian - b.hessian;
        return r;
    }

    // a * b: gradient b ∇a + a ∇b; Hessian b Ha + ∇a ∇bᵀ + ∇b ∇aᵀ + a Hb, summed in that order.
    friend Scalar operator*(const Scalar& a, const Scalar& b)
    {
        Scalar r(Uninitialized{});
        r.value = a.value * b.value;
        r.gradient = b.value * a.gradient + a.value * b.gradient;
        if constexpr (with_hessian)
            r.hessian = b.value * a.hessian + a.gradient.lazyProduct(b.gradient.transpose()) +
                        b.gradient.lazyProduct(a.gradient.transpose()) + a.value * b.hessian;
        return r;
    }

    // r = a / b: gradient (b ∇a - a ∇b) / b²; Hessian (Ha - ∇r ∇bᵀ - ∇b ∇rᵀ - r Hb) / b,
    // with ∇r the gradient just computed.
    friend Scalar operator/(const Scalar& a, const Scalar& b)
    {
        Scalar r(Uninitialized{});
        r.value = a.value / b.value;
        r.gradient = (b.value * a.gradient - a.value * b.gradient) / (b.value * b.value);
        if constexpr (with_hessian)
            r.hessian = (a.hessian - r.gradient.lazyProduct(b.gradient.transpose()) - b.gradient.lazyProduct(r.gradient.transpose()) -
                         r.value * b.hessian) /
                        b.value;
        return r;
    }

    // -a: every entry negated.
    friend Scalar operator-(const Scalar& a)
    {
        Scalar r(Uninitialized{});
        r.value = -a.value;
        r.gradient = -a.gradient;
        if constexpr (with_hessian)
            r.hessian = -a.hessian;
        return r;
    }

    // t * a and a * t: value, gradient and Hessian all scaled by t.
    friend Scalar operator*(PassiveT t, const Scalar& a)
    {
        Scalar r(Uninitialized{});
        r.value = t * a.value;
        r.gradient = t * a.gradient;
        if constexpr (with_hessian)
            r.hessian = t * a.hessian;
        return r;
    }
    friend Scalar operator*(const Scalar& a, PassiveT t) { return t * a; }

    // a / t: every entry divided by t (a true division, not a product with 1/t).
    friend Scalar operator/(const Scalar& a, PassiveT t)
    {
        Scalar r(Uninitialized{});
        r.value = a.value / t;
        r.gradient = a.gradient / t;
        if constexpr (with_hessian)
            r.hessian = a.hessian / t;
        return r;
    }

    // a - t, a + t, t + a: only the value changes; gradient and Hessian are those of a.
    friend Scalar operator-(const Scalar& a, PassiveT t)
    {
        Scalar r = a;
        r.value = a.value - t;
        return r;
    }
    friend Scalar operator+(const Scalar& a, PassiveT t)
    {
        Scalar r = a;
        r.value = a.value + t;
        return r;
    }
    friend Scalar operator+(PassiveT t, const Scalar& a)
    {
        Scalar r = a;
        r.value = t + a.value;
        return r;
    }

    // t - a: value t - a; gradient -∇a; Hessian -Ha.
    friend Scalar operator-(PassiveT t, const Scalar& a)
    {
        Scalar r = -a;
        r.value = t - a.value;
        return r;
    }

    // a += b in place: value a + b; gradient ∇a + ∇b; Hessian Ha + Hb.
    Scalar& operator+=(const Scalar& b)
    {
        this->value += b.value;
        this->gradient += b.gradient;
        if constexpr (with_hessian)
            this->hessian += b.hessian;
        return *this;
    }

    // The other compound assignments, as the binary rules above (Eigen's in-place ops use them).
    Scalar& operator-=(const Scalar& b) { return *this = *this - b; }
    Scalar& operator*=(const Scalar& b) { return *this = *this * b; }
    Scalar& operator/=(const Scalar& b) { return *this = *this / b; }

    // a > b compares values only; derivatives are ignored.
    friend bool operator>(const Scalar& a, const Scalar& b) { return a.value > b.value; }

private:
    // Leaves every field for the caller to assign; only used by the rules above.
    struct Uninitialized
    {
    };
    explicit Scalar(Uninitialized) {}
};

// f(a) for a function with value f, first derivative df and second derivative d2f at a's value:
// value f; gradient df ∇a; Hessian df Ha + (d2f ∇a) ∇aᵀ.
template <int k, typename PassiveT, int WithHessian, int P4, int P5, int P6, int P7>
Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7> chain_rule(PassiveT f, PassiveT df, PassiveT d2f,
                                                            const Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>& a)
{
    Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7> r(f);
    r.gradient = df * a.gradient;
    if constexpr (Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>::with_hessian)
        r.hessian = df * a.hessian + (d2f * a.gradient).lazyProduct(a.gradient.transpose());
    else
        static_cast<void>(d2f);
    return r;
}

// square(a): value a a; gradient (a + a) ∇a; Hessian 2 (a Ha + ∇a ∇aᵀ).
template <int k, typename PassiveT, int WithHessian, int P4, int P5, int P6, int P7>
Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7> square(const Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>& a)
{
    Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7> r(a.value * a.value);
    r.gradient = (a.value + a.value) * a.gradient;
    if constexpr (Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>::with_hessian)
        r.hessian = (a.value * a.hessian + a.gradient.lazyProduct(a.gradient.transpose())) * PassiveT(2);
    return r;
}

// square(a) of a plain double, so that code written once for doubles and scalars can call it.
inline double square(const double a)
{
    return a * a;
}

// sqrt(a) = chain_rule(f, f', f'', a) with f = sqrt(a), f' = 0.5 / f, f'' = -0.25 / (f a).
// No check: a zero value gives infinite derivatives, a negative one NaN, and both propagate.
template <int k, typename PassiveT, int WithHessian, int P4, int P5, int P6, int P7>
Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7> sqrt(const Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>& a)
{
    using std::sqrt;
    const PassiveT f = sqrt(a.value);
    const PassiveT df = PassiveT(0.5) / f;
    const PassiveT d2f = PassiveT(-0.25) / (f * a.value);
    return chain_rule(f, df, d2f, a);
}

} // namespace Derivo

// Registration with Eigen as a real coefficient type, and the mixes with the passive type.
namespace Eigen
{

template <int k, typename PassiveT, int WithHessian, int P4, int P5, int P6, int P7>
struct NumTraits<Derivo::Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>>
{
    using Self = Derivo::Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>;
    using Real = Self;
    using NonInteger = Self;
    using Literal = Self;
    using Nested = Self;

    // Passive operations per scalar operation: one per value, gradient and Hessian entry for a
    // sum, about twice (gradient) and four times (Hessian) that for a product.
    static constexpr int entries = 1 + k + (WithHessian ? k * k : 0);
    static constexpr int add_work = entries * NumTraits<PassiveT>::AddCost;
    static constexpr int mul_work = (1 + 2 * k + (WithHessian ? 4 * k * k : 0)) * NumTraits<PassiveT>::MulCost;
    // Never below Eigen's unrolling limit: every scalar operation is already a loop over its
    // derivatives, and with reductions never unrolled Eigen always sums left to right,
    // ((x0 + x1) + x2), so first- and second-order scalars give bit-identical values.
    static constexpr int at_least_unrolling_limit(int work)
    {
        return work > EIGEN_UNROLLING_LIMIT ? work : EIGEN_UNROLLING_LIMIT;
    }

    enum
    {
        IsComplex = 0,
        IsInteger = 0,
        IsSigned = 1,
        RequireInitialization = 1,
        ReadCost = 1,
        AddCost = at_least_unrolling_limit(add_work),
        MulCost = at_least_unrolling_limit(mul_work)
    };

    static inline Real epsilon() { return Real(NumTraits<PassiveT>::epsilon()); }
    static inline Real dummy_precision() { return Real(NumTraits<PassiveT>::dummy_precision()); }
    static inline Real highest() { return Real(NumTraits<PassiveT>::highest()); }
    static inline Real lowest() { return Real(NumTraits<PassiveT>::lowest()); }
    static inline Real infinity() { return Real(NumTraits<PassiveT>::infinity()); }
    static inline Real quiet_NaN() { return Real(NumTraits<PassiveT>::quiet_NaN()); }
    static inline int digits10() { return NumTraits<PassiveT>::digits10(); }
    static inline int digits() { return NumTraits<PassiveT>::digits(); }
    static inline int min_exponent() { return NumTraits<PassiveT>::min_exponent(); }
    static inline int max_exponent() { return NumTraits<PassiveT>::max_exponent(); }
};

// scalar (op) passive and passive (op) scalar yield a scalar, coefficient by coefficient.
template <int k, typename PassiveT, int WithHessian, int P4, int P5, int P6, int P7, typename BinaryOp>
struct ScalarBinaryOpTraits<Derivo::Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>, PassiveT, BinaryOp>
{
    using ReturnType = Derivo::Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>;
};

template <int k, typename PassiveT, int WithHessian, int P4, int P5, int P6, int P7, typename BinaryOp>
struct ScalarBinaryOpTraits<PassiveT, Derivo::Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>, BinaryOp>
{
    using ReturnType = Derivo::Scalar<k, PassiveT, WithHessian, P4, P5, P6, P7>;
};

} // namespace Eigen
