#pragma once
// Boundary vertices that slide along a boundary instead of being fixed or free.
//
// The boundary edges of the input (edges of one face) form closed polylines. A boundary vertex
// whose polyline turns by less than the corner angle there slides: a stiff term holds it on the
// line through its anchor (its closest point on its guide polyline) along the guide's direction,
// and between rounds, and at the end, it is put back exactly onto the guide and the anchor and
// direction are found afresh. The guide is the vertex's own input polyline, or, when guides are
// given (the boundary of a reference surface), the guide nearest its input position. Corners, and
// vertices where the input boundary is not one polyline, stay fixed. Within a round the term is a
// fixed quadratic, so every line search sees one objective.
//
// Per sliding vertex, with P = I - t t^T and s = stiffness / (n h^2):
//   E = s |P (x - q)|^2,   dE/dx = 2 s P (x - q),   d2E/dx2 = 2 s P.

#include "robust/terms/AddedTerm.hpp"
#include "robust/mesh/BoundaryPolylines.hpp"
#include "robust/mesh/FlatFaces.hpp"

#include <Eigen/Core>

#include <array>
#include <vector>

namespace Velquor
{

class SlidingBoundary final : public AddedTerm
{
public:
    // targets: the scaled input positions; fixed: vertices that must not move (they do not slide);
    // normaliser: n h^2, as the closeness; guides: polylines to slide along instead of the input
    // boundary (null: the input boundary), which must not be empty when a vertex slides.
    SlidingBoundary(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& targets,
                    const std::vector<int>& fixed, double corner_angle, double normaliser,
                    const std::vector<Polyline>* guides = nullptr);

    // The boundary corners and the vertices where the boundary is not one polyline: to be fixed.
    const std::vector<int>& corners() const { return corner_vertices; }
    int sliding_count() const { return static_cast<int>(sliding.size()); }

    // Puts every sliding vertex of x onto its polyline and takes anchors and directions there.
    void project(Eigen::VectorXd& x);
    // Largest distance of a sliding vertex of x from its guide (units of x).
    double largest_distance(const Eigen::VectorXd& x) const;

    void couple(Derivo::LowerPattern<3>& lower) const override;
    void locate(const Derivo::LowerPattern<3>& lower) override;
    double value(const Eigen::VectorXd& x, double w) const override;
    double add_derivatives(const Eigen::VectorXd& x, double w, const std::vector<int>& reduced_of,
                           double* gradient, double* hessian) const override;

private:
    struct Slider
    {
        int vertex = 0;
        int loop = 0; // index into guides
        Eigen::Vector3d anchor = Eigen::Vector3d::Zero();
        Eigen::Vector3d direction = Eigen::Vector3d::UnitX(); // unit
        std::array<int, 9> positions{};
    };
    std::vector<Polyline> guides;
    std::vector<Slider> sliding;
    std::vector<int> corner_vertices;
    double scale = 1.0;

    PolylineFoot foot(const Slider& s, const Eigen::Vector3d& p) const
    {
        return closest_on_polyline(guides[static_cast<std::size_t>(s.loop)], p);
    }
};

} // namespace Velquor
