// The robust objective alone, as a Newton step uses it: one evaluate() (value, gradient and the
// Hessian's values) and one eval() (the value a line search trial needs), per thread count asked
// for, with the default design terms (fairness and the corner guard).
//
//   objective_bench MESH.obj [repeats]      (default 200)
//
// Prints per thread count the fastest and the median time of one call of each: the fastest is
// what the work costs, the median what the machine's load adds. Whether the threads pay at a
// mesh's size is read off the fastest times; on a busy machine, also off the medians.

#include "robust_start.hpp"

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
    const RobustStart start(read_obj(argv[1]));
    const Velquor::FlatFaces& faces = start.faces;
    const Velquor::RobustMesh& mesh = start.mesh;
    const auto n = static_cast<Eigen::Index>(mesh.targets.size());
    const Eigen::VectorXd& x = start.x;
    const Velquor::FairnessStencils& stencils = start.stencils;
    const double normaliser = start.normaliser;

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
