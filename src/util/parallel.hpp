// Threads for one library call: how many a load may use, and a loop that runs
// tasks on them and joins every thread before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace folvane {

// The most threads one call uses, whatever FOLVANE_THREADS asks.
constexpr int k_max_threads = 64;
// Without FOLVANE_THREADS: the CPUs the process may run on, at most this many
// (more gain little on the memory-bound work of a load).
constexpr int k_default_threads = 8;

// Threads a call may use: FOLVANE_THREADS when it is a whole number from 1 on
// (values above k_max_threads are taken as k_max_threads), else the CPUs the
// process may run on, up to k_default_threads. Read at every call.
int thread_budget();

// The input size from which a load uses threads.
int64_t parallel_min_bytes();
// Sets that size for this process; tests use it to run threads on small inputs.
// A negative value restores the default.
void set_parallel_min_bytes(int64_t bytes);

// True when a test has lowered that size: every step then takes its threaded
// form on inputs of any size, so that tiny files cross its part edges.
bool threads_forced();

// The threads worth using on an input of len bytes: 1 below parallel_min_bytes(),
// else one per 8 MiB up to thread_budget() (all of the budget when a test has
// lowered the size).
int threads_for(int64_t len);

// The threads worth using on a step whose work grows with items (objects, pages)
// more than with the bytes of the len-byte input: as threads_for, with each item
// counted as k_bytes_per_item bytes when they outweigh the input's bytes (a file
// of many small objects, as a flat tree of many pages is).
inline constexpr int64_t k_bytes_per_item = 512;
int threads_for_items(int64_t len, int64_t items);

// Runs task(i) for every i in [0, n) on up to threads threads, the calling one
// among them, and returns once every other thread is done with it. When a task
// throws, tasks not yet begun are skipped and the first exception caught is
// thrown again here. A thread that cannot be started leaves its share to the
// others. Inside a thread_scope opened on the calling thread the scope's threads
// are used; else threads are started for this call and joined before it returns.
void run_parallel(size_t n, int threads, const std::function<void(size_t)>& task);

// Threads kept for the length of one library call, so that its several parallel
// steps do not each start their own: started by the first run_parallel on the
// opening thread that wants them, stopped and joined when the scope ends.
class thread_scope {
  public:
    thread_scope();
    ~thread_scope();
    thread_scope(const thread_scope&) = delete;
    thread_scope& operator=(const thread_scope&) = delete;
    struct state;

  private:
    state* s_;
    state* outer_;
};

} // namespace folvane
