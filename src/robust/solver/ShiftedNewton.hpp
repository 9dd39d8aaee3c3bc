#pragma once
// One projected Newton iteration with an adaptive diagonal shift, as the robust planarization
// takes it.
//
// The reduced system is (H_r + mu I) y = -g_r in the free coordinates, with mu = mu_rel *
// mean(diag(H_r)), so the shift scales with the problem instead of being a fixed number. mu_rel
// adapts like a trust region: a full step lets it fall, a shortened step raises it, and a direction
// that does not descend or a line search that finds no decrease raises it sharply and solves again.
//
// The edge barrier is flat above its floor, so the system does not know of it for edges above the
// floor, and a step that takes some of them below is cut back by the line search to a small share.
// Such a step is solved once more with the barrier of those edges continued above the floor (see
// RobustObjective::add_floor_continuation), and the better of the two steps is taken. Where edges
// crowd at the floor, so that solving again costs a factorisation and gains nothing, the systems
// carry the floor's curvature in a band above it instead, and a shortened step is solved again
// only where that is cheap. The first step is corrected for the curvature the fairness's Hessian
// bound overstates (StepCorrection).

#include "robust/solver/PhaseObserver.hpp"
#include "robust/solver/RobustObjective.hpp"
#include "robust/solver/ShiftedSolve.hpp"
#include "robust/solver/StepCorrection.hpp"

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace Velquor
{

struct ShiftControls
{
    double relative_tolerance = 1e-5; // the round ends when the decrement or |df| is below this times the changeable f
    double shift_min = 1e-10;         // mu_rel never falls below this
    double shift_max = 1e6;           // above this the iteration gives up
    // The energy change of a shortened step counts as the change of the full step (divided by the
    // step length), so that a step the line search cut back to a small share cannot end the round.
    bool change_of_full_step = false;
    // The band above the edge floor (see shifted_newton_step) changes the path of a round, and on
    // the grids measured it moved the vertices further (twisted 128 x 128: RMS 0.49% -> 0.62%, a
    // clean 8 x 8 skew grid 3.4% -> 4.5%) or as far (256 x 256: 0.285% -> 0.273%). So it is
    // taken only where a factorisation is most of a step: where it costs at least this many
    // substitutions (the Costa mesh about 35, twisted 128 x 128 53, 256 x 256 95, a million quads
    // about 300; see ShiftedSolve::factorisation_in_substitutions).
    double dear_factorisation = 75.0;
};

struct ShiftedStep
{
    bool moved = false;      // x changed
    bool round_done = false; // converged, or no acceptable step could be found
    bool gave_up = false;    // the shift grew beyond shift_max without an acceptable step
    double f = 0.0;          // objective at the returned x
    bool full = false;       // x moved by the full step, not by a share of it
};

// Everything an iteration reuses from the one before: the system in its fixed pattern, the
// linear solver with its analysis (it adds the shift itself, so there is no shifted copy), and the
// vectors.
struct NewtonWorkspace
{
    NewtonSystem system;
    ShiftedSolve linear;
    Eigen::VectorXd step, direction, trial; // step: in the free coordinates; direction: expanded
    Eigen::VectorXd full_step, second_trial; // for the second solve of a shortened step
    LowRankTerm continuation;                // the continued barrier's Hessian, U U^T
    StepCorrection correction;               // of the step for the curvature the system overstates
    // Set by a step whose second solve needed a factorisation and gained nothing by it (see
    // shifted_newton_step); cleared by the caller where the problem changes (a new round).
    bool crowded_floor = false;
    // The factor in `linear` is of the system the last step was a full step from, as evaluated
    // (the barrier continued at most in a term on the factor), and that step's decrement: the
    // next system differs from it only by that step (see shifted_newton_step). Cleared by the
    // caller wherever the objective or x changes otherwise (a new round, a hold, a projection).
    bool factor_of_full_step = false;
    double full_step_decrement = 0.0;

    NewtonWorkspace(RobustObjective& objective, Derivo::ThreadChoice threads);
};

// Takes one iteration from x, updating x and mu_rel in place.
ShiftedStep shifted_newton_step(const RobustObjective& objective, NewtonWorkspace& workspace, Eigen::VectorXd& x,
                                double& mu_rel, const ShiftControls& controls, PhaseObserver* observer = nullptr);

// Mean of the diagonal entries of a lower-triangle system, in index order.
double mean_diagonal(const NewtonSystem& system);

} // namespace Velquor
