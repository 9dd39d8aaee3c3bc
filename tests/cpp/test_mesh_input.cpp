/*
 * Checks how mesh input is turned into solver data: face lists into four-corner windows, fixed
 * vertices into a reduced coordinate basis, and vertex positions into a diameter and a scale. The
 * expected values are small enough to work out by hand. Rejected input is compared by message text
 * through thrown_message, while a CaptureCout collects what is printed.
 */
#include "capture.hpp"

#include "module/shared/MeshInput.hpp"

#include <doctest/doctest.h>

#include <cmath>

using Velquor::Window;

TEST_CASE("windows: one per corner of every face with four or more corners")
{
    // The quad gives 4 windows, the triangle none and the pentagon 5, so 9 in all. They come face
    // by face, one per starting corner, with indices wrapping round the face; the comparison
    // depends on that order.
    const auto windows = Velquor::make_windows({{0, 1, 2, 3}, {0, 1, 2}, {0, 1, 2, 3, 4}}, 5);
    const std::vector<Window> expected = {
        Window(0, 1, 2, 3), Window(1, 2, 3, 0), Window(2, 3, 0, 1), Window(3, 0, 1, 2), Window(0, 1, 2, 3),
        Window(1, 2, 3, 4), Window(2, 3, 4, 0), Window(3, 4, 0, 1), Window(4, 0, 1, 2),
    };
    CHECK(windows == expected);
    CHECK(Velquor::make_windows({{0, 1, 2}, {2, 1, 3}}, 4).empty());
}

TEST_CASE("windows: faces with fewer than three corners and corners out of range are rejected")
{
    CaptureCout out;
    CHECK(thrown_message([] { Velquor::make_windows({{0, 1, 2}, {0, 1}}, 3); }) ==
          "[ERROR] Assertion failed: 2 >= 3");
    // Four vertices make 3 the last valid index, and the message numbers faces from 0.
    CHECK(thrown_message([] { Velquor::make_windows({{0, 1, 2, 3}, {0, 1, 7}}, 4); }) ==
          "[ERROR] Face 1 has corner index 7, outside the vertex range 0..3.");
    CHECK(thrown_message([] { Velquor::make_windows({{0, -1, 2}}, 4); }) ==
          "[ERROR] Face 0 has corner index -1, outside the vertex range 0..3.");
}

TEST_CASE("reduced basis: one column per free coordinate, in vertex order")
{
    const Eigen::SparseMatrix<double> identity = Velquor::make_reduced_basis(4, {});
    CHECK(Eigen::MatrixXd(identity) == Eigen::MatrixXd::Identity(12, 12));

    // A vertex listed twice is fixed once.
    for (const std::vector<int>& fixed : {std::vector<int>{2}, std::vector<int>{2, 2}})
    {
        // Vertex 2 owns rows 6 to 8. Without them 12 - 3 = 9 columns remain, and column 6 moves on
        // to row 9.
        const Eigen::SparseMatrix<double> B = Velquor::make_reduced_basis(4, fixed);
        CHECK(B.rows() == 12);
        CHECK(B.cols() == 9);
        CHECK(B.nonZeros() == 9);
        const int rows[] = {0, 1, 2, 3, 4, 5, 9, 10, 11};
        for (int j = 0; j < 9; ++j)
            CHECK(B.coeff(rows[j], j) == 1.0);
    }
    CHECK(Velquor::make_reduced_basis(2, {0, 1}).cols() == 0);

    CaptureCout out;
    CHECK(thrown_message([] { Velquor::make_reduced_basis(4, {1, 4}); }) ==
          "[ERROR] Fixed vertex index 4 is outside the vertex range 0..3.");
    CHECK(thrown_message([] { Velquor::make_reduced_basis(4, {-1}); }) ==
          "[ERROR] Fixed vertex index -1 is outside the vertex range 0..3.");
}

TEST_CASE("bounding-box diameter and scale")
{
    using V = Eigen::Vector3d;
    CHECK(Velquor::compute_bounding_box_diameter({V(0, 0, 0), V(2, 2, 2), V(1, 0.5, 2)}) ==
          doctest::Approx(std::sqrt(12.0)));
    CHECK(Velquor::compute_scale({V(0, 0, 0), V(2, 2, 2)}) == doctest::Approx(0.5));

    // Extents whose squares over- or underflow are measured without losing the mesh.
    for (const double size : {1e200, 1e-200, 1e307})
    {
        // The extents are 2, 1 and 2 times size, so the diameter is sqrt(4 + 1 + 4) = 3 times
        // size. Squaring 1e200 directly would give infinity, and squaring 1e-200 would give 0.
        const double d = Velquor::compute_bounding_box_diameter({V(-size, 0, 0), V(size, size, 2 * size)});
        CHECK(d / size == doctest::Approx(3.0));
    }

    CaptureCout out;
    // An empty mesh gets a warning and scale 1, whereas coinciding vertices throw.
    CHECK(Velquor::compute_scale({}) == 1.0);
    CHECK(out.text().find("[WARNING] Tried to compute the bounding box of an empty mesh!") != std::string::npos);
    CHECK(thrown_message([] { Velquor::compute_scale({V(1, 2, 3), V(1, 2, 3)}); }) ==
          "[ERROR] All 2 vertices of the mesh coincide: a mesh without extent cannot be planarized.");
    CHECK(thrown_message([] { Velquor::compute_scale({V(1, 2, 3)}); }).find("All 1 vertices") != std::string::npos);
    CHECK(thrown_message([] { Velquor::check_vertices_finite({V(0, 0, 0), V(0, NAN, 1)}); }) ==
          "[ERROR] Vertex 1 has a coordinate that is not finite: (0, nan, 1).");
}
