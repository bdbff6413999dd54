// Fuzz target for the whole pipeline: load the bytes as a file, ask every
// page's rotation, turn all pages and then one, writing a temporary output each time.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in = scratch() + "/in.pdf";
    std::string out = scratch() + "/out.pdf";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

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
    s.write(out.c_str());
    const int32_t last = count;
    if (!s.turn(std::span<const int32_t>(&last, 1), folvane::turn_mode::by, 180)) std::abort();
    // A rotation that is not a multiple of 90 shows as 0 and is turned from there.
    const int64_t shown =
        before[static_cast<size_t>(last - 1)] % 90 == 0 ? before[static_cast<size_t>(last - 1)] : 0;
    if (s.rotation(last) != (shown + 270) % 360) std::abort();
    s.write(out.c_str());
    unlink(out.c_str());
    return 0;
}
