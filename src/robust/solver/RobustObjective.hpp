#pragma once
// The robust objective as a Newton iteration evaluates it: the closed-form elements, evaluated in
// colours on several threads and added into a Hessian pattern that is fixed for the whole run.
//
// The value is summed as the framework's scalar function sums it (closeness, planarity, barrier,
// each over its elements in order), so eval() gives the same number as the generic energies. The
// gradient and the lower triangle of the Hessian are those of the free coordinates only: the
// reduced system itself, with no product by a basis. Elements of one colour share no vertex, so
// each entry receives its contributions colour after colour, in the same order for any number of
// threads.

#include "robust/terms/ClosedFormElements.hpp"
#include "robust/terms/AddedTerm.hpp"
#include "robust/terms/BlockPlaces.hpp"
#include "robust/mesh/RobustMesh.hpp"
#include "sparse/LowRankTerm.hpp"

#include <Derivo/Parallel/LowerPattern.hpp>
#include <Derivo/Parallel/ParallelFor.hpp>
#include <Derivo/Parallel/ThreadChoice.hpp>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Velquor
{

// Value, reduced gradient and lower triangle of the reduced Hessian at one point.
struct NewtonSystem
{
    double f = 0.0;
    Eigen::VectorXd gradient;         // one entry per free coordinate
    Eigen::SparseMatrix<double> hessian; // lower triangle, the fixed pattern
    std::vector<int> diagonal;        // position of each diagonal entry in the value array

    // The sum of the Hessian's diagonal entries, in index order (the shift is relative to it).
    double diagonal_sum() const
    {
        const double* values = hessian.valuePtr();
        double sum = 0.0;
        for (const int position : diagonal)
            sum += values[position];
        return sum;
    }
};

class RobustObjective
{
public:
    // threads: how many threads may evaluate the elements (a count, or up to a count timed against
    // one thread); min_edge_ratio: the barrier's floor (RobustOptions::min_edge_ratio).
    // closeness_to_positions false: an added term holds the vertices instead (a reference surface).
    // added: terms of the design options, evaluated after the others in this order; the caller
    // keeps them alive and may change them between rounds as long as their couplings stay; at
    // most max_added_terms of them (every design option's term at once, with room to spare).
    static constexpr std::size_t max_added_terms = 13;
    RobustObjective(const RobustMesh& mesh, const std::vector<int>& fixed_vertices, Derivo::ThreadChoice threads,
                    double min_edge_ratio, std::vector<AddedTerm*> added = {},
                    bool closeness_to_positions = true);

    // The closeness weight of the current round.
    double weight = 1.0;

    // Value only, on doubles (the line search calls this). Safe to call from several threads at
    // once whenever trial_threads() may give more than one.
    double eval(const Eigen::VectorXd& x) const;

    // The same value whenever it is at most bound; otherwise a number above bound (or NaN), the
    // sum of the parts computed up to where they exceed it (see Derivo::backtracking_search).
    // Every element's value is never negative, so the sum of a few is at most the sum of all.
    double eval_within(const Eigen::VectorXd& x, double bound) const;

    // The pieces the value is the sum of, each summed as eval() sums it: the closeness, the
    // planarity, the barrier, then every added term in order (for a look at what a trial changed).
    std::vector<double> piece_values(const Eigen::VectorXd& x) const;

    // How many trials of a line search may be evaluated at once (see Derivo::backtracking_search):
    // several when one thread computes the values of a trial, one when they are shared out.
    Derivo::ThreadChoice& trial_threads() const { return trial_choice; }

    // The system with the fixed pattern, ready for evaluate(); the pattern moves into it, so there
    // is one system per objective.
    NewtonSystem make_system();

    // Value, reduced gradient and reduced Hessian at x: planarity by Gauss-Newton, the barrier's
    // element Hessians mirrored, closeness exact.
    // floor_band above 1: edges above their floor by less than this ratio of it get the curvature
    // of the barrier continued above the floor (as add_floor_continuation gives it), fading to
    // zero at the top of the band; their value and gradient stay the objective's (zero).
    void evaluate(const Eigen::VectorXd& x, NewtonSystem& system, double floor_band = 1.0) const;

    // Adds to the gradient and the Hessian of system (evaluated at x) the barrier of every edge that
    // is at least at its floor at x and below it at trial, continued above the floor: (1 / n_e)
    // (t / |e|^2 - 1)^2 with its Gauss-Newton Hessian. The barrier is flat above the floor, so a
    // Newton step does not see it and pushes such edges deep below; with the continuation the
    // step takes them to the floor. Returns how many edges it added; system.f stays the objective.
    // The added Hessian is U U^T with a column per edge; `term` (if given) receives U.
    int add_floor_continuation(const Eigen::VectorXd& x, const Eigen::VectorXd& trial, NewtonSystem& system,
                               LowRankTerm* term = nullptr) const;

    // out = (H - H_exact) y in the free coordinates: by how much the Hessian of evaluate() exceeds
    // the objective's own where an added term's Hessian is a bound (zero when none is).
    // Gauss-Newton's planarity is not counted: it leaves out curvature of either sign.
    void hessian_excess(const Eigen::VectorXd& y, Eigen::VectorXd& out) const;

    // From now on the closeness holds the vertices at x instead of at their input positions.
    void hold_closeness_at(const Eigen::VectorXd& x);

    // The full direction from reduced coordinates; fixed coordinates get 0.
    void expand(const Eigen::VectorXd& reduced, Eigen::VectorXd& full) const;

    int reduced_size() const { return static_cast<int>(free_coordinates.size()); }

    // The part of the objective no free vertex can change: the planarity of the patches whose
    // corners are all fixed. Tolerances relative to the objective are measured against the rest.
    double unchangeable_part() const { return unchangeable; }

    // Every element and added term has a positive semi-definite Hessian, so the reduced Hessian
    // of evaluate() is at least this multiple of the identity: the closeness's own curvature (0
    // when a reference surface holds the vertices instead, which holds no direction).
    double curvature_floor() const { return position_closeness ? 2.0 * weight / closeness_normaliser : 0.0; }

    // n h^2 (n vertices, h the mean input edge, scaled): the closeness energy is weight / this
    // times the squared moves.
    double closeness_scale() const { return closeness_normaliser; }

private:
    const RobustMesh& mesh;
    const std::vector<Eigen::Vector3d>* closeness_targets = &mesh.targets; // scaled; see hold_closeness_at
    std::vector<Eigen::Vector3d> held_positions;
    int threads = 1;
    std::int64_t n_vertices = 0;
    double closeness_normaliser = 1.0;
    double n_edges = 1.0;
    double edge_ratio = 0.0;
    double unchangeable = 0.0;
    std::vector<int> reduced_of;       // per global coordinate: reduced index or -1
    std::vector<int> free_coordinates; // per reduced index: global coordinate

    // Where the Hessian blocks of the elements of one kind (V corners) go. Distinct free corners
    // (nearly every element): the compact form of PairFirsts, whose blocks' other entries follow
    // from the diagonal positions (the pattern's column starts); the corners' own blocks sit below
    // the diagonal entries. Any other element (a fixed or repeated corner) keeps the position of
    // each of its lower pairs, marked by PairFirsts::general_mark(its index into positions).
    template <int V>
    struct ElementPlaces
    {
        std::vector<typename PairFirsts<V>::Firsts> blocks;
        std::vector<std::array<int, 3 * V * (3 * V + 1) / 2>> positions;

        void shrink() // they stay for the whole run: without the spare capacity of their growth
        {
            blocks.shrink_to_fit();
            positions.shrink_to_fit();
        }
    };
    template <int V>
    static void locate(ElementPlaces<V>& places, const std::array<int, V>& corners, const std::vector<int>& reduced_of,
                       const Derivo::LowerPattern<3>& lower);
    template <int V>
    void scatter_element(const ElementDerivatives<3 * V>& d, const ElementPlaces<V>& places, std::size_t e,
                         const std::array<int, V>& corners, NewtonSystem& system) const;

    std::vector<PlanarityConstants> planarity_constants;
    ElementPlaces<4> planarity_places;
    ElementPlaces<2> barrier_places;
    std::vector<std::vector<std::int64_t>> planarity_colours, barrier_colours;
    // The loops of evaluate(): the closeness, every colour of patches, every colour of edges; and
    // the threads they are worth, in evaluate() and in eval(), and the line search's trials.
    std::vector<Derivo::LoopPhase> evaluation_phases;
    mutable Derivo::ThreadChoice evaluation_threads, value_threads, trial_choice;
    std::vector<AddedTerm*> added_terms;
    bool position_closeness = true;
    Eigen::SparseMatrix<double> pattern; // until make_system()
    std::vector<int> diagonal;
    Eigen::Index pattern_nonzeros = -1;

    // Per element values, summed in element order after the parallel loops: the closeness of
    // every vertex, the planarity of every patch, the barrier of every edge (evaluate() stores
    // these), and the elements of the added terms that have them (where eval() shares its values
    // out; on one thread it sums every chunk as it goes).
    mutable std::vector<double> element_values;
    struct ValuePart
    {
        const AddedTerm* term = nullptr; // none: the closeness, the planarity, the barrier (in this order)
        std::int64_t offset = 0, count = 0;
        std::size_t first_chunk = 0;
    };
    struct ValueChunk
    {
        std::size_t part = 0;
        std::int64_t first = 0, last = 0; // within the part
    };
    std::vector<ValuePart> value_parts;
    std::vector<ValueChunk> value_chunks;
    // The objective is summed from pieces: the closeness, the planarity, the barrier, then every
    // added term in order. Per part its piece, and the added terms whose value has no elements.
    std::vector<std::size_t> part_pieces, whole_terms;
    // The part eval_within() computes first: the one that last exceeded the bound (at first the
    // barrier, which alone rejects the trials of a step that takes edges below their floor).
    mutable std::atomic<std::size_t> leading_part{2};
    using Pieces = std::array<double, 3 + max_added_terms>;
    double combine(const Pieces& pieces) const;
    // eval_within, with every piece it computed in pieces (those it did not compute stay 0).
    double sum_pieces(const Eigen::VectorXd& x, double bound, Pieces& pieces) const;
    // Adds the band's curvature of edge i at x (see evaluate()) when the edge is in the band.
    void add_band_curvature(const Eigen::VectorXd& x, std::size_t i, double band_top, NewtonSystem& system) const;
    // The values of one chunk at x, into out[0, last - first).
    void compute_chunk(const Eigen::VectorXd& x, const ValueChunk& chunk, double* out) const;
};

} // namespace Velquor
