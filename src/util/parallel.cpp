// The thread budget read from FOLVANE_THREADS and the per-call task loop: no
// thread outlives the call that started it.
#include "util/parallel.hpp"

#include "sys/cpus.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace folvane {

namespace {

// Below this size a load stays on the calling thread: starting threads and
// splitting the work cost about what they save (measured on generated text and
// image files from 1 to 50 MB). From it on, one thread per k_bytes_per_thread.
constexpr int64_t k_default_min_bytes = int64_t{16} << 20;
constexpr int64_t k_bytes_per_thread = int64_t{8} << 20;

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
    // The CPUs this process may run on, else the online ones.
    const int cpus = available_cpus();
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

bool threads_forced() {
    return parallel_min_bytes() < k_default_min_bytes;
}

int threads_for(int64_t len) {
    const int64_t min = parallel_min_bytes();
    if (len < min) return 1;
    const int budget = thread_budget();
    // Inputs forced onto threads below the default size get them all.
    if (threads_forced()) return budget;
    const int64_t useful = len / k_bytes_per_thread;
    return useful < budget ? static_cast<int>(useful) : budget;
}

int threads_for_items(int64_t len, int64_t items) {
    const int64_t weight =
        items > INT64_MAX / k_bytes_per_item ? INT64_MAX : items * k_bytes_per_item;
    return threads_for(weight > len ? weight : len);
}

namespace {

// One run_parallel call's tasks, taken by index by every thread working on them.
struct job {
    size_t n;
    const std::function<void(size_t)>& task;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex m;
    std::exception_ptr first;

    job(size_t count, const std::function<void(size_t)>& t) : n(count), task(t) {}

    void work() noexcept {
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
    }
};

} // namespace

// The scope's threads wait for a new job (a new generation), work on it when
// their index is among the ones it wants, and report when they are done.
struct thread_scope::state {
    std::mutex m;
    std::condition_variable wake, idle;
    uint64_t generation = 0;
    bool stop = false;
    size_t wanted = 0; // threads taking part in the current job
    size_t active = 0; // of those, the ones still working on it
    job* current = nullptr;
    std::vector<std::jthread> threads;

    void loop(size_t index, uint64_t seen) noexcept {
        for (;;) {
            job* j;
            {
                std::unique_lock<std::mutex> l(m);
                wake.wait(l, [&] { return stop || generation != seen; });
                if (stop) return;
                seen = generation;
                if (index >= wanted) continue;
                j = current;
            }
            j->work();
            std::lock_guard<std::mutex> l(m);
            if (--active == 0) idle.notify_one();
        }
    }

    // Runs j on the calling thread and up to helpers of the scope's threads,
    // starting the ones missing.
    void run(job& j, size_t helpers) {
        try {
            while (threads.size() < helpers) {
                const size_t index = threads.size();
                threads.emplace_back([this, index, g = generation] { loop(index, g); });
            }
        } catch (...) {
            // Fewer threads than asked: the ones there share the tasks.
        }
        {
            std::lock_guard<std::mutex> l(m);
            current = &j;
            wanted = std::min(helpers, threads.size());
            active = wanted;
            generation++;
        }
        wake.notify_all();
        j.work();
        std::unique_lock<std::mutex> l(m);
        idle.wait(l, [&] { return active == 0; });
        current = nullptr;
    }
};

namespace {
thread_local thread_scope::state* open_scope = nullptr;
} // namespace

thread_scope::thread_scope() : s_(new state), outer_(open_scope) {
    open_scope = s_;
}

thread_scope::~thread_scope() {
    open_scope = outer_;
    {
        std::lock_guard<std::mutex> l(s_->m);
        s_->stop = true;
    }
    s_->wake.notify_all();
    s_->threads.clear(); // joins every thread
    delete s_;
}

void run_parallel(size_t n, int threads, const std::function<void(size_t)>& task) {
    if (n == 0) return;
    const size_t t = threads < 1 ? 1 : static_cast<size_t>(threads) < n ? threads : n;
    if (t == 1) {
        for (size_t i = 0; i < n; i++) task(i);
        return;
    }
    job j(n, task);
    if (open_scope) {
        open_scope->run(j, t - 1);
    } else {
        std::vector<std::jthread> pool;
        try {
            pool.reserve(t - 1);
            for (size_t k = 0; k + 1 < t; k++) pool.emplace_back([&j] { j.work(); });
        } catch (...) {
            // Fewer threads than asked: the ones running and this one share the tasks.
        }
        j.work();
    } // every thread started here is joined here
    if (j.first) std::rethrow_exception(j.first);
}

} // namespace folvane
