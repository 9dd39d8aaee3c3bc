#pragma once
// The conical condition at interior vertices of five faces or more, where the angle criterion of
// ConicalTerm is not defined: the unit normals n_f of the faces around the vertex should lie on
// one circle of the unit sphere, a . n_f = c for one unit axis a.
//
// The axis is not a variable: at every evaluation it is the eigenvector a of the normals'
// covariance nearest their mean (the plane of a circle about the surface normal, not a great
// circle through it), so no unknowns are added. Per fan of k faces, with s the spread of its
// input normals (their RMS distance from their mean, at least min_fan_spread) and w = 1 / n_fans:
//   rho_f = a . (n_f - mean n) / s,   E = w sum_f rho_f^2 = w lambda_a / s^2,
// lambda_a the eigenvalue of a. Its derivative is that of the residuals with a held fixed (the
// eigenvector is stationary), so the gradient is 2 w sum_f rho_f J_f with J_f the residual's
// derivative at fixed a, and the Gauss-Newton Hessian 2 w sum_f J_f J_f^T. The normals are the
// faces' unit Newell normals, so a fan sees every corner of its faces. Fans share vertices, so
// they are added one after another, always in the same order, on any thread count.

#include "robust/mesh/FlatFaces.hpp"
#include "robust/terms/AddedTerm.hpp"

#include <Eigen/Core>

#include <vector>

namespace Velquor
{

// Most distinct vertices and faces of a fan the term holds; a larger fan is left out.
constexpr int max_fan_vertices = 16;
constexpr int max_fan_faces = 12;

// Normal spread below which a fan's residuals are not scaled up further (a flat input fan).
constexpr double min_fan_spread = 1e-3;

// An interior vertex in five faces or more: the distinct vertices of its faces (the vertex first)
// and every face's corners as indices into them, in the face's cyclic order.
struct ConicalFan
{
    std::vector<int> vertices;
    std::vector<std::vector<int>> faces;
    double spread = 1.0; // of the input normals, at least min_fan_spread
};

// The fans of a mesh, from the scaled input positions; a fan whose vertices are all fixed cannot
// change and is left out, as is one larger than max_fan_vertices or max_fan_faces.
std::vector<ConicalFan> conical_fans(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& targets,
                                     const std::vector<int>& fixed);

class ConicalFanTerm final : public AddedTerm
{
public:
    explicit ConicalFanTerm(std::vector<ConicalFan> conical_fans);

    void couple(Derivo::LowerPattern<3>& lower) const override;
    void locate(const Derivo::LowerPattern<3>& lower) override;
    double value(const Eigen::VectorXd& x, double w) const override;
    double add_derivatives(const Eigen::VectorXd& x, double w, const std::vector<int>& reduced_of, double* gradient,
                           double* hessian) const override;

    const std::vector<ConicalFan>& fans() const { return fans_; }

private:
    std::vector<ConicalFan> fans_;
    double scale = 1.0;                       // 1 / number of fans
    std::vector<std::vector<int>> positions;  // per fan, row-major over its 3V x 3V block, -1: not stored
};

} // namespace Velquor
