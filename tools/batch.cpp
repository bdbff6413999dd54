// The folvane command's batch runner: workers take the next file from a
// shared counter; the calling thread prints the finished reports in order.
#include "batch.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace folvane_cli {

namespace {

// job(i), with anything it throws turned into a failed report.
file_report run_one(const std::function<file_report(size_t)>& job, size_t i) {
    try {
        return job(i);
    } catch (const std::bad_alloc&) {
        file_report r;
        r.failed = true;
        r.err = "folvane: out of memory\n";
        return r;
    } catch (const std::exception& e) {
        file_report r;
        r.failed = true;
        r.err = std::string("folvane: ") + e.what() + "\n";
        return r;
    }
}

} // namespace

void run_batch(size_t count, unsigned threads, const std::function<file_report(size_t)>& job,
               const std::function<void(size_t, file_report&)>& emit,
               const std::function<void(size_t, int64_t)>& tick) {
    if (threads > count) threads = static_cast<unsigned>(count);
    int64_t turned = 0;
    if (threads <= 1) {
        for (size_t i = 0; i < count; i++) {
            file_report r = run_one(job, i);
            turned += r.pages_turned;
            emit(i, r);
            tick(i + 1, turned);
        }
        return;
    }

    std::mutex m;
    std::condition_variable ready;
    std::vector<std::optional<file_report>> results(count);
    std::atomic<size_t> next{0};
    size_t done = 0;
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            file_report r = run_one(job, i);
            std::lock_guard<std::mutex> lock(m);
            turned += r.pages_turned;
            done++;
            results[i] = std::move(r);
            ready.notify_one();
        }
    };
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    try {
        for (unsigned t = 0; t < threads; t++) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for; with none, the calling thread works.
        if (pool.empty()) work();
    }

    std::unique_lock<std::mutex> lock(m);
    for (size_t printed = 0; printed < count;) {
        ready.wait_for(lock, std::chrono::milliseconds(100),
                       [&] { return results[printed].has_value(); });
        while (printed < count && results[printed]) {
            file_report r = std::move(*results[printed]);
            results[printed].reset();
            lock.unlock();
            emit(printed, r);
            lock.lock();
            printed++;
        }
        const size_t now_done = done;
        const int64_t now_turned = turned;
        lock.unlock();
        tick(now_done, now_turned);
        lock.lock();
    }
}

} // namespace folvane_cli
