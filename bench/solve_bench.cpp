// The substitutions of the Newton systems' factor alone: one system of a mesh (the robust
// objective near the input, as in the first steps), factored once per precision and thread
// count, then solved again and again.
//
//   solve_bench MESH.obj [repeats] [relative shift] [double|float]   (defaults 20, 1e-4, both)
//
// Prints per precision and thread count the fastest and the median time of one solve (a forward
// and a backward substitution), and the share of L's entries in supernodes the plain loops
// substitute; the fastest is what the work costs, the median what the machine's load adds.

#include "robust_start.hpp"

#include <robust/mesh/RobustMesh.hpp>
#include <robust/solver/RobustObjective.hpp>
#include <robust/terms/CornerGuard.hpp>
#include <robust/terms/FairnessStencils.hpp>
#include <robust/terms/FairnessTerms.hpp>
#include <sparse/SupernodalCholesky.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace VelquorBench;

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: solve_bench MESH.obj [repeats] [relative shift] [double|float]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const double relative_shift = argc > 3 ? std::atof(argv[3]) : 1e-4;
    const std::string only = argc > 4 ? argv[4] : "";
    const RobustStart start(read_obj(argv[1]));
    const Velquor::RobustMesh& mesh = start.mesh;
    Velquor::FairnessTerms fairness(start.stencils, 10.0, start.normaliser);
    Velquor::CornerGuard guard(start.faces, mesh.targets, 15.0);
    Velquor::RobustObjective objective(mesh, {}, Derivo::ThreadChoice(1), 0.8, {&fairness, &guard});
    objective.weight = 1e-3;
    Velquor::NewtonSystem system = objective.make_system();
    objective.evaluate(start.x, system);
    const Eigen::Index size = system.gradient.size();
    const double shift = relative_shift * system.diagonal_sum() / static_cast<double>(size);

    Velquor::SupernodalCholesky cholesky;
    cholesky.analyzePattern(system.hessian);
    std::printf("%s: %lld unknowns; %d repeats, relative shift %g\n", argv[1], static_cast<long long>(size), repeats,
                relative_shift);
    std::printf("precision  threads   solve fastest / median (ms)   residual   hash of the solution\n");
    const Eigen::VectorXd b = -system.gradient;
    const std::pair<Velquor::FactorPrecision, const char*> precisions[] = {{Velquor::FactorPrecision::full, "double"},
                                                                           {Velquor::FactorPrecision::single, "float"}};
    for (const auto& [precision, name] : precisions)
        for (int threads = 1; threads <= 2; ++threads)
        {
            if (!only.empty() && only != name)
                continue;
            cholesky.set_threads(threads);
            cholesky.factorize(system.hessian.valuePtr(), system.hessian.nonZeros(), shift, precision);
            if (cholesky.info() != Eigen::Success)
            {
                std::printf("%9s  %7d   factorisation failed\n", name, threads);
                continue;
            }
            std::vector<double> times;
            Eigen::VectorXd y;
            for (int r = 0; r < repeats; ++r)
            {
                const auto start = Clock::now();
                y = cholesky.solve(b);
                times.push_back(seconds_since(start));
            }
            Eigen::VectorXd residual = b - shift * y;
            residual.noalias() -= system.hessian.selfadjointView<Eigen::Lower>() * y;
            std::uint64_t hash = 14695981039346656037ull; // FNV-1a of the solution's bytes
            const auto* bytes = reinterpret_cast<const unsigned char*>(y.data());
            for (std::size_t i = 0; i < sizeof(double) * static_cast<std::size_t>(y.size()); ++i)
                hash = (hash ^ bytes[i]) * 1099511628211ull;
            std::printf("%9s  %7d   %10.3f / %-10.3f        %.2e   %016llx\n", name, threads,
                        1e3 * *std::min_element(times.begin(), times.end()), 1e3 * median(times),
                        residual.norm() / b.norm(), static_cast<unsigned long long>(hash));
        }
    return 0;
}
