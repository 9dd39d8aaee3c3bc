#pragma once
// The corner guard: no corner of a face may open towards 180 degrees (a triangle with a vertex on
// its side) or close towards 0 (a sliver), both of which are perfectly planar and both of which a
// fabricator rejects. Built like the edge floor: every corner keeps to a band of angles around
// its input angle (measured in the face's plane), [min(band, input), max(180 - band, input)], and a barrier that is exactly zero
// inside the band grows without bound towards 0 and 180 degrees. For a face of n corners the
// upper end is at least 180 - 180 / n: the corners of a large polygon average 180 - 360 / n (165
// degrees for 24 corners), and such a polygon becomes planar by opening them a little. The
// barrier starts guard_margin inside the band (at the input angle where that is nearer the
// limit), so that the little a corner gives way under the barrier does not take it over. A corner
// already beyond the band in the input may go on halfway to 0 or 180 degrees.
//
// Per corner with sides e1 = p - v, e2 = q - v and c = cos(angle) = e1 . e2 / (|e1| |e2|), with
// t_hi = 1 + cos(upper limit) and t_lo = 1 - cos(lower limit):
//   E = (1 / n_corners) * (max(0, t_hi / (1 + c) - 1)^2 + max(0, t_lo / (1 - c) - 1)^2),
// with the Gauss-Newton Hessian 2 / n_corners * g'(c)^2 dc dc^T (g the active bracket), positive
// semi-definite of rank one. Corners are evaluated one after another, in face order, so the sums
// are the same on any number of threads.

#include "robust/terms/AddedTerm.hpp"
#include "robust/terms/BlockPlaces.hpp"
#include "robust/mesh/FlatFaces.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace Velquor
{

// Degrees inside the band at which the barrier starts.
constexpr double guard_margin = 1.0;

class CornerGuard final : public AddedTerm
{
public:
    // targets: the scaled input positions; band: degrees, 0 < band < 90.
    CornerGuard(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& targets, double band);

    void couple(Derivo::LowerPattern<3>& lower) const override;
    void locate(const Derivo::LowerPattern<3>& lower) override;
    // One value per corner, in face order.
    std::int64_t value_elements() const override { return static_cast<std::int64_t>(corners.size()); }
    void element_values(const Eigen::VectorXd& x, double w, std::int64_t first, std::int64_t last,
                        double* values) const override;
    double add_derivatives(const Eigen::VectorXd& x, double w, const std::vector<int>& reduced_of,
                           double* gradient, double* hessian) const override;

    // How many corners of x lie outside their band, or have lost a side.
    int corners_outside(const Eigen::VectorXd& x) const;

private:
    struct Corner
    {
        std::array<int, 3> vertices{}; // previous, the corner itself, next
        double open_limit = 0.0;       // t_hi = 1 + cos(upper limit), 0 when the input is at 180
        double close_limit = 0.0;      // t_lo = 1 - cos(lower limit), 0 when the input is at 0
        double lowest = 0.0, highest = 180.0; // the band itself, degrees
        // A corner with (e1 . e2)^2 < inside |e1|^2 |e2|^2 is inside the band for certain, its
        // cosine short of both limits by far more than rounding: a test without a root or a
        // division, where most corners are (0 where the band is too narrow for it).
        double inside = 0.0;
    };
    // Whether the corner with sides e1, e2 is inside its band for certain.
    static bool surely_inside(const Corner& corner, const Eigen::Vector3d& e1, const Eigen::Vector3d& e2);
    std::vector<Corner> corners;
    BlockPlaces<3> places; // of each corner's Hessian block
    double n_corners = 1.0;

    // The barrier's value at cosine c, and its derivative dE/dc; zero inside the band.
    std::array<double, 2> barrier(const Corner& corner, double c) const;
};

} // namespace Velquor
