#pragma once
// Loops over independent jobs on a given number of threads, with results that do not depend on it.
//
// The loops only distribute work: every job writes its own outputs, and whatever is summed across
// jobs is summed afterwards by the caller in a fixed order.
//
// The threads are started for each loop and joined at its end, so no thread outlives a call. This
// costs some microseconds per loop, but keeps the library safe in a process that forks (a process
// pool of Python's multiprocessing, for instance): a pool of waiting threads, like OpenMP's, does
// not exist in the child, and its next parallel loop would wait for it forever.

#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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

// Calls work(t) for t = 0 .. threads-1, each on its own thread (t = 0 on the calling one), and
// returns when all have returned. work must not throw. A thread that cannot be started (the
// system's limit) leaves its share to the calling thread.
template <typename Work>
void run_on_threads(const int threads, const Work& work)
{
    std::vector<std::thread> helpers;
    int started = 1;
    try
    {
        helpers.reserve(threads > 1 ? static_cast<std::size_t>(threads - 1) : 0);
        for (; started < threads; ++started)
        {
            const int t = started;
            helpers.emplace_back([&work, t] { work(t); });
        }
    }
    catch (const std::exception&)
    {
    }
    work(0);
    for (int t = started; t < threads; ++t)
        work(t);
    for (std::thread& helper : helpers)
        helper.join();
}

// Calls job(i) for every i in [begin, end) on up to `threads` threads, each thread taking one
// contiguous share of at least min_share jobs (starting a thread costs some microseconds, so the
// cheaper the job, the larger the share should be). Every job runs, even after one has failed; the standard exception of the
// lowest failing i is rethrown after the loop, so the error reported is the same for every thread
// count.
template <typename Job>
void parallel_for(const int threads, const std::int64_t begin, const std::int64_t end, const Job& job,
                  const std::int64_t min_share = 512)
{
    std::exception_ptr error;
    std::int64_t error_index = end;
    std::mutex error_mutex;
    const auto run = [&](const std::int64_t i) {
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
    const std::int64_t n = end - begin;
    const std::int64_t worth = n / (min_share > 0 ? min_share : 1);
    const int used = static_cast<int>(worth < threads ? worth : threads);
    if (used > 1)
        run_on_threads(used, [&](const int t) {
            const std::int64_t first = begin + n * t / used, last = begin + n * (t + 1) / used;
            for (std::int64_t i = first; i < last; ++i)
                run(i);
        });
    else
        for (std::int64_t i = begin; i < end; ++i)
            run(i);
    if (error)
        std::rethrow_exception(error);
}

} // namespace Derivo
