// Where the time of the robust method goes, measured on the product itself: robust_planarize runs
// with a timing observer that the driver tells the start and end of every phase.
//
//   phase_profile MESH.obj [--threads N] [--rounds R] [--max-iterations I] [--first-weight W] [--target-planarity T]
//                 [--memory-trace 1] [--step-trace 1]
//
// Prints the total time, calls and share of every phase, the Newton steps of every round and the
// figures of the result; --memory-trace 1 adds a line on stderr at the end of every phase with
// the memory then, and --step-trace 1 a line on stderr per Newton iteration: what it did and why
// the round goes on or ends (see StepRecord). The last line is machine-readable JSON for
// bench/run.py.

#include "bench_support.hpp"

#include <robust/solver/PhaseObserver.hpp>
#include <robust/RobustPlanarize.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace VelquorBench;

namespace
{

double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

// Resident size of the process now.
double resident_mib()
{
    long pages = 0, resident = 0;
    if (std::FILE* file = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Heap in use now (allocated and not freed): with the peak above, it tells memory a phase keeps
// from memory it only needed for a while.
double heap_in_use_mib()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Seconds and calls of every phase, in the order the phases were first met.
class PhaseTimer : public Velquor::PhaseObserver
{
public:
    struct Total
    {
        double seconds = 0.0;
        int calls = 0;
        double peak_mib = 0.0; // peak resident size of the process when the phase first ended
        double heap_mib = 0.0; // heap in use then
    };
    std::vector<std::string> order;
    std::map<std::string, Total> totals;

    bool trace = false; // a line on stderr at the end of every phase: when, resident and heap memory
    bool step_trace = false; // a line on stderr per Newton iteration

    bool wants_rejections() const override { return step_trace; }

    void step(const Velquor::StepRecord& r) override
    {
        if (!step_trace)
            return;
        static const char* const second[] = {"-", "on factor", "factorised", "declined"};
        static const char* const pieces[] = {"closeness", "planarity", "barrier"};
        char piece[32] = "", rejection[160] = "";
        if (r.rejected_by >= 0)
        {
            if (r.rejected_by < 3)
                std::snprintf(piece, sizeof piece, "%s", pieces[r.rejected_by]);
            else
                std::snprintf(piece, sizeof piece, "added term %d", r.rejected_by - 3);
            std::snprintf(rejection, sizeof rejection, "  rejected at %.4g: f %+.3e, most %s %+.3e", r.rejected_trial,
                          r.rejected_change, piece, r.rejected_rise);
        }
        std::fprintf(stderr,
                     "step w %.0e  mu %.2e  f %.10e -> %.10e  decrement %10.3e  tolerance %.3e  first %.4g%s  "
                     "crossing %d  second %s %.4g%s  moved %.4g%s%s%s\n",
                     r.weight, r.relative_shift, r.f, r.f_after, r.decrement, r.tolerance, r.first_step, rejection,
                     r.crossing_edges, second[static_cast<int>(r.second)], r.second_step,
                     r.took_second ? " (taken)" : "", r.step, r.crowded_floor ? "  crowded" : "",
                     *r.ended_by ? "  round ends: " : "", r.ended_by);
    }

    void begin(const char* phase) override { started[phase] = Clock::now(); }
    void end(const char* phase) override
    {
        const std::string name = phase;
        if (trace)
            std::fprintf(stderr, "trace %9.3f s  %-20s resident %9.1f MiB  peak %9.1f MiB  heap %9.1f MiB\n",
                         seconds_since(first), phase, resident_mib(), peak_rss_mib(), heap_in_use_mib());
        if (!totals.count(name))
            order.push_back(name);
        Total& t = totals[name];
        t.seconds += seconds_since(started.at(name));
        if (t.calls++ == 0)
        {
            t.peak_mib = peak_rss_mib();
            t.heap_mib = heap_in_use_mib();
        }
    }

private:
    std::map<std::string, Clock::time_point> started;
    Clock::time_point first = Clock::now();
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: phase_profile MESH.obj [--threads N] [--rounds R] [--max-iterations I] [--first-weight W] [--target-planarity T] [--memory-trace 1] [--step-trace 1]\n");
        return 2;
    }
    Velquor::RobustOptions options;
    PhaseTimer timer;
    for (int a = 2; a + 1 < argc; a += 2)
    {
        const std::string flag = argv[a];
        const int value = std::atoi(argv[a + 1]);
        if (flag == "--first-weight")
            options.first_weight = std::atof(argv[a + 1]);
        else if (flag == "--target-planarity")
            options.target_planarity = std::atof(argv[a + 1]);
        else if (flag == "--threads")
            options.threads = value;
        else if (flag == "--rounds")
            options.rounds = value;
        else if (flag == "--max-iterations")
            options.max_iterations = value;
        else if (flag == "--memory-trace")
            timer.trace = value != 0;
        else if (flag == "--step-trace")
            timer.step_trace = value != 0;
        else
        {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    const Mesh mesh = read_obj(argv[1]);
    const auto start = Clock::now();
    const Velquor::RobustResult result = Velquor::robust_planarize(mesh.vertices, mesh.faces, {}, options, {}, {}, &timer);
    const double total = seconds_since(start);

    double timed = 0.0;
    for (const std::string& p : timer.order)
        timed += timer.totals[p].seconds;
    std::printf("robust: %zu vertices, %zu faces, threads %d: %.3f s\n", mesh.vertices.size(), mesh.faces.size(),
                options.threads, total);
    std::printf("  %-16s %10s %7s %8s %18s %18s\n", "phase", "seconds", "calls", "share", "peak MiB after 1st",
                "heap MiB after 1st");
    for (const std::string& p : timer.order)
    {
        const PhaseTimer::Total& t = timer.totals[p];
        std::printf("  %-16s %10.4f %7d %7.1f%% %18.1f %18.1f\n", p.c_str(), t.seconds, t.calls,
                    100.0 * t.seconds / total, t.peak_mib, t.heap_mib);
    }
    std::printf("  %-16s %10.4f %7s %7.1f%%\n", "(untimed)", total - timed, "", 100.0 * (total - timed) / total);

    std::ostringstream steps, phases;
    int all_steps = 0;
    for (std::size_t r = 0; r < result.report.rounds.size(); ++r)
    {
        steps << (r ? ", " : "") << result.report.rounds[r].iterations;
        all_steps += result.report.rounds[r].iterations;
    }
    for (std::size_t i = 0; i < timer.order.size(); ++i)
    {
        const PhaseTimer::Total& t = timer.totals[timer.order[i]];
        phases << (i ? ", " : "") << "\"" << timer.order[i] << "\": {\"s\": " << t.seconds << ", \"calls\": " << t.calls
               << "}";
    }
    const Velquor::RobustReport& report = result.report;
    std::printf("  Newton steps %d, per round: %s\n", all_steps, steps.str().c_str());
    std::printf("  planarity per round:");
    for (const Velquor::RoundInfo& info : result.report.rounds)
        std::printf(" %.1e", info.max_planarity);
    std::printf("\n");
    std::printf("  max planarity %.3e, RMS displacement %.4f%%, shortest edge %.3f, peak RSS %.1f MiB (%.2f KiB per "
                "face)\n",
                report.max_planarity, 100.0 * report.rms_displacement, report.shortest_edge_ratio, peak_rss_mib(),
                1024.0 * peak_rss_mib() / static_cast<double>(mesh.faces.size()));
    std::printf("PROFILE {\"mode\": \"robust\", \"vertices\": %zu, \"faces\": %zu, \"threads\": %d, \"total_s\": %.6f, "
                "\"phases\": {%s}, \"steps\": %d, \"steps_per_round\": [%s], \"max_planarity\": %.6e, "
                "\"rms_displacement\": %.6e, \"shortest_edge_ratio\": %.6f, \"peak_rss_mib\": %.1f}\n",
                mesh.vertices.size(), mesh.faces.size(), options.threads, total, phases.str().c_str(), all_steps,
                steps.str().c_str(), report.max_planarity, report.rms_displacement, report.shortest_edge_ratio,
                peak_rss_mib());
    return 0;
}
