#include "capture.hpp"

#include "module/VelquorFaces.hpp"

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace
{

// A skew quad whose first Newton step, with a weak closeness weight, throws vertex 0 several times
// the quad's size outwards.
std::vector<Eigen::Vector3d> skew_quad(double size)
{
    return {Eigen::Vector3d(0, 0, 0) * size, Eigen::Vector3d(0, 1, 0) * size, Eigen::Vector3d(3, 0, 0) * size,
            Eigen::Vector3d(0, 0, 2) * size};
}

Velquor::VelquorSettings one_long_step()
{
    Velquor::VelquorSettings s;
    s.optimization_rounds = 1;
    s.max_iterations = 1;
    s.closeness_weight = 0.01;
    s.verbose = false;
    return s;
}

} // namespace

TEST_CASE("velquor_faces: a result beyond the largest double is refused, not returned as infinity")
{
    const std::vector<std::vector<int>> quad = {{0, 1, 2, 3}};

    // The optimisation is scale-free: at 1e300 the result is the unit mesh's, scaled.
    const std::vector<Eigen::Vector3d> unit = Velquor::velquor_faces(skew_quad(1.0), quad, {}, one_long_step());
    const std::vector<Eigen::Vector3d> large = Velquor::velquor_faces(skew_quad(1e300), quad, {}, one_long_step());
    REQUIRE(large.size() == 4);
    for (int v = 0; v < 4; ++v)
        CHECK((large[v] / 1e300 - unit[v]).norm() < 1e-12);
    CHECK(unit[0].x() > 10.0); // from 0, in a quad 3 wide

    // At 1e307 the same move lands beyond the largest double.
    CaptureCout out;
    const std::string message =
        thrown_message([&] { Velquor::velquor_faces(skew_quad(1e307), quad, {}, one_long_step()); });
    CHECK(message.rfind("[ERROR] The planarized position of vertex 0 is too large for a double: (inf, ", 0) == 0);
    CHECK(message.find("). Scale the mesh down before planarizing it.") != std::string::npos);
}
