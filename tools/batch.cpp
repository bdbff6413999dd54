// The folvane command's batch runner: workers take the next file from a
// shared counter; the calling thread prints the finished reports in order,
// after committing each group of them when the outputs are committed together.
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

// Worker threads that run one step function at a time: run() hands it to
// every worker, each calls it until it returns false, and run() returns when
// all have stopped. Without workers (one thread asked for, or none could be
// started) the calling thread runs the steps itself.
class pool {
  public:
    explicit pool(unsigned threads) {
        if (threads <= 1) return;
        try {
            for (unsigned t = 0; t < threads; t++) threads_.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for.
        }
    }
    ~pool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        go_.notify_all();
        threads_.clear(); // joins
    }
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // Runs step until it returns false, on every worker; waiting() is called
    // about ten times a second meanwhile (after every step without workers).
    void run(const std::function<bool()>& step, const std::function<void()>& waiting) {
        if (threads_.empty()) {
            while (step()) waiting();
            return;
        }
        std::unique_lock<std::mutex> lock(m_);
        step_ = &step;
        active_ = threads_.size();
        generation_++;
        go_.notify_all();
        while (active_ > 0) {
            if (!idle_.wait_for(lock, std::chrono::milliseconds(100),
                                [&] { return active_ == 0; })) {
                lock.unlock();
                waiting();
                lock.lock();
            }
        }
        step_ = nullptr;
    }

  private:
    void loop() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            go_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
            const std::function<bool()>* step = step_;
            lock.unlock();
            while ((*step)()) {
            }
            lock.lock();
            if (--active_ == 0) idle_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable go_, idle_;
    const std::function<bool()>* step_ = nullptr;
    size_t active_ = 0;
    uint64_t generation_ = 0;
    bool quit_ = false;
    std::vector<std::jthread> threads_; // last: joined before the rest goes
};

// The batch with its outputs committed a group at a time: while one group is
// committed (its files synced and renamed, which wait on the disk and on the
// directory's lock), the next is staged (which works the CPU).
void run_groups(size_t count, unsigned threads, const std::function<file_report(size_t)>& job,
                const std::function<void(size_t, file_report&)>& emit,
                const std::function<void(size_t, int64_t)>& tick, const batch_commit& commit) {
    pool workers(threads);
    std::vector<file_report> results(count);
    // Files worked on and pages turned so far, for the progress line.
    std::atomic<size_t> done{0};
    std::atomic<int64_t> turned{0};
    const auto waiting = [&] { tick(done.load(), turned.load()); };
    const size_t max_files = commit.max_files > 0 ? commit.max_files : 1;
    // One file's commit: synced, then put in place.
    const auto commit_one = [&](size_t i) {
        try {
            commit.sync(i, results[i]);
            commit.place(i, results[i]);
        } catch (const std::exception&) {
            // Only a message can fail to be built (no memory).
            results[i].failed = true;
            results[i].out.clear();
            results[i].err += "folvane: out of memory\n";
        }
    };
    // The group staged last, [staged_first, staged_last), is committed while
    // the next, from first on, is staged.
    size_t staged_first = 0, staged_last = 0;
    for (size_t first = 0; first < count || staged_first < staged_last;) {
        // Files are staged in order until max_files of them or max_bytes,
        // so that the group is the files [first, next).
        std::mutex m;
        size_t next = first;
        const size_t limit = count - first > max_files ? first + max_files : count;
        int64_t bytes = 0;
        bool full = false;
        std::atomic<size_t> to_commit{staged_first};
        workers.run(
            [&] {
                // The earlier group's commits first, so that it is done soon.
                if (size_t c = to_commit++; c < staged_last) {
                    commit_one(c);
                    return true;
                }
                size_t i;
                {
                    std::lock_guard<std::mutex> lock(m);
                    if (full || next >= limit) return false;
                    i = next++;
                }
                results[i] = run_one(job, i);
                turned += results[i].pages_turned;
                done++;
                std::lock_guard<std::mutex> lock(m);
                bytes += results[i].staged_bytes;
                if (bytes >= commit.max_bytes) full = true;
                return true;
            },
            waiting);
        if (staged_first < staged_last) {
            commit.close(staged_first, staged_last);
            for (size_t i = staged_first; i < staged_last; i++) {
                emit(i, results[i]);
                results[i] = file_report{};
            }
            tick(done.load(), turned.load());
        }
        staged_first = first;
        staged_last = next;
        first = next;
    }
}

} // namespace

void run_batch(size_t count, unsigned threads, const std::function<file_report(size_t)>& job,
               const std::function<void(size_t, file_report&)>& emit,
               const std::function<void(size_t, int64_t)>& tick, const batch_commit* commit) {
    if (threads > count) threads = static_cast<unsigned>(count);
    if (commit) {
        run_groups(count, threads, job, emit, tick, *commit);
        return;
    }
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
