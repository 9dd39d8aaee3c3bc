// The robust objective alone, as a Newton step uses it: one evaluate() (value, gradient and the
// Hessian's values) and one eval() (the value a line search trial needs), per thread count asked
// for, with the default design terms (fairness and the corner guard).
//
//   objective_bench MESH.obj [repeats]      (default 200)
//
// Prints per thread count the fastest and the median time of one call of each: the fastest is
// what the work costs, the median what the machine's load adds. Whether the threads pay at a
// mesh's size is read off the fastest times; on a busy machine, also off the medians.

#include "bench_support.hpp"

#include <robust/mesh/RobustMesh.hpp>
#include <robust/solver/RobustObjective.hpp>
#include <robust/terms/CornerGuard.hpp>
#include <robust/terms/FairnessStencils.hpp>
#include <robust/terms/FairnessTerms.hpp>

#include <cstdio>
#include <cstdlib>

using namespace VelquorBench;

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: objective_bench MESH.obj [repeats]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const Mesh input = read_obj(argv[1]);
    const Velquor::FlatFaces faces(input.faces);
    const Velquor::RobustMesh mesh = Velquor::prepare_robust_mesh(input.vertices, faces);
    const auto n = static_cast<Eigen::Index>(mesh.targets.size());
    // A point near the input, as in the first steps: every element active, no edge at its floor.
    Eigen::VectorXd x(3 * n);
    for (Eigen::Index v = 0; v < n; ++v)
        x.segment<3>(3 * v) = mesh.targets[static_cast<std::size_t>(v)] +
                              1e-3 * mesh.mean_edge_length *
                                  Eigen::Vector3d(std::sin(1.3 * v), std::cos(0.7 * v), std::sin(0.3 * v));
    const Velquor::FairnessStencils stencils = Velquor::make_fairness_stencils(faces, mesh.targets);
    const double normaliser = static_cast<double>(n) * mesh.mean_edge_length * mesh.mean_edge_length;

    std::printf("%s: %lld vertices, %zu patches, %zu edges; %d repeats\n", argv[1], static_cast<long long>(n),
                mesh.patches.size(), mesh.edges.size(), repeats);
    std::printf("threads   evaluate fastest / median (ms)   eval fastest / median (ms)\n");
    for (int threads = 1; threads <= 3; ++threads)
    {
        Velquor::FairnessTerms fairness(stencils, 10.0, normaliser);
        Velquor::CornerGuard guard(faces, mesh.targets, 15.0);
        Velquor::RobustObjective objective(mesh, {}, Derivo::ThreadChoice(threads), 0.8, {&fairness, &guard});
        objective.weight = 1e-3;
        Velquor::NewtonSystem system = objective.make_system();
        std::vector<double> evaluate_times, eval_times;
        double value = 0.0;
        for (int r = 0; r < repeats; ++r)
        {
            auto start = Clock::now();
            objective.evaluate(x, system);
            evaluate_times.push_back(seconds_since(start));
            start = Clock::now();
            value = objective.eval(x);
            eval_times.push_back(seconds_since(start));
        }
        std::printf("%7d   %10.3f / %-10.3f            %8.3f / %-8.3f%s\n", threads,
                    1e3 * *std::min_element(evaluate_times.begin(), evaluate_times.end()), 1e3 * median(evaluate_times),
                    1e3 * *std::min_element(eval_times.begin(), eval_times.end()), 1e3 * median(eval_times),
                    value == system.f ? "" : " (eval and evaluate differ!)");
    }
    return 0;
}
