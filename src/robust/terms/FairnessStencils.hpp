#pragma once
// Fairness of the panel layout: the second differences along the mesh polylines should stay as
// they were in the input.
//
// A stencil is a weighted sum of vertex positions: a + c - 2 v for the polyline a - v - c through
// a vertex (the two polylines through every interior vertex of valence 4, the boundary polyline
// through a boundary vertex), and the uniform Laplacian mean(neighbours) - v at any other
// interior vertex. The energy holds each stencil at its input value, so it keeps the spacing
// even and the polylines smooth without pulling the surface flat; it acts on the change of the
// layout only, like the closeness acts on the change of the positions. FairnessTerms.hpp evaluates
// it in closed form.

#include "robust/mesh/FlatFaces.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace Velquor
{

// N vertices with their coefficients, and the stencil's value at the input (scaled units).
template <int N>
struct FairnessStencil
{
    std::array<int, N> vertices{};
    std::array<double, N> coefficients{};
    Eigen::Vector3d rest = Eigen::Vector3d::Zero();
};

// Largest vertex valence whose Laplacian gets a stencil; a vertex with more neighbours is left
// to its neighbours' stencils.
constexpr int max_laplacian_valence = 8;

// Stencils by size: polylines (3 vertices) and Laplacians of interior vertices of valence 3 and
// 5 .. max_laplacian_valence (index valence - 3 of `laplacians`, size valence + 1).
struct FairnessStencils
{
    std::vector<FairnessStencil<3>> polylines;
    std::vector<FairnessStencil<4>> laplacians3;
    std::vector<FairnessStencil<6>> laplacians5;
    std::vector<FairnessStencil<7>> laplacians6;
    std::vector<FairnessStencil<8>> laplacians7;
    std::vector<FairnessStencil<9>> laplacians8;
};

// The stencils of a mesh; `targets` are the scaled input positions.
FairnessStencils make_fairness_stencils(const FlatFaces& faces, const std::vector<Eigen::Vector3d>& targets);

// Holds every stencil at its value at the positions x (3 per vertex) from now on.
void hold_stencils_at(FairnessStencils& stencils, const Eigen::VectorXd& x);

} // namespace Velquor
