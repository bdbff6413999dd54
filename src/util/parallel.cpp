// The thread budget read from FOLVANE_THREADS and the per-call task loop: no
// thread outlives the call that started it.
#include "util/parallel.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace folvane {

namespace {

// Below this size a load stays on the calling thread: starting threads and
// splitting the work cost more than they save.
constexpr int64_t k_default_min_bytes = int64_t{8} << 20;

std::atomic<int64_t> min_bytes{-1};

// FOLVANE_THREADS as a count from 1 to k_max_threads, or 0 when it is unset,
// empty or not a whole positive number.
int threads_from_env() {
    const char* s = std::getenv("FOLVANE_THREADS");
    if (!s || !*s) return 0;
    int64_t v = 0;
    for (const char* p = s; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        if (v < k_max_threads) v = v * 10 + (*p - '0');
    }
    if (v < 1) return 0;
    return v > k_max_threads ? k_max_threads : static_cast<int>(v);
}

} // namespace

int thread_budget() {
    if (const int n = threads_from_env()) return n;
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 1) return 1;
    return cpus > k_default_threads ? k_default_threads : static_cast<int>(cpus);
}

int64_t parallel_min_bytes() {
    const int64_t v = min_bytes.load(std::memory_order_relaxed);
    return v < 0 ? k_default_min_bytes : v;
}

void set_parallel_min_bytes(int64_t bytes) {
    min_bytes.store(bytes < 0 ? -1 : bytes, std::memory_order_relaxed);
}

int threads_for(int64_t len) {
    return len < parallel_min_bytes() ? 1 : thread_budget();
}

void run_parallel(size_t n, int threads, const std::function<void(size_t)>& task) {
    if (n == 0) return;
    const size_t t = threads < 1 ? 1 : static_cast<size_t>(threads) < n ? threads : n;
    if (t == 1) {
        for (size_t i = 0; i < n; i++) task(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex m;
    std::exception_ptr first;
    auto work = [&]() noexcept {
        while (!failed.load(std::memory_order_relaxed)) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n) return;
            try {
                task(i);
            } catch (...) {
                std::lock_guard<std::mutex> g(m);
                if (!first) first = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    {
        std::vector<std::jthread> pool;
        try {
            pool.reserve(t - 1);
            for (size_t k = 0; k + 1 < t; k++) pool.emplace_back(work);
        } catch (...) {
            // Fewer threads than asked: the ones running and this one share the tasks.
        }
        work();
    } // every thread joined here
    if (first) std::rethrow_exception(first);
}

} // namespace folvane
