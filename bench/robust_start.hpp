#pragma once
// What the C++ benchmarks of the robust objective start from: a mesh prepared for the robust
// method, its fairness stencils, and a point near the input, as in the first steps (every element
// active, no edge at its floor).

#include "bench_support.hpp"

#include <robust/mesh/RobustMesh.hpp>
#include <robust/terms/FairnessStencils.hpp>

#include <cmath>

namespace VelquorBench
{

struct RobustStart
{
    Velquor::FlatFaces faces;
    Velquor::RobustMesh mesh;
    Velquor::FairnessStencils stencils;
    double normaliser; // of the fairness terms: vertices times the squared mean edge length
    Eigen::VectorXd x;

    explicit RobustStart(const Mesh& input)
        : faces(input.faces), mesh(Velquor::prepare_robust_mesh(input.vertices, faces)),
          stencils(Velquor::make_fairness_stencils(faces, mesh.targets)),
          normaliser(static_cast<double>(mesh.targets.size()) * mesh.mean_edge_length * mesh.mean_edge_length),
          x(3 * static_cast<Eigen::Index>(mesh.targets.size()))
    {
        for (Eigen::Index v = 0; v < static_cast<Eigen::Index>(mesh.targets.size()); ++v)
            x.segment<3>(3 * v) = mesh.targets[static_cast<std::size_t>(v)] +
                                  1e-3 * mesh.mean_edge_length *
                                      Eigen::Vector3d(std::sin(1.3 * v), std::cos(0.7 * v), std::sin(0.3 * v));
    }
};

} // namespace VelquorBench
