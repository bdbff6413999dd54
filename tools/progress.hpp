// The folvane command's progress line: files done of the total, pages turned,
// elapsed and remaining time, redrawn in place on a terminal's standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace folvane_cli {

class progress {
  public:
    // A line for total files; shown only when enabled, and only once the work
    // has run for about a second. pages says whether pages turned are counted.
    progress(size_t total, bool pages, bool enabled);
    ~progress();
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // Redraws the line with the counts so far, at most ten times a second.
    void update(size_t done, int64_t pages_turned);
    // Erases the line, so that other output can be written; the next update
    // draws it again.
    void clear();

  private:
    using clock = std::chrono::steady_clock;
    size_t total_;
    bool pages_;
    bool enabled_;
    bool shown_ = false;
    clock::time_point start_;
    clock::time_point last_draw_;
};

} // namespace folvane_cli
