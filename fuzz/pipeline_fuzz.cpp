// Fuzz target for the whole pipeline: load the bytes as a file, ask every
// page's rotation, turn all pages and then one, writing a temporary output each time
// and reading each output back: the same pages, with the rotations the session answered.
#include "scratch.hpp"
#include "session.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string& scratch() {
    return fuzz_scratch::scratch("folvane-fuzz");
}

// Reads the full rewrite at out back with the full reading: it has the input's page
// count, and every page the rotation the session gave it before writing.
void check_written(const folvane::session& s, const std::string& out) {
    folvane::session back;
    if (!back.load(out.c_str())) std::abort();
    const int32_t count = s.page_count();
    if (back.page_count() != count) std::abort();
    for (int32_t p = 1; p <= count; p++)
        if (back.rotation(p) != s.rotation(p)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in = scratch() + "/in.pdf";
    std::string out = scratch() + "/out.pdf";
    fuzz_scratch::spill(in, data, size);

    folvane::session s;
    if (!s.load(in.c_str())) return 0;
    const int32_t count = s.page_count();
    if (count < 1) std::abort();
    std::vector<int64_t> before(static_cast<size_t>(count));
    for (int32_t p = 1; p <= count; p++) {
        int64_t r = s.rotation(p);
        if (r < 0 || r > 359) std::abort();
        before[static_cast<size_t>(p - 1)] = r;
    }
    // Every page a quarter turn, written; then the last page half a turn
    // more, written again: the answers follow the recorded turns. The output's
    // table follows the objects written, so inputs naming high numbers are
    // written too.
    s.turn_all(folvane::turn_mode::by, 90);
    if (s.write(out.c_str()) && fuzz_scratch::round_trip()) check_written(s, out);
    const int32_t last = count;
    if (!s.turn(std::span<const int32_t>(&last, 1), folvane::turn_mode::by, 180)) std::abort();
    // A turn starts from 0 where the rotation is not a multiple of 90.
    const int64_t was = before[static_cast<size_t>(last - 1)];
    if (s.rotation(last) != ((was % 90 == 0 ? was : 0) + 270) % 360) std::abort();
    if (s.write(out.c_str()) && fuzz_scratch::round_trip()) check_written(s, out);
    unlink(out.c_str());
    return 0;
}
