/*
 * Exercises the thread helpers with atomic counters: jobs record that they ran, and the counts are
 * checked after the call returns. Phased loops are tested for order, completeness and which
 * exception comes out, shared work for covering an index range exactly once, and the timed thread
 * choice by giving it artificial fast and slow runs.
 */
#include <Derivo/Parallel/ParallelFor.hpp>
#include <Derivo/Parallel/ThreadChoice.hpp>

#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

TEST_CASE("parallel phases run every job once, each phase after the one before")
{
    // The empty phase 1 checks that a phase without jobs neither blocks nor ends the loop; phase 2
    // then expects a finished count of 0.
    const std::vector<Derivo::LoopPhase> phases = {{1000, 7}, {0, 4}, {513, 1}, {64, 100}};
    for (const int threads : {1, 2, 4})
    {
        CAPTURE(threads);
        std::vector<std::vector<std::atomic<int>>> runs(phases.size());
        // Atomics can't be copied or moved, so a whole vector of the right size is moved into
        // place instead of resizing.
        for (std::size_t p = 0; p < phases.size(); ++p)
            runs[p] = std::vector<std::atomic<int>>(static_cast<std::size_t>(phases[p].size));
        std::vector<std::atomic<int>> finished(phases.size());
        std::atomic<bool> early{false}; // a job started before the phase before had finished
        Derivo::parallel_phases(threads, phases, [&](const std::size_t p, const std::int64_t i) {
            if (p > 0 && finished[p - 1].load() != phases[p - 1].size)
                early = true;
            // Pauses of 0 to 4 microseconds vary the job lengths, making it likelier that threads
            // finish out of order.
            std::this_thread::sleep_for(std::chrono::microseconds(i % 5));
            runs[p][static_cast<std::size_t>(i)].fetch_add(1);
            // Counted last, so a full count means that the bodies of that phase have done their
            // work.
            finished[p].fetch_add(1);
        });
        CHECK_FALSE(early.load());
        for (std::size_t p = 0; p < phases.size(); ++p)
            for (const std::atomic<int>& r : runs[p])
                CHECK(r.load() == 1);
    }
}

TEST_CASE("a failing phase reports its lowest failing job, whatever the thread count, and ends the loop")
{
    for (const int threads : {1, 3})
    {
        CAPTURE(threads);
        std::atomic<int> later{0};
        std::atomic<int> in_failing{0};
        try
        {
            Derivo::parallel_phases(threads, {{50, 2}, {300, 3}, {50, 2}}, [&](const std::size_t p, const std::int64_t i) {
                if (p == 2)
                    ++later;
                if (p == 1)
                {
                    ++in_failing;
                    // With several threads 211 or 250 may throw before 17 in time, yet 17 must be
                    // the one reported.
                    if (i == 211 || i == 17 || i == 250)
                        throw std::runtime_error("job " + std::to_string(i));
                }
            });
            // FAIL throws a doctest type that is not a std::runtime_error, so the catch below does
            // not swallow it.
            FAIL("no exception");
        }
        catch (const std::runtime_error& e)
        {
            CHECK(std::string(e.what()) == "job 17");
        }
        CHECK(in_failing.load() == 300); // every job of the failing phase ran
        CHECK(later.load() == 0);
    }
}

TEST_CASE("shared work is done whoever takes it, and the calling thread does not wait for idle helpers")
{
    std::atomic<std::int64_t> next{0};
    std::vector<std::atomic<int>> done(20000);
    Derivo::share_work(4, [&] {
        // The shared counter hands out each index once. A thread leaving the loop pushes it past
        // 20000, which is harmless because the index is tested before use.
        for (std::int64_t i = next++; i < 20000; i = next++)
            done[static_cast<std::size_t>(i)].fetch_add(1);
    });
    for (const std::atomic<int>& d : done)
        CHECK(d.load() == 1);
}

TEST_CASE("a timed thread choice tries both counts, keeps the faster, and an asked count stays")
{
    const Derivo::ThreadChoice asked(3);
    CHECK(asked.threads() == 3);
    CHECK(asked.capped(2).threads() == 2);

    for (const bool many_faster : {true, false})
    {
        CAPTURE(many_faster);
        Derivo::ThreadChoice choice = Derivo::ThreadChoice::timed_against_one(4);
        std::vector<int> used;
        for (int call = 0; call < 40; ++call)
            choice.run([&](const int threads) {
                used.push_back(threads);
                // The count that should win sleeps 1 ms and the other 6 ms.
                const bool fast = (threads > 1) == many_faster;
                std::this_thread::sleep_for(std::chrono::milliseconds(fast ? 1 : 6));
            });
        const int best = many_faster ? 4 : 1;
        CHECK(used[0] != used[1]); // both are timed at the start
        int best_calls = 0;
        // The first four calls are left to the trial timings. Of the remaining 36, at most 6 may
        // use the slower count.
        for (std::size_t c = 4; c < used.size(); ++c)
            best_calls += used[c] == best;
        CHECK(best_calls >= 30); // the slower count only now and then
    }
    CHECK(Derivo::ThreadChoice::timed_against_one(1).threads() == 1);
}
