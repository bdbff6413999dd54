// The folvane command's progress line, written to standard error with a
// carriage return and an erase-line sequence, cut to the terminal's width.
#include "progress.hpp"

#include "console.hpp"

#include <cstdio>
#include <string>

namespace folvane_cli {

namespace {

// Seconds as m:ss, or h:mm:ss from an hour on.
std::string clock_text(long long seconds) {
    char buf[32];
    // From an hour on the minutes wrap at 60: 3725 seconds give 1:02:05, while 125 give 2:05.
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", seconds / 60, seconds % 60);
    return buf;
}

} // namespace

// last_draw_ can copy start_ because the class declares start_ first, and members are initialised
// in that order.
progress::progress(size_t total, bool pages, bool enabled)
    : total_(total), pages_(pages), enabled_(enabled), start_(clock::now()), last_draw_(start_) {}

progress::~progress() {
    clear();
}

void progress::update(size_t done, int64_t pages_turned) {
    if (!enabled_) return;
    const clock::time_point now = clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    // The limit holds only while a line is on screen, so the first draw, and the first one after
    // clear(), need not wait 100 ms.
    if (shown_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string line = "folvane: " + std::to_string(done) + "/" + std::to_string(total_) + " files";
    if (pages_)
        line += ", " + std::to_string(pages_turned) +
                (pages_turned == 1 ? " page turned" : " pages turned");
    line += ", " + clock_text(static_cast<long long>(elapsed)) + " elapsed, ";
    // With nothing done there is no rate to project from, and the division below would be by zero.
    // Otherwise the average time per finished file is applied to those left, rounded to the
    // nearest second: 10 s for 4 of 10 files gives 10 * 6 / 4 = 15 s. done must not exceed total_,
    // since the subtraction is unsigned.
    if (done == 0)
        line += "--:-- left";
    else
        line +=
            clock_text(static_cast<long long>(
                elapsed * static_cast<double>(total_ - done) / static_cast<double>(done) + 0.5)) +
            " left";
    const size_t width = terminal_width();
    // One column stays free so that the line can't wrap: the carriage return goes back only to the
    // start of the current row, and a wrapped line would leave its upper part behind.
    if (line.size() >= width) line.resize(width - 1);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void progress::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

} // namespace folvane_cli
