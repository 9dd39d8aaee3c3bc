#pragma once
// The numeric limits of the robust planarization: bounded rounds and iterations, a weight schedule
// that neither overflows nor underflows, weights whose products with the energies stay
// representable, and faces large enough to be measured.

#include "robust/options/RobustOptions.hpp"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace Velquor
{

// Largest rounds and max_iterations: far beyond any useful run, and small enough that the report
// (one record per round) and the run itself stay bounded for a small mesh.
constexpr int max_rounds = 1000;
constexpr int max_iterations_limit = 100000;

// Bounds of w / (n h^2), the coefficient of the squared vertex moves in the closeness energy
// (n vertices, h the mean input edge in scaled units). Inside them the energy, its derivatives
// and their products in the line search stay normal doubles for any move up to 1e10 diagonals.
constexpr double min_closeness_coefficient = 1e-280;
constexpr double max_closeness_coefficient = 1e280;

// Refuses a first_weight or last_weight whose closeness coefficient (weight / normaliser, the
// normaliser being n h^2) leaves the bounds above; the message names the option and the range of
// weights that this mesh allows (std::invalid_argument, see InputError.hpp).
void check_weights_representable(const RobustOptions& options, double normaliser);

// Below this fraction of the mesh's bounding-box diagonal a face is smaller than the rounding of
// its coordinates, and the planarity energy's derivatives (which divide by the sixth power of its
// diagonals and more) leave the range of doubles.
constexpr double min_relative_diagonal = 1e-14;

// Refuses a planarity element of face `face` whose mean input diagonal (scaled units, in which the
// mesh diagonal is sqrt(3)) is below min_relative_diagonal of the mesh; the message names the face
// and gives its size in input units (scale: scaled over input units); std::invalid_argument.
void check_patch_measurable(std::size_t face, double mean_diagonal, double scale);

} // namespace Velquor
