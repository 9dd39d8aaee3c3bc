#pragma once
// The conical condition as a term of the robust objective: at every interior vertex of valence
// four the face planes around it should touch one cone of revolution.
//
// For planar faces this is the angle criterion w0 - w1 + w2 - w3 = 0 on the face angles at the
// vertex in cyclic order (wi between neighbours i and i + 1). Per node, with s = 1 / n_nodes
// and r = w0 - w1 + w2 - w3 (radians):
//   E = s r^2,   dE/dx = 2 s r dr/dx,   Gauss-Newton Hessian 2 s dr/dx dr/dx^T,
// which needs no variables besides the positions and couples a vertex with its four neighbours
// only. Like planarity it does not follow the closeness schedule: as the closeness weight falls,
// planarity and the cone condition are what is left. Nodes share vertices, so they are added one
// after another, always in the same order, on any thread count.

#include "robust/mesh/FlatFaces.hpp"
#include "robust/terms/AddedTerm.hpp"
#include "robust/terms/BlockPlaces.hpp"

#include <Eigen/Core>

#include <array>
#include <vector>

namespace Velquor
{

// An interior vertex of valence four and its neighbours in cyclic order.
struct ConicalNode
{
    std::array<int, 5> vertices{}; // the vertex, then its neighbours
};

// The nodes of a mesh: every interior vertex with four faces around it that close into one fan.
// A node whose vertex and neighbours are all in `fixed` cannot change and is left out.
std::vector<ConicalNode> conical_nodes(const FlatFaces& faces, int n_vertices, const std::vector<int>& fixed);

// |w0 - w1 + w2 - w3| of a node at the positions x (3 per vertex): its conical defect, radians.
double conical_defect(const ConicalNode& node, const Eigen::VectorXd& x);

class ConicalTerm final : public AddedTerm
{
public:
    explicit ConicalTerm(std::vector<ConicalNode> conical_nodes);

    void couple(Derivo::LowerPattern<3>& lower) const override;
    void locate(const Derivo::LowerPattern<3>& lower) override;
    double value(const Eigen::VectorXd& x, double w) const override;
    double add_derivatives(const Eigen::VectorXd& x, double w, const std::vector<int>& reduced_of, double* gradient,
                           double* hessian) const override;

    const std::vector<ConicalNode>& nodes() const { return nodes_; }

private:
    std::vector<ConicalNode> nodes_;
    double scale = 1.0;                            // 1 / number of nodes
    BlockPlaces<5> places;                         // of each node's Hessian block
};

} // namespace Velquor
