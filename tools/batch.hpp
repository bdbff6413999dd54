// The folvane command's batch runner: one job per file on a small pool of
// threads, each file's report handed back in the order the files were given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace folvane_cli {

// What the work on one file produced, to be printed once its turn comes.
struct file_report {
    std::string out;          // text for standard output
    std::string err;          // whole lines for standard error
    bool failed = false;      // the file counts as failed
    int64_t pages_turned = 0; // pages whose rotation was changed
    int64_t staged_bytes = 0; // bytes the job left waiting for the commit
};

// A commit of many files at once: the jobs leave their outputs written but
// not synced or in place, and once a group of files is done the runner calls
// sync(i, report) then place(i, report) for each file of the group, spread
// over the threads (while they work on the next group), then close(first,
// last) on the calling thread (each directory synced once), and only then
// prints the group's reports. A group ends after max_files files or once
// max_bytes are staged; two groups are under way at most.
struct batch_commit {
    size_t max_files = 256;
    int64_t max_bytes = int64_t{512} << 20;
    std::function<void(size_t, file_report&)> sync;
    std::function<void(size_t, file_report&)> place;
    std::function<void(size_t, size_t)> close;
};

// Runs job(0) .. job(count - 1), at most threads of them at a time (one
// thread runs them one after another on the calling thread). On the calling
// thread, emit(i, report) is called for every file in index order as soon as
// it and all before it are done (with commit: committed), and
// tick(done, pages_turned) after each report and about ten times a second
// while waiting. A job that throws is reported as failed with the message in
// what().
void run_batch(size_t count, unsigned threads, const std::function<file_report(size_t)>& job,
               const std::function<void(size_t, file_report&)>& emit,
               const std::function<void(size_t, int64_t)>& tick,
               const batch_commit* commit = nullptr);

} // namespace folvane_cli
