/*
 * Finds the mesh vertices with a cycle of four neighbours and penalises the squared alternating
 * sum of the four angles around each. conical_nodes picks the vertices, and the term built from
 * them sums over them in list order. alternating_sum is the shared core: conical_defect, value and
 * add_derivatives all take their residual from it, and it gets each angle with its gradient from
 * angle. locate must run before add_derivatives, which finds its Hessian slots by node index.
 */
#include "ConicalTerm.hpp"

#include "robust/mesh/VertexFans.hpp"
#include "robust/mesh/VertexPositions.hpp"

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <cstddef>

namespace Velquor
{

namespace
{

// The angle at the vertex between the edges e1 and e2 to two neighbours, and its gradient with
// respect to e1 and e2: -(n x e1) / |e1|^2 and (n x e2) / |e2|^2 with n the unit normal of the
// two edges. At a degenerate angle (0 or pi, or an edge of zero length) the gradient is left 0.
double angle(const Eigen::Vector3d& e1, const Eigen::Vector3d& e2, Eigen::Vector3d* d1, Eigen::Vector3d* d2)
{
    const Eigen::Vector3d c = e1.cross(e2);
    const double s = c.norm();
    // atan2 needs no normalised edges and stays accurate near 0 and pi, where acos loses digits.
    // The result lies in [0, pi]; an edge of zero length gives atan2(0, 0) = 0.
    const double w = std::atan2(s, e1.dot(e2));
    if (d1)
    {
        d1->setZero();
        d2->setZero();
        if (s > 0.0)
        {
            const Eigen::Vector3d n = c / s;
            *d1 = -n.cross(e1) / e1.squaredNorm();
            *d2 = n.cross(e2) / e2.squaredNorm();
        }
    }
    return w;
}

// r = w0 - w1 + w2 - w3 and, when asked, dr with respect to the node's 5 vertices.
double alternating_sum(const ConicalNode& node, const Eigen::VectorXd& x, Eigen::Matrix<double, 15, 1>* dr)
{
    const Eigen::Vector3d v = vertex_at(x, node.vertices[0]);
    if (dr)
        dr->setZero();
    double r = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        // b wraps round, so i = 3 pairs neighbours 4 and 1. Angles of 100, 80, 70 and 90 degrees
        // cancel to 0, while 100, 80, 100 and 80 leave 40.
        const int a = 1 + i, b = 1 + (i + 1) % 4;
        const double sign = i % 2 == 0 ? 1.0 : -1.0;
        Eigen::Vector3d d1, d2;
        const double w = angle(vertex_at(x, node.vertices[static_cast<std::size_t>(a)]) - v,
                               vertex_at(x, node.vertices[static_cast<std::size_t>(b)]) - v, dr ? &d1 : nullptr,
                               dr ? &d2 : nullptr);
        r += sign * w;
        if (dr)
        {
            dr->segment<3>(3 * a) += sign * d1;
            dr->segment<3>(3 * b) += sign * d2;
            // Both edges start at the centre, so moving it by d changes each edge by -d. The
            // neighbours accumulate too, as each one borders two angles.
            dr->segment<3>(0) -= sign * (d1 + d2);
        }
    }
    return r;
}

} // namespace

std::vector<ConicalNode> conical_nodes(const FlatFaces& faces, const int n_vertices, const std::vector<int>& fixed)
{
    std::vector<bool> held(static_cast<std::size_t>(n_vertices), false);
    for (const int v : fixed)
        held[static_cast<std::size_t>(v)] = true;
    const std::vector<std::vector<int>> cycles = neighbour_cycles(faces, n_vertices);
    std::vector<ConicalNode> nodes;
    for (int v = 0; v < n_vertices; ++v)
    {
        const std::vector<int>& cycle = cycles[static_cast<std::size_t>(v)];
        if (cycle.size() != 4)
            continue;
        ConicalNode node;
        // The cycle's order must be kept, since the signs alternate around it.
        node.vertices = {v, cycle[0], cycle[1], cycle[2], cycle[3]};
        bool changeable = false;
        for (const int u : node.vertices)
            changeable = changeable || !held[static_cast<std::size_t>(u)];
        if (changeable)
            nodes.push_back(node);
    }
    nodes.shrink_to_fit();
    return nodes;
}

double conical_defect(const ConicalNode& node, const Eigen::VectorXd& x)
{
    return std::abs(alternating_sum(node, x, nullptr));
}

ConicalTerm::ConicalTerm(std::vector<ConicalNode> conical_nodes) : nodes_(std::move(conical_nodes))
{
    // Without nodes the scale is 0, which avoids a division by zero.
    scale = nodes_.empty() ? 0.0 : 1.0 / static_cast<double>(nodes_.size());
}

void ConicalTerm::couple(Derivo::LowerPattern<3>& lower) const
{
    for (const ConicalNode& node : nodes_)
        lower.couple(node.vertices);
}

void ConicalTerm::locate(const Derivo::LowerPattern<3>& lower)
{
    // Blocks are added in node order, so block e belongs to nodes_[e]. Clearing first lets a
    // repeated call start over instead of appending.
    places.clear();
    places.reserve(nodes_.size());
    for (const ConicalNode& node : nodes_)
        places.add(lower, node.vertices);
}

double ConicalTerm::value(const Eigen::VectorXd& x, double) const
{
    double sum = 0.0;
    for (const ConicalNode& node : nodes_)
    {
        const double r = alternating_sum(node, x, nullptr);
        // Keep this expression and order the same as in add_derivatives, so that both report the
        // same energy at one x.
        sum += scale * r * r;
    }
    return sum;
}

double ConicalTerm::add_derivatives(const Eigen::VectorXd& x, double, const std::vector<int>& reduced_of,
                                    double* gradient, double* hessian) const
{
    double sum = 0.0;
    Eigen::Matrix<double, 15, 1> dr;
    for (std::size_t e = 0; e < nodes_.size(); ++e)
    {
        const ConicalNode& node = nodes_[e];
        const double r = alternating_sum(node, x, &dr);
        assert_finite(dr);
        sum += scale * r * r;
        for (int p = 0; p < 15; ++p)
        {
            // p / 3 picks the vertex and p % 3 the axis: p = 7 is the y coordinate of the node's
            // vertex 2. A negative reduced index means the coordinate has no gradient entry.
            const int reduced = reduced_of[static_cast<std::size_t>(3 * node.vertices[static_cast<std::size_t>(p / 3)] + p % 3)];
            if (reduced >= 0)
                gradient[reduced] += 2.0 * scale * r * dr[p];
        }
        std::array<int, 5> first;
        for (std::size_t a = 0; a < 5; ++a)
            first[a] = reduced_of[static_cast<std::size_t>(3 * node.vertices[a])];
        // Leaving out the part with r times the second derivative keeps each node's block positive
        // semi-definite, of rank one at most.
        places.for_each_entry(e, first, [&](const int slot, const int p, const int q) {
            hessian[slot] += 2.0 * scale * dr[p] * dr[q];
        });
    }
    return sum;
}

} // namespace Velquor
