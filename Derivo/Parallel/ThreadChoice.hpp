#pragma once
// Whether a task that is repeated many times at one size (the factorisation of every Newton step,
// say) runs faster on several threads or on one, found by timing both as the run goes.
//
// On an idle machine several threads pay for large tasks; for small ones, or when other processes
// keep the cores busy, the threads wait for one another and one thread is faster. Which holds
// depends on the size, the machine and its load at the time, so the choice is timed instead of
// guessed: the first calls alternate between both counts, and the faster one is kept, with the
// other timed again now and then in case the load changed. The results of the task must not depend
// on the thread count: the timings then change only the speed, never a result.

#include <algorithm>
#include <chrono>
#include <limits>

namespace Derivo
{

class ThreadChoice
{
public:
    // A count the caller asked for: every call gets it.
    ThreadChoice(const int count = 1) : most(std::max(1, count)), timed(false) {}

    // most: the thread count to weigh against one thread (1 or less: one thread).
    static ThreadChoice timed_against_one(const int most)
    {
        ThreadChoice choice(most);
        choice.timed = true;
        return choice;
    }

    // The same choice for a task that is worth at most `cap` threads, with no call made yet.
    ThreadChoice capped(const int cap) const
    {
        ThreadChoice choice(std::min(most, std::max(1, cap)));
        choice.timed = timed;
        return choice;
    }

    // The most threads a call may get.
    int most_threads() const { return most; }

    // The thread count for the next call.
    int threads() const
    {
        if (most == 1 || !timed)
            return most;
        if (calls < probes)
            return calls % 2 == 0 ? most : 1;
        const bool many_faster = fastest_many <= fastest_one;
        const bool retime = calls % retime_period == 0; // the count that lost gets one more try
        return many_faster != retime ? most : 1;
    }

    // Runs task(threads) with the chosen count and records how long it took.
    template <typename Task>
    void run(const Task& task)
    {
        run_counted([&](const int count) {
            task(count);
            return 1;
        });
    }

    // The same for a task of varying size: task(threads) returns how many units of work it did
    // (the same count whatever the threads: trials of a line search, say), and the time per unit
    // is what the counts are weighed by. A call of fewer than `min_units` units is not timed: the
    // threads' start dominates it, and it says little about the calls that matter.
    template <typename Task>
    void run_counted(const Task& task, const int min_units = 1)
    {
        const int count = threads();
        const auto start = std::chrono::steady_clock::now();
        const int units = task(count);
        if (units < min_units)
            return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                               std::max(units, 1);
        // The fastest of a few recent calls: a call that was descheduled says little about the count.
        double& fastest = count == 1 ? fastest_one : fastest_many;
        fastest = calls < probes ? std::min(fastest, seconds) : std::min(seconds, 0.5 * (fastest + seconds));
        ++calls;
    }

private:
    static constexpr int probes = 4;         // calls alternating between the counts at the start
    static constexpr int retime_period = 16; // every so many calls, the slower count is timed again
    int most = 1;
    bool timed = true;
    int calls = 0;
    double fastest_one = std::numeric_limits<double>::infinity();
    double fastest_many = std::numeric_limits<double>::infinity();
};

} // namespace Derivo
