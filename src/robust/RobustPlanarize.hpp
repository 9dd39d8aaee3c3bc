#pragma once
// The robust planarization: planar faces without collapsing edges or large moves, on real and
// fine meshes as well as on clean test grids.
//
// Same framework and input preparation as the classic mode, different objective and solver
// control: planarity as diagonal distance relative to the input diagonals, closeness relative to
// the mean edge length, a barrier that keeps every edge above min_edge_ratio of its input length;
// planarity enters the Newton system by its Gauss-Newton Hessian, the barrier by its element
// Hessians with the negative eigenvalue mirrored, and the system gets an adaptive diagonal shift.
// The closeness weight decays over the rounds from first_weight to the last round's weight
// (RobustOptions::last_round_weight).

#include "robust/mesh/FlatFaces.hpp"
#include "robust/options/RobustOptions.hpp"
#include "robust/report/RobustReport.hpp"
#include "robust/solver/PhaseObserver.hpp"

#include <Eigen/Core>

#include <functional>
#include <vector>

namespace Velquor
{

// Checks are reported as std::runtime_error "[ERROR] ...". on_round (may be empty) is called
// once at the end of every round; check_interrupt (may be empty) before every Newton iteration.
// Both may throw to abort the call; no partial result is returned then. observer (may be null)
// is told the start and end of every phase of the work, for timing.
RobustResult robust_planarize(const std::vector<Eigen::Vector3d>& vertices, const FlatFaces& faces,
                              const std::vector<int>& fixed_vertices,
                              const RobustOptions& options,
                              const std::function<void(const RoundInfo&)>& on_round = {},
                              const std::function<void()>& check_interrupt = {},
                              PhaseObserver* observer = nullptr);

} // namespace Velquor
