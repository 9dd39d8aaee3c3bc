#include "RobustObjective.hpp"

#include "robust/mesh/VertexPositions.hpp"

#include <Derivo/Parallel/ElementColouring.hpp>
#include <Derivo/Parallel/LowerPattern.hpp>
#include <Derivo/Parallel/ParallelFor.hpp>
#include <Derivo/Utils/Report.hpp>

#include <algorithm>
#include <limits>
#include <utility>

namespace Velquor
{

namespace
{

// How the loops share their elements among threads, by the cost of one element: the planarity
// element takes about a microsecond, a barrier element (mostly inactive) or a value a few dozen
// nanoseconds, and starting a thread some dozen microseconds. A thread takes `chunk` elements at a
// time; a loop uses a thread for every `min_share` elements of work (counted in values).
constexpr std::int64_t planarity_chunk = 32;
constexpr std::int64_t barrier_chunk = 512;
constexpr std::int64_t value_chunk = 1024;
constexpr std::int64_t planarity_cost = 32; // values' worth of one planarity element
constexpr std::int64_t min_share = 32768;
// The line search evaluates trials ahead on other threads (one trial per thread) when a trial has
// at least min_trial_values values, on at most max_trial_threads threads: most searches end
// within a few trials, and every thread beyond them evaluates one that is wasted.
constexpr std::int64_t min_trial_values = 4096;
constexpr int max_trial_threads = 4;
// The setup's tasks take a thread for every min_setup_share patches and edges, up to max_setup_threads.
constexpr std::int64_t min_setup_share = 2048;
constexpr int max_setup_threads = 3;

std::array<int, 4> corners(const PlanarityPatch& patch)
{
    return {patch.corners[0], patch.corners[1], patch.corners[2], patch.corners[3]};
}

std::array<int, 2> ends(const BarrierEdge& edge)
{
    return {edge.a, edge.b};
}

double sum_in_order(const double* values, const std::int64_t count)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i)
        sum += values[i];
    return sum;
}

// Adds one element's gradient and Hessian block at its reduced coordinates and positions.
template <int k, std::size_t pairs>
void scatter(const ElementDerivatives<k>& e, const std::array<int, pairs>& positions,
             const std::array<int, k / 3>& handles, const std::vector<int>& reduced_of, double* gradient,
             double* hessian)
{
    for (int p = 0; p < k; ++p)
    {
        const int r = reduced_of[static_cast<std::size_t>(3 * handles[static_cast<std::size_t>(p / 3)] + p % 3)];
        if (r >= 0)
            gradient[r] += e.gradient[p];
    }
    std::size_t next = 0;
    for (int a = 0; a < k; ++a)
        for (int b = 0; b <= a; ++b)
        {
            const int s = positions[next++];
            if (s >= 0)
                hessian[s] += e.hessian(a, b);
            else if (s < -1)
                hessian[-s - 2] += 2.0 * e.hessian(a, b);
        }
}

// The barrier continued above the floor, (1 / n_e) (t / L - 1)^2 for L = |e|^2 >= t: its
// Gauss-Newton Hessian (2 / n_e) dr dr^T in e, with dr/de = -2 t e / L^2.
Eigen::Matrix3d continued_curvature(const Eigen::Vector3d& e, const double L, const double t, const double n_edges)
{
    const Eigen::Vector3d dr = (-2.0 * t / (L * L)) * e;
    return (2.0 / n_edges) * (dr * dr.transpose());
}

template <int k>
void check_finite(const ElementDerivatives<k>& e)
{
    assert_finite(e.gradient);
    assert_finite(e.hessian);
}

} // namespace

template <int V>
void RobustObjective::locate(ElementPlaces<V>& places, const std::array<int, V>& c, const std::vector<int>& reduced_of,
                             const Derivo::LowerPattern<3>& lower)
{
    std::array<int, V> r;
    for (std::size_t a = 0; a < V; ++a)
        r[a] = reduced_of[static_cast<std::size_t>(3 * c[a])];
    if (!PairFirsts<V>::describes(c, r))
    {
        places.blocks.emplace_back()[0] = PairFirsts<V>::general_mark(places.positions.size());
        places.positions.push_back(lower.element_lower_positions<V>(c));
        return;
    }
    places.blocks.push_back(PairFirsts<V>::find(lower, r));
}

// The same entries at the same places as scatter() with the element's lower-pair positions.
template <int V>
void RobustObjective::scatter_element(const ElementDerivatives<3 * V>& d, const ElementPlaces<V>& places,
                                      const std::size_t e, const std::array<int, V>& c, NewtonSystem& system) const
{
    double* const gradient = system.gradient.data();
    double* const hessian = system.hessian.valuePtr();
    const auto& firsts = places.blocks[e];
    if (firsts[0] < 0)
    {
        scatter(d, places.positions[PairFirsts<V>::general_index(firsts[0])], c, reduced_of, gradient, hessian);
        return;
    }
    std::array<int, V> r;
    for (std::size_t a = 0; a < V; ++a)
        r[a] = reduced_of[static_cast<std::size_t>(3 * c[a])];
    const int* const diagonal = system.diagonal.data();
    for (int a = 0; a < V; ++a)
        for (int i = 0; i < 3; ++i)
        {
            gradient[r[static_cast<std::size_t>(a)] + i] += d.gradient[3 * a + i];
            for (int j = 0; j <= i; ++j) // column r + j holds rows r + j, r + j + 1, ... in a row
                hessian[diagonal[r[static_cast<std::size_t>(a)] + j] + (i - j)] += d.hessian(3 * a + i, 3 * a + j);
        }
    // The pairs' blocks, from the lower triangle of the element's Hessian (a > b) whichever of the
    // two gives the block's rows.
    std::size_t p = 0;
    for (int a = 1; a < V; ++a)
        for (int b = 0; b < a; ++b, ++p)
        {
            const PairBlock block = pair_block(firsts[p], r, a, b, diagonal);
            const bool a_is_row = block.row == a;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    hessian[a_is_row ? block.at(i, j) : block.at(j, i)] += d.hessian(3 * a + i, 3 * b + j);
        }
}

RobustObjective::RobustObjective(const RobustMesh& robust_mesh, const std::vector<int>& fixed_vertices,
                                 const Derivo::ThreadChoice thread_choice, const double min_edge_ratio, std::vector<AddedTerm*> added,
                                 const bool closeness_to_positions)
    : mesh(robust_mesh), threads(thread_choice.most_threads()), edge_ratio(min_edge_ratio),
      added_terms(std::move(added)), position_closeness(closeness_to_positions)
{
    assert_that(added_terms.size() <= max_added_terms);
    n_vertices = static_cast<std::int64_t>(mesh.targets.size());
    closeness_normaliser = static_cast<double>(n_vertices) * mesh.mean_edge_length * mesh.mean_edge_length;
    n_edges = static_cast<double>(mesh.edges.size());

    std::vector<bool> fixed(static_cast<std::size_t>(n_vertices), false);
    for (const int v : fixed_vertices)
    {
        assert_geq(v, 0);
        assert_less(static_cast<std::int64_t>(v), n_vertices);
        fixed[static_cast<std::size_t>(v)] = true;
    }
    reduced_of.assign(static_cast<std::size_t>(3 * n_vertices), -1);
    for (std::int64_t v = 0; v < n_vertices; ++v)
        if (!fixed[static_cast<std::size_t>(v)])
            for (int c = 0; c < 3; ++c)
            {
                reduced_of[static_cast<std::size_t>(3 * v + c)] = static_cast<int>(free_coordinates.size());
                free_coordinates.push_back(static_cast<int>(3 * v + c));
            }

    Derivo::LowerPattern<3> lower(reduced_of, n_vertices);
    for (const PlanarityPatch& patch : mesh.patches)
        lower.couple(corners(patch));
    for (const BarrierEdge& edge : mesh.edges)
        lower.couple(ends(edge));
    for (const AddedTerm* term : added_terms)
        term->couple(lower);
    pattern = lower.build();

    // Where the elements' blocks go, and their colours: tasks that only read the pattern and each
    // fill structures of their own, shared out among a few threads (the corner guard's, the
    // largest, takes about as long as all the others).
    const auto n_patches = static_cast<std::int64_t>(mesh.patches.size());
    const auto n_tasks = static_cast<std::int64_t>(5 + added_terms.size());
    const int setup_threads =
        std::min(max_setup_threads, Derivo::threads_worth(threads, n_patches + static_cast<std::int64_t>(mesh.edges.size()),
                                                          min_setup_share));
    Derivo::parallel_for(setup_threads, 0, n_tasks, [&](const std::int64_t task) {
        switch (task)
        {
        case 0:
            diagonal = lower.diagonal_positions();
            break;
        case 1:
            planarity_constants.reserve(mesh.patches.size());
            for (const PlanarityPatch& patch : mesh.patches)
            {
                planarity_constants.emplace_back(patch, mesh.n_windows);
                locate<4>(planarity_places, corners(patch), reduced_of, lower);
            }
            planarity_places.shrink();
            break;
        case 2:
            for (const BarrierEdge& edge : mesh.edges)
                locate<2>(barrier_places, ends(edge), reduced_of, lower);
            barrier_places.shrink();
            break;
        case 3:
            planarity_colours = Derivo::colour_elements(n_patches, n_vertices, [&](std::int64_t e) {
                return corners(mesh.patches[static_cast<std::size_t>(e)]);
            });
            break;
        case 4:
            barrier_colours = Derivo::colour_elements(static_cast<std::int64_t>(mesh.edges.size()), n_vertices,
                                                      [&](std::int64_t e) { return ends(mesh.edges[static_cast<std::size_t>(e)]); });
            break;
        default:
            added_terms[static_cast<std::size_t>(task - 5)]->locate(lower);
        }
    }, 1);

    evaluation_phases.push_back(Derivo::LoopPhase{n_vertices, value_chunk});
    for (const std::vector<std::int64_t>& colour : planarity_colours)
        evaluation_phases.push_back(Derivo::LoopPhase{static_cast<std::int64_t>(colour.size()), planarity_chunk});
    for (const std::vector<std::int64_t>& colour : barrier_colours)
        evaluation_phases.push_back(Derivo::LoopPhase{static_cast<std::int64_t>(colour.size()), barrier_chunk});
    const std::int64_t work = n_vertices + planarity_cost * n_patches + static_cast<std::int64_t>(mesh.edges.size());
    evaluation_threads = thread_choice.capped(Derivo::threads_worth(threads, work, min_share));
    // The values of eval(), laid out one after another: the closeness of every vertex, the
    // planarity of every patch, the barrier of every edge, the elements of every added term that
    // has them; in chunks that the threads take.
    const auto n_edges_count = static_cast<std::int64_t>(mesh.edges.size());
    value_parts = {ValuePart{nullptr, 0, n_vertices}, ValuePart{nullptr, n_vertices, n_patches},
                   ValuePart{nullptr, n_vertices + n_patches, n_edges_count}};
    part_pieces = {0, 1, 2};
    for (std::size_t j = 0; j < added_terms.size(); ++j)
    {
        const AddedTerm* term = added_terms[j];
        if (term->value_elements() == 0)
        {
            whole_terms.push_back(j);
            continue;
        }
        part_pieces.push_back(3 + j);
        value_parts.push_back(ValuePart{term, value_parts.back().offset + value_parts.back().count,
                                        term->value_elements()});
    }
    const std::int64_t values = value_parts.back().offset + value_parts.back().count;
    for (std::size_t part = 0; part < value_parts.size(); ++part)
    {
        value_parts[part].first_chunk = value_chunks.size();
        for (std::int64_t first = 0; first < value_parts[part].count; first += value_chunk)
            value_chunks.push_back(ValueChunk{part, first, std::min(first + value_chunk, value_parts[part].count)});
    }
    value_threads = thread_choice.capped(Derivo::threads_worth(threads, values, min_share));
    // Values one thread computes are worth sharing out by whole trials of the line search.
    trial_choice = value_threads.most_threads() == 1 && values >= min_trial_values
                       ? thread_choice.capped(max_trial_threads)
                       : Derivo::ThreadChoice(1);

    // evaluate() keeps the values of the closeness, the planarity and the barrier here; eval() those
    // of the added terms too, when it shares them out.
    const std::int64_t kept = value_threads.most_threads() > 1 ? values : value_parts[2].offset + value_parts[2].count;
    element_values.assign(static_cast<std::size_t>(kept), 0.0);

    // Patches with every corner fixed keep their input value (fixed vertices never move).
    for (std::size_t e = 0; e < mesh.patches.size(); ++e)
    {
        const Window& c = mesh.patches[e].corners;
        if (fixed[static_cast<std::size_t>(c[0])] && fixed[static_cast<std::size_t>(c[1])] &&
            fixed[static_cast<std::size_t>(c[2])] && fixed[static_cast<std::size_t>(c[3])])
            unchangeable += planarity_value(mesh.targets[static_cast<std::size_t>(c[0])],
                                            mesh.targets[static_cast<std::size_t>(c[1])],
                                            mesh.targets[static_cast<std::size_t>(c[2])],
                                            mesh.targets[static_cast<std::size_t>(c[3])], planarity_constants[e]);
    }
}

void RobustObjective::compute_chunk(const Eigen::VectorXd& x, const ValueChunk& chunk, double* const out) const
{
    const double scale = position_closeness ? weight / closeness_normaliser : 0.0;
    const ValuePart& part = value_parts[chunk.part];
    double* const values = out - chunk.first; // indexed by the element
    if (part.term)
        part.term->element_values(x, weight, chunk.first, chunk.last, out);
    else if (chunk.part == 0)
        for (std::int64_t v = chunk.first; v < chunk.last; ++v)
        {
            const Eigen::Vector3d& x0 = (*closeness_targets)[static_cast<std::size_t>(v)];
            const double dx = x[3 * v] - x0[0], dy = x[3 * v + 1] - x0[1], dz = x[3 * v + 2] - x0[2];
            values[v] = scale * ((dx * dx + dy * dy) + dz * dz);
        }
    else if (chunk.part == 1)
        for (std::int64_t e = chunk.first; e < chunk.last; ++e)
        {
            const auto i = static_cast<std::size_t>(e);
            const Window& c = mesh.patches[i].corners;
            values[e] = planarity_value(vertex_at(x, c[0]), vertex_at(x, c[1]), vertex_at(x, c[2]), vertex_at(x, c[3]),
                                        planarity_constants[i]);
        }
    else
        for (std::int64_t e = chunk.first; e < chunk.last; ++e)
        {
            const BarrierEdge& edge = mesh.edges[static_cast<std::size_t>(e)];
            values[e] = barrier_value(vertex_at(x, edge.a), vertex_at(x, edge.b), edge, n_edges, edge_ratio);
        }
}

double RobustObjective::combine(const Pieces& pieces) const
{
    // Summed piece by piece, stopping at +infinity as the framework's scalar function does.
    double f = pieces[0];
    if (f == std::numeric_limits<double>::infinity())
        return f;
    f += pieces[1];
    if (f == std::numeric_limits<double>::infinity())
        return f;
    f += pieces[2];
    for (std::size_t j = 0; j < added_terms.size(); ++j)
        f += pieces[3 + j];
    return f;
}

double RobustObjective::eval(const Eigen::VectorXd& x) const
{
    return eval_within(x, std::numeric_limits<double>::infinity());
}

double RobustObjective::eval_within(const Eigen::VectorXd& x, const double bound) const
{
    Pieces pieces{}; // on the stack: the line search calls this for every trial
    return sum_pieces(x, bound, pieces);
}

std::vector<double> RobustObjective::piece_values(const Eigen::VectorXd& x) const
{
    Pieces pieces{};
    sum_pieces(x, std::numeric_limits<double>::infinity(), pieces);
    return std::vector<double>(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(3 + added_terms.size()));
}

double RobustObjective::sum_pieces(const Eigen::VectorXd& x, const double bound, Pieces& pieces) const
{
    assert_eq(x.size(), 3 * n_vertices);
    // Each piece is summed in element order (an added term's as its value() sums them), so the
    // order in which the pieces are computed changes no bit of the value. Pieces not yet computed
    // count as 0, which makes the sum so far a lower bound. The part that exceeded the bound last
    // time comes first: the trials of one search differ little, and the same part (the barrier
    // where edges cross their floor, the corner guard where corners open up) rejects them in turn.
    const auto exceeded = [&] { return combine(pieces) > bound; };
    const auto add_whole_terms = [&] {
        for (const std::size_t j : whole_terms)
        {
            pieces[3 + j] = added_terms[j]->value(x, weight);
            if (exceeded())
                return;
        }
    };
    const std::size_t lead = leading_part.load(std::memory_order_relaxed);
    // The n-th part computed: the leading one, then the others in order.
    const auto part_at = [lead](const std::size_t n) { return n == 0 ? lead : n <= lead ? n - 1 : n; };

    if (value_threads.most_threads() == 1)
    {
        // On this thread, chunk after chunk, each summed as it is computed: nothing shared, so
        // that the line search may evaluate several trials at once.
        std::array<double, value_chunk> values;
        for (std::size_t n = 0; n < value_parts.size(); ++n)
        {
            const std::size_t p = part_at(n);
            double& sum = pieces[part_pieces[p]];
            for (std::size_t k = value_parts[p].first_chunk; k < value_chunks.size() && value_chunks[k].part == p; ++k)
            {
                const ValueChunk& chunk = value_chunks[k];
                compute_chunk(x, chunk, values.data());
                for (std::int64_t i = 0; i < chunk.last - chunk.first; ++i)
                    sum += values[static_cast<std::size_t>(i)];
                if (exceeded())
                {
                    leading_part.store(p, std::memory_order_relaxed);
                    return combine(pieces);
                }
            }
        }
        add_whole_terms();
        return combine(pieces);
    }
    // Each value in its own slot, the chunks shared out, then summed in order; with a bound, part
    // after part (the leading one first), each shared out, until one exceeds the bound.
    const auto compute_chunks = [&](const std::size_t first, const std::size_t count) {
        value_threads.run([&](const int threads_now) {
            Derivo::parallel_for(threads_now, 0, static_cast<std::int64_t>(count), [&](const std::int64_t i) {
                const ValueChunk& chunk = value_chunks[first + static_cast<std::size_t>(i)];
                compute_chunk(x, chunk, element_values.data() + value_parts[chunk.part].offset + chunk.first);
            }, 1);
        });
    };
    const auto sum_part = [&](const std::size_t p) {
        pieces[part_pieces[p]] = sum_in_order(element_values.data() + value_parts[p].offset, value_parts[p].count);
    };
    if (bound < std::numeric_limits<double>::infinity())
        for (std::size_t n = 0; n < value_parts.size(); ++n)
        {
            const std::size_t p = part_at(n);
            const std::size_t first = value_parts[p].first_chunk;
            compute_chunks(first, (p + 1 < value_parts.size() ? value_parts[p + 1].first_chunk : value_chunks.size()) - first);
            sum_part(p);
            if (exceeded())
            {
                leading_part.store(p, std::memory_order_relaxed);
                return combine(pieces);
            }
        }
    else
    {
        compute_chunks(0, value_chunks.size());
        for (std::size_t p = 0; p < value_parts.size(); ++p)
            sum_part(p);
    }
    add_whole_terms();
    return combine(pieces);
}

NewtonSystem RobustObjective::make_system()
{
    assert_that(pattern_nonzeros < 0); // the pattern moves into the one system
    NewtonSystem system;
    system.gradient = Eigen::VectorXd::Zero(reduced_size());
    pattern_nonzeros = pattern.nonZeros();
    system.hessian.swap(pattern); // Eigen's sparse matrices have no move assignment: it would copy
    system.diagonal = std::move(diagonal);
    return system;
}

void RobustObjective::evaluate(const Eigen::VectorXd& x, NewtonSystem& system, const double floor_band) const
{
    // An edge is in the band while its squared length is below band_top times its squared floor.
    const double band_top = floor_band * floor_band;
    assert_eq(x.size(), 3 * n_vertices);
    assert_eq(system.gradient.size(), static_cast<Eigen::Index>(reduced_size()));
    assert_eq(system.hessian.nonZeros(), pattern_nonzeros);
    double* g = system.gradient.data();
    double* H = system.hessian.valuePtr();
    system.gradient.setZero();
    std::fill(H, H + system.hessian.nonZeros(), 0.0);

    // Phase 0 is the closeness: (w / (n h^2)) |x - x0|^2 per vertex, a multiple of the identity
    // as Hessian; vertices are distinct, so all of them form one colour. Then the colours of the
    // patches, then those of the edges.
    const double scale = position_closeness ? weight / closeness_normaliser : 0.0;
    const std::size_t first_barrier = 1 + planarity_colours.size();
    double* const closeness = element_values.data();
    double* const planarity = closeness + n_vertices;
    double* const barrier = planarity + mesh.patches.size();
    evaluation_threads.run([&](const int count) {
        Derivo::parallel_phases(count, evaluation_phases, [&](const std::size_t phase, const std::int64_t i) {
            if (phase == 0)
            {
                const Eigen::Vector3d& x0 = (*closeness_targets)[static_cast<std::size_t>(i)];
                const double dx = x[3 * i] - x0[0], dy = x[3 * i + 1] - x0[1], dz = x[3 * i + 2] - x0[2];
                closeness[i] = scale * ((dx * dx + dy * dy) + dz * dz);
                const double d[3] = {dx, dy, dz};
                for (int c = 0; c < 3; ++c)
                {
                    const int r = reduced_of[static_cast<std::size_t>(3 * i + c)];
                    if (r < 0)
                        continue;
                    g[r] += 2.0 * scale * d[c];
                    H[system.diagonal[static_cast<std::size_t>(r)]] += 2.0 * scale;
                }
            }
            else if (phase < first_barrier)
            {
                const auto e = static_cast<std::size_t>(planarity_colours[phase - 1][static_cast<std::size_t>(i)]);
                const Window& c = mesh.patches[e].corners;
                ElementDerivatives<12> d;
                planarity_gauss_newton(vertex_at(x, c[0]), vertex_at(x, c[1]), vertex_at(x, c[2]), vertex_at(x, c[3]),
                                       planarity_constants[e], d);
                check_finite(d);
                planarity[e] = d.value;
                scatter_element<4>(d, planarity_places, e, corners(mesh.patches[e]), system);
            }
            else
            {
                const auto e = static_cast<std::size_t>(barrier_colours[phase - first_barrier][static_cast<std::size_t>(i)]);
                const BarrierEdge& edge = mesh.edges[e];
                ElementDerivatives<6> d;
                barrier_derivatives(vertex_at(x, edge.a), vertex_at(x, edge.b), edge, n_edges, edge_ratio, d);
                barrier[e] = d.value;
                if (d.value == 0.0)
                {
                    if (band_top > 1.0)
                        add_band_curvature(x, e, band_top, system);
                    return; // otherwise inactive: every derivative is zero
                }
                check_finite(d);
                scatter_element<2>(d, barrier_places, e, ends(edge), system);
            }
        });
    });

    // Summed as eval() sums, without its stop at +infinity (the derivatives are all formed anyway).
    system.f = sum_in_order(closeness, n_vertices);
    system.f += sum_in_order(planarity, static_cast<std::int64_t>(mesh.patches.size()));
    system.f += sum_in_order(barrier, static_cast<std::int64_t>(mesh.edges.size()));
    for (const AddedTerm* term : added_terms)
        system.f += term->add_derivatives(x, weight, reduced_of, g, H);
}

int RobustObjective::add_floor_continuation(const Eigen::VectorXd& x, const Eigen::VectorXd& trial,
                                            NewtonSystem& system, LowRankTerm* term) const
{
    if (term)
        term->clear();
    assert_eq(x.size(), 3 * n_vertices);
    assert_eq(trial.size(), 3 * n_vertices);
    // One pass in edge order: few edges cross, and the sums must not depend on the thread count.
    int crossing = 0;
    for (std::size_t i = 0; i < mesh.edges.size(); ++i)
    {
        const BarrierEdge& edge = mesh.edges[i];
        const double t = edge_ratio * edge_ratio * edge.rest_length_sq;
        const Eigen::Vector3d e = vertex_at(x, edge.b) - vertex_at(x, edge.a);
        const Eigen::Vector3d e_trial = vertex_at(trial, edge.b) - vertex_at(trial, edge.a);
        const double L = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
        if (!(L >= t && e_trial.squaredNorm() < t))
            continue;
        ++crossing;
        // (1 / n_e) r^2 with r = t / L - 1 <= 0: gradient (2 r / n_e) dr, dr/de = -2 t e / L^2.
        const double r = t / L - 1.0;
        const Eigen::Vector3d dr = (-2.0 * t / (L * L)) * e;
        ElementDerivatives<6> d;
        d.value = 0.0;
        const Eigen::Vector3d ge = (2.0 * r / n_edges) * dr;
        d.gradient << -ge, ge;
        const Eigen::Matrix3d K = continued_curvature(e, L, t, n_edges);
        d.hessian << K, -K, -K, K;
        scatter_element<2>(d, barrier_places, i, ends(edge), system);
        if (term) // K = u u^T per end, u = sqrt(2 / n_e) dr, with opposite signs at the two ends
        {
            const Eigen::Vector3d u = std::sqrt(2.0 / n_edges) * dr;
            for (int c = 0; c < 3; ++c)
            {
                const int ra = reduced_of[static_cast<std::size_t>(3 * edge.a + c)];
                const int rb = reduced_of[static_cast<std::size_t>(3 * edge.b + c)];
                if (ra >= 0)
                    term->add(ra, -u[c]);
                if (rb >= 0)
                    term->add(rb, u[c]);
            }
            term->end_column();
        }
    }
    return crossing;
}

void RobustObjective::add_band_curvature(const Eigen::VectorXd& x, const std::size_t i, const double band_top,
                                         NewtonSystem& system) const
{
    const BarrierEdge& edge = mesh.edges[i];
    const double t = edge_ratio * edge_ratio * edge.rest_length_sq;
    const Eigen::Vector3d e = vertex_at(x, edge.b) - vertex_at(x, edge.a);
    const double L = (e[0] * e[0] + e[1] * e[1]) + e[2] * e[2];
    if (!(L < band_top * t))
        return;
    // Full at the floor, fading to zero at the top of the band: an edge well above the floor that
    // the objective pulls away from it is held back less.
    const double s = (L / t - 1.0) / (band_top - 1.0);
    const double fade = (1.0 - s) * (1.0 - s);
    ElementDerivatives<6> d;
    d.value = 0.0;
    d.gradient.setZero();
    const Eigen::Matrix3d K = fade * continued_curvature(e, L, t, n_edges);
    d.hessian << K, -K, -K, K;
    scatter_element<2>(d, barrier_places, i, ends(edge), system);
}

void RobustObjective::hessian_excess(const Eigen::VectorXd& y, Eigen::VectorXd& out) const
{
    assert_eq(y.size(), static_cast<Eigen::Index>(reduced_size()));
    out.setZero(reduced_size());
    for (const AddedTerm* term : added_terms)
        term->add_hessian_excess(y, weight, reduced_of, out);
}

void RobustObjective::hold_closeness_at(const Eigen::VectorXd& x)
{
    assert_eq(x.size(), 3 * n_vertices);
    held_positions.resize(static_cast<std::size_t>(n_vertices));
    for (std::int64_t v = 0; v < n_vertices; ++v)
        held_positions[static_cast<std::size_t>(v)] = x.segment<3>(3 * v);
    closeness_targets = &held_positions;
}

void RobustObjective::expand(const Eigen::VectorXd& reduced, Eigen::VectorXd& full) const
{
    assert_eq(reduced.size(), static_cast<Eigen::Index>(reduced_size()));
    full.setZero(3 * n_vertices);
    for (std::size_t r = 0; r < free_coordinates.size(); ++r)
        full[free_coordinates[r]] = reduced[static_cast<Eigen::Index>(r)];
}

} // namespace Velquor
