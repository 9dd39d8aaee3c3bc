#pragma once
// Loops over independent jobs on a given number of threads, with results that do not depend on it.
//
// The loops only distribute work: every job writes its own outputs, and whatever is summed across
// jobs is summed afterwards by the caller in a fixed order.
//
// Work is shared dynamically: every thread takes the next chunk of jobs from a shared counter, so a
// thread that the system deschedules (on a busy machine) holds up at most the chunk it holds, and
// the others take the rest. Helper threads are started for each loop and detached: the calling
// thread works from the start, and a helper that gets no processor before the work is taken does
// nothing and is not waited for. No helper touches the caller's data after the loop returns, and
// none outlives its share of work, which keeps the library safe in a process that forks (a process
// pool of Python's multiprocessing, for instance): a pool of waiting threads, like OpenMP's, does
// not exist in the child, and its next parallel loop would wait for it forever.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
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

// Calls work() on the calling thread and on up to threads - 1 helper threads, and returns when
// every call that started has returned. work must take its items from shared counters (so that
// every item is done whoever takes it) and must not throw. A helper that starts only after the
// calling thread's work() returned does not call it and is not waited for; one that did start
// is joined, so that its memory arena is free for the next loop's helpers (a helper still
// exiting would make the allocator open another). A helper that cannot be started (the system's
// limit) is left out.
template <typename Work>
void share_work(const int threads, const Work& work)
{
    if (threads <= 1)
    {
        work();
        return;
    }
    // Per helper: 0 before it starts, 1 once it has entered; shared with helpers that start late.
    struct Team
    {
        std::atomic<bool> closed{false};
        std::vector<std::atomic<int>> entered;
        explicit Team(const int helpers) : entered(static_cast<std::size_t>(helpers)) {}
    };
    const auto team = std::make_shared<Team>(threads - 1);
    const Work* const shared = &work;
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 0; t + 1 < threads; ++t)
    {
        try
        {
            helpers.emplace_back([team, shared, t] {
                // Entering before looking at `closed` (both sequentially consistent): either the
                // caller sees this helper entered and joins it, or the helper sees the team closed.
                team->entered[static_cast<std::size_t>(t)].store(1);
                if (!team->closed.load())
                    (*shared)();
            });
        }
        catch (const std::exception&)
        {
            break;
        }
    }
    work();
    team->closed.store(true);
    for (std::size_t t = 0; t < helpers.size(); ++t)
    {
        if (team->entered[t].load() == 1)
            helpers[t].join();
        else
            helpers[t].detach(); // it finds the team closed whenever it starts
    }
}

// How many threads a loop of `jobs` jobs uses so that each gets at least `min_share` of them
// (starting a thread costs some microseconds, so the cheaper the job, the larger the share).
inline int threads_worth(const int threads, const std::int64_t jobs, const std::int64_t min_share)
{
    const std::int64_t worth = jobs / std::max<std::int64_t>(min_share, 1);
    return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(worth, threads)));
}

// One phase of parallel_phases: `size` jobs, taken `chunk` at a time.
struct LoopPhase
{
    std::int64_t size = 0;
    std::int64_t chunk = 1;
};

// Calls job(phase, i) for every i in [0, phases[phase].size) of every phase on up to `threads`
// threads, the phases one after another: no job of a phase starts before every job of the phase
// before has returned (elements of one colour per phase, for instance). After a phase in which
// jobs failed, no later phase runs (every job of the failing phase does); the standard exception of
// its lowest failing i is rethrown, the same for every thread count.
template <typename Job>
void parallel_phases(const int threads, const std::vector<LoopPhase>& phases, const Job& job)
{
    const std::size_t count = phases.size();
    if (threads <= 1) // in order, without the counters
    {
        std::exception_ptr error;
        for (std::size_t p = 0; p < count && !error; ++p)
            for (std::int64_t i = 0; i < phases[p].size; ++i)
            {
                try
                {
                    job(p, i);
                }
                catch (const std::exception&)
                {
                    if (!error)
                        error = std::current_exception();
                }
            }
        if (error)
            std::rethrow_exception(error);
        return;
    }
    std::vector<std::atomic<std::int64_t>> next(count), done(count);
    for (std::size_t p = 0; p < count; ++p)
    {
        next[p].store(0, std::memory_order_relaxed);
        done[p].store(0, std::memory_order_relaxed);
    }
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::int64_t error_index = 0;
    std::mutex error_mutex;

    share_work(threads, [&] {
        for (std::size_t p = 0; p < count; ++p)
        {
            const std::int64_t size = phases[p].size, step = std::max<std::int64_t>(phases[p].chunk, 1);
            for (std::int64_t first = next[p].fetch_add(step); first < size; first = next[p].fetch_add(step))
            {
                const std::int64_t last = std::min(first + step, size);
                for (std::int64_t i = first; i < last; ++i)
                {
                    try
                    {
                        job(p, i);
                    }
                    catch (const std::exception&)
                    {
                        const std::lock_guard<std::mutex> lock(error_mutex);
                        if (!error || i < error_index)
                        {
                            error_index = i;
                            error = std::current_exception();
                        }
                        failed.store(true);
                    }
                }
                done[p].fetch_add(last - first, std::memory_order_acq_rel);
            }
            while (done[p].load(std::memory_order_acquire) < size)
                std::this_thread::yield();
            if (failed.load())
                return;
        }
    });
    if (error)
        std::rethrow_exception(error);
}

// Calls job(i) for every i in [begin, end) on up to `threads` threads: one phase of parallel_phases.
template <typename Job>
void parallel_for(const int threads, const std::int64_t begin, const std::int64_t end, const Job& job,
                  const std::int64_t chunk)
{
    parallel_phases(threads, {LoopPhase{end - begin, chunk}},
                    [&](std::size_t, const std::int64_t i) { job(begin + i); });
}

} // namespace Derivo
