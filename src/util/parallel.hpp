// Threads for one library call: how many a load may use, and a loop that runs
// tasks on them and joins every thread before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace folvane {

// The most threads one call uses, whatever FOLVANE_THREADS asks.
constexpr int k_max_threads = 64;
// Without FOLVANE_THREADS: the online CPUs, at most this many (more gain little
// on the memory-bound work of a load).
constexpr int k_default_threads = 8;

// Threads a call may use: FOLVANE_THREADS when it is a whole number from 1 on
// (values above k_max_threads are taken as k_max_threads), else the online CPUs
// up to k_default_threads. Read at every call.
int thread_budget();

// The input size from which a load uses threads.
int64_t parallel_min_bytes();
// Sets that size for this process; tests use it to run threads on small inputs.
// A negative value restores the default.
void set_parallel_min_bytes(int64_t bytes);

// The threads worth using on an input of len bytes: 1 below parallel_min_bytes(),
// else thread_budget().
int threads_for(int64_t len);

// Runs task(i) for every i in [0, n) on up to threads threads, the calling one
// among them, and returns once every thread it started has ended. When a task
// throws, tasks not yet begun are skipped and the first exception caught is
// thrown again here after the join. A thread that cannot be started leaves its
// share to the others.
void run_parallel(size_t n, int threads, const std::function<void(size_t)>& task);

} // namespace folvane
