#pragma once
// The per-element loop of the objective terms.

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

namespace Derivo
{

// Calls job(i) for i = 0 .. n-1 in order. The first standard exception a job throws is kept, the
// remaining jobs are skipped (so only the first failure prints its diagnostic), and the exception
// is rethrown unchanged after the loop. The flag and mutex keep the rule intact if the loop is
// ever run by several threads.
template <typename Job>
void for_each_index(const std::int64_t n, const Job& job)
{
    std::atomic<bool> cancel{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    for (std::int64_t i = 0; i < n; ++i)
    {
        if (cancel.load())
            continue;
        try
        {
            job(i);
        }
        catch (const std::exception&)
        {
            std::lock_guard<std::mutex> lock(error_mutex);
            if (!first_error)
                first_error = std::current_exception();
            cancel.store(true);
        }
    }
    if (first_error)
        std::rethrow_exception(first_error);
}

} // namespace Derivo
