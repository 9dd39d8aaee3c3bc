// One planarization end to end without Python, so that memory checkers (make memcheck) see only
// our own code: a cells x cells quad grid on the saddle z = x * y, its four corners fixed, through
// Velquor::velquor_faces; then one call on the same mesh that fails in its second round.
//
//   planarize_driver [cells] [rounds] [iterations]      defaults: 8 3 20

#include "module/VelquorFaces.hpp"

#include "../quad_grid.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

int argument(int argc, char** argv, int index, int fallback)
{
    return argc > index ? std::stoi(argv[index]) : fallback;
}

// Distance between the two diagonal lines of a quad over their mean length: 0 when it is planar.
double diagonal_distance(const std::vector<Eigen::Vector3d>& P, const std::vector<int>& quad)
{
    const Eigen::Vector3d u = P[quad[2]] - P[quad[0]], v = P[quad[3]] - P[quad[1]];
    const Eigen::Vector3d normal = u.cross(v);
    const double distance = std::abs((P[quad[1]] - P[quad[0]]).dot(normal)) / normal.norm();
    return distance / (0.5 * (u.norm() + v.norm()));
}

double mean_face_error(const std::vector<Eigen::Vector3d>& P, const std::vector<std::vector<int>>& faces)
{
    double sum = 0.0;
    for (const std::vector<int>& face : faces)
        sum += diagonal_distance(P, face);
    return sum / static_cast<double>(faces.size());
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        const int cells = argument(argc, argv, 1, 8);
        Velquor::VelquorSettings settings;
        settings.optimization_rounds = argument(argc, argv, 2, 3);
        settings.max_iterations = argument(argc, argv, 3, 20);

        const int side = cells + 1;
        const QuadGrid grid =
            quad_grid(side, [](const double x, const double y) { return Eigen::Vector3d(x, y, x * y); });
        const std::vector<Eigen::Vector3d>& vertices = grid.vertices;
        const std::vector<std::vector<int>>& faces = grid.faces;
        const std::vector<int> fixed = {0, cells, side * cells, side * side - 1};

        const std::vector<Eigen::Vector3d> result = Velquor::velquor_faces(vertices, faces, fixed, settings);
        std::cout << vertices.size() << " vertices, " << faces.size() << " quads; mean face error "
                  << mean_face_error(vertices, faces) << " before, " << mean_face_error(result, faces) << " after"
                  << std::endl;

        // The failure path must release everything too: a first closeness weight of 0 makes the
        // weight of the second round NaN, which the first evaluation of that round rejects.
        settings.closeness_weight = 0.0;
        settings.optimization_rounds = std::max(settings.optimization_rounds, 2);
        settings.max_iterations = std::max(settings.max_iterations, 1);
        try
        {
            Velquor::velquor_faces(vertices, faces, fixed, settings);
            std::cerr << "planarize_driver: a NaN closeness weight was not rejected" << std::endl;
            return EXIT_FAILURE;
        }
        catch (const std::runtime_error&)
        {
            std::cout << "the call with a NaN closeness weight failed as it should" << std::endl;
        }
        return EXIT_SUCCESS;
    }
    catch (const std::exception& error)
    {
        std::cerr << "planarize_driver: " << error.what() << std::endl;
        return EXIT_FAILURE;
    }
}
