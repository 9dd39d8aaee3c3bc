#pragma once
// Loops over independent jobs on a given number of threads, with results that do not depend on it.
//
// The loops only distribute work: every job writes its own outputs, and whatever is summed across
// jobs is summed afterwards by the caller in a fixed order. Built without OpenMP they run on the
// calling thread.

#include <Derivo/Utils/Report.hpp>

#include <cstdint>
#include <exception>
#include <mutex>

#ifdef _OPENMP
#include <omp.h>
#endif
#include <sched.h>

namespace Derivo
{

// The cores this process may run on (its affinity mask), at least 1.
inline int available_threads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

// Fewest jobs per thread worth starting a thread for: below that, waking threads costs more than
// the jobs.
constexpr std::int64_t jobs_per_thread = 512;

// Calls job(i) for every i in [begin, end) on up to `threads` threads. Every job runs, even after
// one has failed; the standard exception of the lowest failing i is rethrown after the loop, so the
// error reported is the same for every thread count.
template <typename Job>
void parallel_for(const int threads, const std::int64_t begin, const std::int64_t end, const Job& job)
{
    std::exception_ptr error;
    std::int64_t error_index = end;
    std::mutex error_mutex;
    // A caller that silenced its console reports (ConsoleSilence) silences them on the workers too.
    const bool silenced = detail::console_silenced();
    const auto run = [&](const std::int64_t i) {
        detail::console_silenced() = silenced;
        try
        {
            job(i);
        }
        catch (const std::exception&)
        {
            const std::lock_guard<std::mutex> lock(error_mutex);
            if (i < error_index)
            {
                error_index = i;
                error = std::current_exception();
            }
        }
    };
#ifdef _OPENMP
    const std::int64_t worth = (end - begin) / jobs_per_thread;
    const int used = static_cast<int>(worth < threads ? worth : threads);
    if (used > 1)
    {
#pragma omp parallel for num_threads(used) schedule(static)
        for (std::int64_t i = begin; i < end; ++i)
            run(i);
    }
    else
#endif
    {
        (void)threads;
        for (std::int64_t i = begin; i < end; ++i)
            run(i);
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace Derivo
