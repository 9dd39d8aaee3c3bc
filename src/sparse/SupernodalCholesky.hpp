#pragma once
// A sparse Cholesky factorisation P A P^T = L L^T that works on dense blocks of columns
// (supernodes), for the symmetric positive definite Newton systems of mesh optimisation.
//
// The systems of a mesh have groups of columns with one sparsity structure (the three coordinates
// of a vertex, and larger groups near the top of the elimination tree). Factoring such a group as
// one dense block lets BLAS and LAPACK kernels (OpenBLAS, one thread each) do the arithmetic,
// which is several times faster than the column-by-column SimplicialLDLT on these matrices. The
// ordering is METIS's nested dissection. The factorisation is multifrontal: each supernode
// assembles its rows of A and the updates of its children into a dense front, factors it and
// hands its Schur complement to its parent.
//
// Independent subtrees are factored on several threads: a thread takes the next leaf, and after
// finishing a supernode it goes on with the parent when it was the last of the parent's children
// to finish, so no thread waits for another. Every front sums its parts in one fixed order, so the
// factor is the same for every number of threads.
//
// It offers the four operations the framework's Newton direction uses (analyzePattern, factorize,
// solve, info), so it plugs into Derivo::LDLTSolverCache<double, SupernodalCholesky>. Only the
// lower triangle of A is read. A matrix that is not positive definite makes info() report
// Eigen::NumericalIssue.
//
// L is kept in double or in single precision. A single-precision factor takes half the memory and
// half the bytes a substitution reads (the substitutions are bound by memory, not arithmetic), and
// single-precision BLAS runs the factorisation's arithmetic at twice the width. The substitutions
// always compute in double, reading L's entries as they are; a solution on a single-precision
// factor is then accurate only to about the condition number times 6e-8, and a caller refines it
// (see ShiftedSolve). Where float arithmetic loses a pivot (an ill-conditioned matrix), the
// factorisation can run in double and keep L rounded to float: the memory of a single-precision
// factor, the rounding of L's entries its only error.

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "DenseKernels.hpp"
#include "LowRankTerm.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Velquor
{

// An allocator whose resize() leaves new doubles unset: every entry of L is written by the
// factorisation before it is read, and setting hundreds of megabytes to zero first costs a pass
// over them.
template <typename T>
struct Uninitialised : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <typename U>
    Uninitialised(const Uninitialised<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// The precision L is factored and kept in.
enum class FactorPrecision
{
    full,   // double
    single, // float
    rounded // factored in double, kept in float: of the float factors the one closest to the matrix
};

class SupernodalCholesky
{
public:
    using SparseMatrix = Eigen::SparseMatrix<double>;

    // Threads for factorize(); 1 by default.
    void set_threads(int count);

    // Fill-reducing ordering (METIS nested dissection), elimination tree, structure of L and its supernodes. Depends
    // only on the pattern of A; factorize() may then be called for any A with that pattern.
    void analyzePattern(const SparseMatrix& A);

    void factorize(const SparseMatrix& A);

    // The same for A + shift I, given by the value array of A (in the order of A's storage): a
    // shifted system without a shifted copy of A. L is kept in the given precision; the memory of
    // the other is released first.
    void factorize(const double* values, Eigen::Index nonzeros, double shift,
                   FactorPrecision precision = FactorPrecision::full);

    // x with M x = b for the factored matrix M, after a successful factorize(): M = A, or A + U U^T
    // after add_term() (M = A all the same when with_term is false).
    Eigen::VectorXd solve(const Eigen::VectorXd& b, bool with_term = true) const;

    Eigen::ComputationInfo info() const { return status; }
    FactorPrecision precision() const { return kept_precision; }

    // Makes the factored matrix A + U U^T for the A of the last successful factorize(), without
    // factoring A + U U^T: with W = L^-1 P U, (I + W W^T)^-1 = I - W (I + W^T W)^-1 W^T (Woodbury).
    // W and the factor of I + W^T W are kept, so every later solve() costs little more than one
    // on A. Each column of U costs the substitution of its paths through the elimination tree, so
    // this is done only when its arithmetic is below max_cost times that of factorize() and W and
    // (I + W^T W) take at most a tenth of the memory of L (or 32 MB); false otherwise, and the
    // factored matrix stays A. A term added before is replaced; factorize() drops it.
    bool add_term(const LowRankTerm& U, double max_cost);
    bool has_term() const { return term.active; }

    Eigen::Index rows() const { return n; }

    // The arithmetic of a factorisation over that of one solve (4 operations per entry of L),
    // after analyzePattern(): it grows with the size of the mesh, from about 35 at a few thousand
    // vertices to 300 at a million.
    double factorisation_in_substitutions() const
    {
        return factor_size == 0 ? 0.0 : factor_flops / (4.0 * static_cast<double>(factor_size));
    }

private:
    // Fronts of at most this many rows are factored, and their columns of L substituted, by plain
    // loops: for blocks this small a BLAS or Eigen block call costs more than its arithmetic.
    static constexpr int small_front_rows = 64;

    // Columns of a low-rank term substituted together: a fixed number, so that the arithmetic of
    // every column is the same for any thread count.
    static constexpr int term_group = 16;

    // A row's place in a front: fronts have at most max_front_rows rows (a dense update of that
    // size would take 16 GiB), which analyzePattern checks.
    using FrontPlace = std::uint16_t;
    static constexpr std::size_t max_front_rows = 65536;

    struct Supernode
    {
        int first = 0;         // first column (permuted numbering)
        int width = 0;         // number of consecutive columns
        int parent = -1;       // supernode that receives this one's update, -1 for a root
        std::vector<int> rows; // sorted rows of L in these columns; the first `width` are the columns
        std::size_t offset = 0; // where the supernode's part of `factor` starts (see `factor`)
        std::vector<FrontPlace> in_parent; // place in the parent's front of each row below the columns
    };

    // A Schur complement awaiting its parent: k x k, column-major, only the lower triangle set.
    template <typename T>
    using Update = std::unique_ptr<T[]>;

    template <typename T>
    using Entries = std::vector<T, Uninitialised<T>>;

    // W = L^-1 P U of an added term, kept only where it has entries: per supernode on the paths of
    // U's columns, its rows of the columns that pass through it, a width x (its columns) block
    // starting at block[s]; with the factor of S = I + W^T W.
    struct TermCorrection
    {
        bool active = false;
        int columns = 0;
        std::vector<std::vector<int>> paths; // per supernode, the columns of U through it, increasing
        std::vector<std::size_t> block;
        std::vector<double> W;
        Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> S;
    };

    // Per thread, for the dense blocks of the substitutions: a diagonal block unpacked, and the
    // products of the block below it.
    struct SolveScratch
    {
        Eigen::MatrixXd diagonal;
        Eigen::VectorXd gathered;
    };

    // L's entries in the precision kept.
    template <typename T>
    const T* entries() const;
    template <typename T>
    T* writable_entries();
    template <typename T>
    const T* diagonal_block(const Supernode& node) const
    {
        return entries<T>() + node.offset;
    }
    template <typename T>
    const T* block_below(const Supernode& node) const
    {
        return entries<T>() + node.offset + dense::packed_size(node.width);
    }
    // The diagonal block of a supernode as a w x w matrix (its lower triangle) in scratch.
    template <typename T>
    void unpack_diagonal(const Supernode& node, Eigen::MatrixXd& scratch) const;

    template <typename T>
    void forward(Eigen::VectorXd& y) const; // y = L^-1 y, permuted numbering
    template <typename T>
    void backward(Eigen::VectorXd& y) const; // y = L^-T y, permuted numbering

    // One supernode of the forward substitution: its columns of y solved, and its terms taken from
    // its rows below them up to row `end` (its place in node.rows); the terms of the rows from `end`
    // on are kept in `later` for forward_rest(), which subtracts them (a dense block keeps one sum
    // per row, plain loops every product, which forward_rest() subtracts one by one as
    // subtract_below() would: reading them back in order costs far less than reading L's scattered
    // entries again).
    template <typename T>
    void forward_supernode(const Supernode& node, double* y, int end, double* later, SolveScratch& scratch) const;
    template <typename T>
    void forward_rest(const Supernode& node, double* y, int begin, const double* later) const;
    // The plain loops' terms of a small supernode's solved columns for its rows begin .. end - 1
    // (places in node.rows, at least its width).
    template <typename T>
    void subtract_below(const Supernode& node, double* y, int begin, int end) const;
    // Those terms' products for the rows begin .. rows - 1, row by row, into `later`.
    template <typename T>
    void keep_products_below(const Supernode& node, const double* y, int begin, double* later) const;
    template <typename T>
    void backward_supernode(const Supernode& node, double* y, SolveScratch& scratch) const;
    // The independent subtrees for substituting on several threads (see analyzePattern).
    void find_solve_pieces();
    // `leaves` in the order that keeps the stack of updates lowest (see the .cpp).
    void order_leaves();
    int solve_threads() const; // threads the substitutions use

    // The supernodes whose columns W = L^-1 P U has entries in, each with the columns of U it
    // has there, in increasing order.
    std::vector<std::vector<int>> term_paths(const LowRankTerm& U) const;
    // W = L^-1 P U for the columns first .. last - 1 of U, in place in term.W; G, diagonal and
    // places are scratch.
    template <typename T>
    void substitute_term_group(int first, int last, Eigen::MatrixXd& G, Eigen::MatrixXd& diagonal,
                               std::vector<std::size_t>& places);
    // term.W and term.S for U, whose paths are in term.paths.
    template <typename T>
    void build_term_correction(const LowRankTerm& U);
    // y = c - W (I + W^T W)^-1 W^T c for y = c = L^-1 P b, permuted numbering.
    void subtract_term_correction(Eigen::VectorXd& y) const;

    // Per thread, for a front: its diagonal block, and where L is kept in another precision than
    // the front's arithmetic, the block below it.
    template <typename T>
    struct FrontScratch
    {
        std::vector<T> diagonal, below;
    };

    // T: the arithmetic of the fronts and updates; Stored: that of L.
    template <typename T, typename Stored>
    bool factor_supernode(std::size_t s, const double* values, double shift, std::vector<Update<T>>& updates,
                          FrontScratch<T>& scratch);
    template <typename T, typename Stored>
    void factorize_in(const double* values, double shift);

    static std::vector<Supernode> amalgamate(const std::vector<Supernode>& fundamental, const std::vector<int>& parent,
                                             const std::vector<std::size_t>& below);

    int threads = 1;
    Eigen::Index n = 0;
    std::vector<int> new_of_old; // permutation: column `old` of A is column new_of_old[old]
    std::vector<int> old_of_new;
    std::vector<Supernode> supernodes;
    std::vector<std::vector<int>> children; // of every supernode, in increasing order
    std::vector<int> leaves;                // supernodes without children, in the order they are taken
    std::vector<int> supernode_of;          // per permuted column
    double factor_flops = 0.0;              // arithmetic of one factorisation

    // The lower triangle of P A P^T by permuted column: the rows' places in the column's front and
    // the positions in A's value array.
    std::vector<int> lower_start;
    std::vector<FrontPlace> lower_places;
    std::vector<int> lower_values; // A's value array is indexed by int as well
    Eigen::Index pattern_nonzeros = -1; // of the A that was analysed, to catch a changed pattern

    // L, supernode by supernode: the lower triangle of its diagonal block packed by column, then the
    // (rows - width) x width block below it, column-major. The upper triangles of the diagonal
    // blocks, which a plain rows x width block would hold too, are some 8% of that on mesh systems.
    Entries<double> factor;
    Entries<float> factor_single; // L instead of `factor` when kept in single precision
    std::size_t factor_size = 0;  // entries of L
    FactorPrecision kept_precision = FactorPrecision::full;
    TermCorrection term;

    // The substitutions on several threads: the tree splits into independent subtrees (pieces),
    // each substituted by one thread, and the supernodes above them (the top), substituted by the
    // calling thread. Every entry of y still receives its terms one by one in the order of the
    // substitution on one thread, so the result is the same bit for bit: forward, the pieces
    // first, then in supernode order the top and the terms the pieces leave for rows above them;
    // backward, the top first, then the pieces.
    std::vector<std::vector<int>> pieces; // supernodes of each piece, in increasing order, largest piece first
    std::vector<int> after_pieces;        // in increasing order: the top, and piece supernodes with rows above
    std::vector<int> top;                 // the top's supernodes, in increasing order
    std::vector<int> inside_rows;         // per supernode: its rows [0, inside_rows) lie in its own piece
    std::vector<bool> in_piece;           // per supernode
    std::vector<std::size_t> later_offset; // per supernode: where it keeps the terms for rows above
    std::size_t later_size = 0;
    Eigen::ComputationInfo status = Eigen::InvalidInput;
};

template <>
inline const double* SupernodalCholesky::entries<double>() const
{
    return factor.data();
}
template <>
inline const float* SupernodalCholesky::entries<float>() const
{
    return factor_single.data();
}
template <>
inline double* SupernodalCholesky::writable_entries<double>()
{
    return factor.data();
}
template <>
inline float* SupernodalCholesky::writable_entries<float>()
{
    return factor_single.data();
}

} // namespace Velquor
