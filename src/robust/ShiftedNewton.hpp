#pragma once
// One projected Newton iteration with an adaptive diagonal shift, as the robust planarization
// takes it.
//
// The reduced system is (B^T H B + mu I) y = -B^T g with mu = mu_rel * mean(diag(B^T H B)), so the
// shift scales with the problem instead of being a fixed number. mu_rel adapts like a trust
// region: a full step lets it fall, a shortened step raises it, and a direction that does not
// descend or a line search that finds no decrease raises it sharply and solves again.

#include "sparse/SupernodalCholesky.hpp"

#include <Derivo/Detail/ScalarFunctionImpl.hpp>
#include <Derivo/Utils/NewtonDirection.hpp>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <cstdint>

namespace Velquor
{

using RobustFunction = Derivo::ScalarFunction<3, double, std::int64_t>;
// The framework's solver cache around a supernodal factorisation: about three times faster than
// the simplicial LDLT on mesh Hessians, and the reduced systems here are positive definite.
using RobustSolverCache = Derivo::LDLTSolverCache<double, SupernodalCholesky>;

struct ShiftControls
{
    double relative_tolerance = 1e-5; // the round ends when the decrement or |df| is below this times f
    double shift_min = 1e-10;         // mu_rel never falls below this
    double shift_max = 1e6;           // above this the iteration gives up
};

struct ShiftedStep
{
    bool moved = false;      // x changed
    bool round_done = false; // converged, or no acceptable step could be found
    bool gave_up = false;    // the shift grew beyond shift_max without an acceptable step
    double f = 0.0;          // objective at the returned x
};

// Takes one iteration from x, updating x and mu_rel in place.
ShiftedStep shifted_newton_step(const RobustFunction& func, const Eigen::SparseMatrix<double>& B,
                                RobustSolverCache& cache, Eigen::VectorXd& x, double& mu_rel,
                                const ShiftControls& controls);

// mean over the free coordinates of H's diagonal, i.e. mean(diag(B^T H B)) for a basis with one
// unit entry per column.
double mean_reduced_diagonal(const Eigen::SparseMatrix<double>& H, const Eigen::SparseMatrix<double>& B);

} // namespace Velquor
