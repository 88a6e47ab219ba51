/*
 * Runs a list of tasks on a small pool in which each thread, the caller's included, claims the
 * next index from a shared atomic counter until none is left.
 */
#include "emva/tasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace zorv::measure::emva {

void runTasks(const std::vector<std::function<void()>>& tasks, int threads) {
    std::size_t count = threads > 0 ? static_cast<std::size_t>(threads) : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0, and an empty list gives 0 too; the caller then works
    // alone. With 8 threads and 3 tasks the count is 3.
    count = std::max<std::size_t>(1, std::min(count, tasks.size()));
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto worker = [&] {
        for (std::size_t i = next++; i < tasks.size(); i = next++) {
            try {
                tasks[i]();
            } catch (...) {
                std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < count; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zorv::measure::emva
