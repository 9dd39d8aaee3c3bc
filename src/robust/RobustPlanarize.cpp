#include "RobustPlanarize.hpp"

#include "module/shared/MeshInput.hpp"
#include "module/shared/WeightSchedule.hpp"
#include "robust/mesh/RobustMesh.hpp"
#include "robust/options/RobustLimits.hpp"
#include "robust/options/RobustOptionTable.hpp"
#include "robust/report/FaceTargets.hpp"
#include "robust/solver/RobustObjective.hpp"
#include "robust/solver/ShiftedNewton.hpp"
#include "robust/terms/ConicalFanTerm.hpp"
#include "robust/terms/ConicalTerm.hpp"
#include "robust/terms/CornerGuard.hpp"
#include "robust/terms/FairnessStencils.hpp"
#include "robust/terms/FairnessTerms.hpp"
#include "robust/terms/ReferenceSurface.hpp"
#include "robust/terms/SlidingBoundary.hpp"

#include <Derivo/Parallel/ParallelFor.hpp>
#include <Derivo/Parallel/ThreadChoice.hpp>

#include <optional>
#include <utility>

namespace Velquor
{

namespace
{

// Starting value of the relative shift; it then carries over from round to round.
constexpr double initial_shift = 1e-4;

// How often the last round starts again after its sliding vertices were put back onto the boundary,
// and how far (scaled units, the diagonal is sqrt 3) one must have been off it for that.
constexpr int last_round_repeats = 3;
constexpr double slide_tolerance = 1e-9;

// Every round but the last ends at this multiple of the relative tolerance: its result is only the
// start of the next round, whose weight moves the optimum anyway. With the layout fairness at a
// multiple of its own: there the early rounds, where the closeness and the fairness hold the mesh
// near its input and the fairness's edge-only Hessian makes the steps shorter, would otherwise
// take most of the iterations of a run for changes the next round undoes.
constexpr double intermediate_tolerance_factor = 10.0;
constexpr double fair_intermediate_tolerance_factor = 100.0;
// A run with a target stops at the first step that meets it, so the rounds before it are only the
// way there: they end at a tenth of their precision (on the Costa mesh this halved the steps to the
// target 1e-4, 16 instead of 31 when it was measured, with the same displacement).
constexpr double target_intermediate_tolerance_factor = 10.0;

} // namespace

RobustResult robust_planarize(const std::vector<Eigen::Vector3d>& vertices, const FlatFaces& faces,
                              const std::vector<int>& fixed_vertices,
                              const RobustOptions& options, const std::function<void(const RoundInfo&)>& on_round,
                              const std::function<void()>& check_interrupt, PhaseObserver* observer)
{
    check_robust_options(options);
    if (vertices.empty())
    {
        // Nothing to move; still reject faces and fixed indices, which cannot refer to anything.
        check_faces(faces, 0);
        make_reduced_basis(0, fixed_vertices);
        return RobustResult{};
    }

    std::optional<PhaseScope> setup_phase(std::in_place, observer, "setup");
    const RobustMesh mesh = prepare_robust_mesh(vertices, faces);
    const int n = static_cast<int>(vertices.size());
    make_reduced_basis(n, fixed_vertices); // checks the fixed indices
    // Threads the caller asked for are used as asked; by default every core may be used, in each
    // repeated task only while the run's own timings show that the threads pay.
    const Derivo::ThreadChoice threads = options.threads > 0
                                             ? Derivo::ThreadChoice(options.threads)
                                             : Derivo::ThreadChoice::timed_against_one(Derivo::available_threads());
    FairnessStencils stencils = make_fairness_stencils(faces, mesh.targets);
    const double closeness_normaliser = static_cast<double>(n) * mesh.mean_edge_length * mesh.mean_edge_length;
    FairnessTerms fairness(stencils, options.fairness, closeness_normaliser);
    std::vector<AddedTerm*> added;
    if (options.fairness > 0.0)
        added.push_back(&fairness);
    std::optional<CornerGuard> guard;
    if (options.corner_band > 0.0)
    {
        guard.emplace(faces, mesh.targets, options.corner_band);
        added.push_back(&*guard);
    }
    // Sliding boundary vertices: the corners of the boundary join the fixed vertices.
    std::vector<int> held = fixed_vertices;
    // A reference mesh given by the caller, in the scaled units; its boundary guides the sliding.
    const bool reference_given = options.reference_surface && !options.reference_vertices.empty();
    std::vector<Eigen::Vector3d> reference_points;
    if (reference_given)
    {
        check_vertices_finite(options.reference_vertices);
        check_faces(options.reference_faces, static_cast<int>(options.reference_vertices.size()));
        for (const Eigen::Vector3d& p : options.reference_vertices)
            reference_points.push_back(mesh.scale * p);
        check_reference_area(reference_points, fan_triangles(options.reference_faces));
    }
    std::optional<SlidingBoundary> slide;
    if (options.slide_boundary)
    {
        const std::vector<Polyline> guides =
            reference_given ? boundary_polylines(options.reference_faces, reference_points) : std::vector<Polyline>{};
        slide.emplace(faces, mesh.targets, fixed_vertices, options.corner_angle, closeness_normaliser,
                      reference_given ? &guides : nullptr);
        held.insert(held.end(), slide->corners().begin(), slide->corners().end());
        added.push_back(&*slide);
    }
    std::optional<ReferenceSurface> reference;
    if (options.reference_surface)
    {
        if (!reference_given)
            reference.emplace(mesh.targets, fan_triangles(faces), mesh.targets, options.tangential_weight,
                              closeness_normaliser);
        else
            reference.emplace(std::move(reference_points), fan_triangles(options.reference_faces), mesh.targets,
                              options.tangential_weight, closeness_normaliser);
        added.push_back(&*reference);
    }
    std::optional<ConicalTerm> cone;
    std::optional<ConicalFanTerm> cone_fans;
    if (options.conical)
    {
        cone.emplace(conical_nodes(faces, n, held));
        added.push_back(&*cone);
        cone_fans.emplace(conical_fans(faces, mesh.targets, held));
        added.push_back(&*cone_fans);
    }
    RobustObjective objective(mesh, held, threads, options.min_edge_ratio, added, !reference);

    if (options.rounds > 0)
        check_weights_representable(options, objective.closeness_scale());

    Eigen::VectorXd x(3 * static_cast<Eigen::Index>(n));
    for (int v = 0; v < n; ++v)
        x.segment<3>(3 * static_cast<Eigen::Index>(v)) = mesh.targets[static_cast<std::size_t>(v)];
    if (slide && reference_given)
    {
        check_guide_distance(slide->largest_distance(x), mesh.mean_edge_length);
        slide->project(x); // onto the reference's boundary, which the input's may leave
    }
    if (reference)
    {
        reference->update(x);
        if (reference_given)
            check_reference_distance(reference->distances(x).max / sqrt3);
    }
    Eigen::VectorXd kept = x; // the last result within the displacement budget
    NewtonWorkspace workspace(objective, threads);
    ShiftControls controls;
    double mu_rel = initial_shift;
    setup_phase.reset();
    // Faces whose corners are all fixed cannot change, so they cannot hold up a stop at the target.
    const FaceTarget target{options.target_planarity, options.target_distance};
    const std::vector<int> changeable =
        target.given() ? faces_with_a_free_corner(faces, n, fixed_vertices) : std::vector<int>{};

    // A run with a target stops as soon as every face meets it, even inside a round: the steps left
    // would only lower the energy further. Sliding vertices are put back onto the boundary only
    // at the end of a round, so with them the test waits for it.
    const auto target_met_inside_round = [&](const Eigen::VectorXd& at) {
        return target.given() && !slide && faces_meet_target(faces, changeable, at, mesh.scale, target);
    };

    const GeometricSchedule schedule{options.first_weight, options.last_round_weight(), options.rounds};
    RobustReport report;
    for (int p = 0; p < options.rounds && objective.reduced_size() > 0; ++p)
    {
        objective.weight = schedule.weight(p);
        // Whether edges crowd at the floor is a question of the round's weight: the band a round
        // put above the floor would hold the edges of the next where they no longer need it.
        workspace.crowded_floor = false;
        // With fairness, the rounds before have settled how fair a planar layout can be, and
        // the last round only takes it to planarity: the closeness and the fairness hold the
        // positions and the layout reached. Held at the input instead, their residue (the
        // conflict between fair and planar, which no step can remove) would dominate the
        // objective that the round's tolerance is relative to, and the balance of the two would
        // shift with the weight, so that the round would slide along the planar meshes for all
        // its iterations instead of converging.
        // Held there, they are zero at the start, and what is left of the objective is the
        // planarity, which falls by orders of magnitude in a few steps, and the barriers, which
        // may hold a residue no step removes: the round ends once a step gains less than
        // relative_tolerance of what the round has removed so far and less than a tenth of what
        // was left (while the steps still take a good share of the rest, the round goes on).
        double held_start = -1.0, held_f = -1.0;
        const auto hold_at_x = [&] {
            hold_stencils_at(stencils, x);
            if (!reference)
                objective.hold_closeness_at(x);
            held_start = held_f = objective.eval(x);
        };
        if (p + 1 == options.rounds && options.fairness > 0.0)
            hold_at_x();
        RoundInfo info;
        info.round = p;
        info.rounds = options.rounds;
        info.weight = objective.weight;
        const bool last_round = p + 1 == options.rounds;
        const double intermediate =
            (options.fairness > 0.0 ? fair_intermediate_tolerance_factor : intermediate_tolerance_factor) *
            (target.given() ? target_intermediate_tolerance_factor : 1.0);
        controls.relative_tolerance = options.relative_tolerance * (last_round ? 1.0 : intermediate);
        // Held, the round's own end is the gain test below: the step's tests are relative to the
        // objective, of which a residue of the barriers may be the most.
        if (held_start >= 0.0)
            controls.relative_tolerance = 0.0;
        controls.change_of_full_step = last_round;
        // In the last round, sliding vertices put back onto the boundary move their faces off the
        // optimum the round found, so the round starts again from there while they were off it.
        // So does a held round that ends short of the target: its gain test is relative to what
        // it removed, and the held layout keeps some of the conflict between fair and planar that
        // the round started with. Held again where the round ended, the planarity falls again by
        // orders of magnitude in a few steps (a million quads ended the round at 2.2e-6 for a
        // target of 1e-6).
        for (int pass = 0;; ++pass)
        {
            // The objective changed (a new weight, a hold) or x did (a projection): the last factor
            // is no longer of the system a step left behind.
            workspace.factor_of_full_step = false;
            for (int iteration = 0; iteration < options.max_iterations; ++iteration)
            {
                if (check_interrupt)
                    check_interrupt();
                const ShiftedStep step = shifted_newton_step(objective, workspace, x, mu_rel, controls, observer);
                if (step.moved)
                    ++info.iterations;
                info.gave_up = info.gave_up || step.gave_up;
                // With a target, which the run stops at, a step the line search cut back cannot
                // end the round: it gains little because it is short, however much is left to gain.
                const double gain = held_f - step.f;
                const bool small_gain = held_start >= 0.0 && (step.full || !target.given()) && gain <= 0.1 * held_f &&
                                        gain <= options.relative_tolerance * (held_start - step.f);
                held_f = step.f;
                if (step.round_done || small_gain || (step.moved && target_met_inside_round(x)))
                    break;
            }
            bool slid_off = false;
            if (slide)
            {
                slid_off = slide->largest_distance(x) > slide_tolerance;
                slide->project(x); // exactly back onto the boundary, with anchors for the next round
            }
            const bool short_of_target =
                held_start >= 0.0 && target.given() && !faces_meet_target(faces, changeable, x, mesh.scale, target);
            if (!(last_round && pass < last_round_repeats && (slid_off || short_of_target)))
                break;
            if (short_of_target)
                hold_at_x();
        }
        if (reference)
            reference->update(x);
        {
            const PhaseScope phase(observer, "round figures");
            info.energy = objective.eval(x);
            info.max_planarity = max_patch_planarity(mesh.patches, x);
            info.rms_displacement = displacement(mesh.targets, x).rms / sqrt3;
        }
        report.gave_up = report.gave_up || info.gave_up;
        report.rounds.push_back(info);
        if (on_round)
        {
            info.positions = &x;
            on_round(info);
        }

        if (info.rms_displacement > options.displacement_budget)
        {
            report.budget_exceeded = true;
            x = kept;
            break;
        }
        kept = x;
        report.rounds_kept = p + 1;
        if (target.given() && faces_meet_target(faces, changeable, x, mesh.scale, target))
        {
            report.target_reached = true;
            report.target_round = p;
            break;
        }
    }

    report.max_planarity = max_patch_planarity(mesh.patches, x);
    const Displacement moved = displacement(mesh.targets, x);
    report.rms_displacement = moved.rms / sqrt3;
    report.max_displacement = moved.max / sqrt3;
    report.shortest_edge_ratio = shortest_edge_ratio(mesh.edges, x);
    if (reference)
    {
        const ReferenceSurface::Distances d = reference->distances(x);
        report.reference_rms_distance = d.rms / sqrt3;
        report.reference_max_distance = d.max / sqrt3;
    }
    if (guard)
        report.corners_outside_band = guard->corners_outside(x);
    if (slide)
    {
        report.sliding_vertices = slide->sliding_count();
        report.corner_vertices = static_cast<int>(slide->corners().size());
    }

    RobustResult result;
    result.vertices.assign(vertices.size(), Eigen::Vector3d::Zero());
    for (int v = 0; v < n; ++v)
        result.vertices[static_cast<std::size_t>(v)] = x.segment<3>(3 * static_cast<Eigen::Index>(v)) / mesh.scale;
    // Fixed vertices never move in x; hand them back exactly as given, free of scale rounding.
    for (const int v : held)
        result.vertices[static_cast<std::size_t>(v)] = vertices[static_cast<std::size_t>(v)];
    check_result_representable(result.vertices);
    result.report = std::move(report);
    return result;
}

} // namespace Velquor
