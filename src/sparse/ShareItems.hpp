#pragma once
// Items 0 .. count - 1 shared among threads through a counter, each thread with scratch of its
// own: work(item, scratch) for every item, on up to `threads` threads. The first exception is
// kept and rethrown here, once every thread has stopped (no thread is left running).

#include <Derivo/Parallel/ParallelFor.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

namespace Velquor
{

template <typename Scratch, typename Work>
void share_items(const int threads, const std::size_t count, const Work& work)
{
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    std::mutex error_mutex;
    Derivo::share_work(threads, [&] {
        try
        {
            Scratch scratch;
            for (std::size_t item = next++; item < count; item = next++)
                work(item, scratch);
        }
        catch (const std::exception&)
        {
            const std::lock_guard<std::mutex> lock(error_mutex);
            if (!error)
                error = std::current_exception();
        }
    });
    if (error)
        std::rethrow_exception(error);
}

} // namespace Velquor
