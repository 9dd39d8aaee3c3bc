#pragma once
// Small helpers shared by the C++ benchmarks: meshes, a stopwatch and medians.

#include <Derivo/Utils/Report.hpp>

#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace VelquorBench
{

struct Mesh
{
    std::vector<Eigen::Vector3d> vertices;
    std::vector<std::vector<int>> faces;
};

// An n x n quad grid over [-1, 1]^2 on the saddle z = x*y, with uniform noise of +-1% of the edge
// length on every coordinate from a fixed-seed generator. The bench's Python side writes its own
// meshes as OBJ files; this one only has to be representative, not identical to them.
inline Mesh twisted_grid(const int n)
{
    Mesh mesh;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto uniform = [&state]() { // xorshift64*, in [-1, 1)
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const std::uint64_t bits = (state * 0x2545F4914F6CDD1Dull) >> 11;
        return 2.0 * static_cast<double>(bits) / 9007199254740992.0 - 1.0;
    };
    const double h = 2.0 / n;
    const double amplitude = 0.01 * h;
    for (int j = 0; j <= n; ++j)
    {
        for (int i = 0; i <= n; ++i)
        {
            const double x = -1.0 + h * i, y = -1.0 + h * j;
            mesh.vertices.emplace_back(x + amplitude * uniform(), y + amplitude * uniform(),
                                       x * y + amplitude * uniform());
        }
    }
    for (int j = 0; j < n; ++j)
    {
        for (int i = 0; i < n; ++i)
        {
            const int v = j * (n + 1) + i;
            mesh.faces.push_back({v, v + 1, v + n + 2, v + n + 1});
        }
    }
    return mesh;
}

// Vertices ("v x y z") and faces ("f a b c ...", 1-based, texture/normal references ignored).
inline Mesh read_obj(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        report_error("Cannot open mesh file " << path);
    Mesh mesh;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "v")
        {
            Eigen::Vector3d p;
            fields >> p.x() >> p.y() >> p.z();
            mesh.vertices.push_back(p);
        }
        else if (tag == "f")
        {
            std::vector<int> face;
            std::string corner;
            while (fields >> corner)
                face.push_back(std::stoi(corner.substr(0, corner.find('/'))) - 1);
            mesh.faces.push_back(face);
        }
    }
    assert_greater(mesh.vertices.size(), std::size_t(0));
    return mesh;
}

using Clock = std::chrono::steady_clock;

inline double seconds_since(const Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    assert_greater(values.size(), std::size_t(0));
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}

} // namespace VelquorBench
