// Fuzz target for loading on threads: every input is loaded on one thread and on
// several (threads forced even on tiny inputs) and must give the same outcome.
#include "error.hpp"
#include "scratch.hpp"
#include "session.hpp"
#include "util/parallel.hpp"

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

std::string slurp(const std::string& path) {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// The answers, the messages and the written bytes of one load of in.
std::string outcome(const std::string& in, const char* threads) {
    setenv("FOLVANE_THREADS", threads, 1);
    const std::string out = scratch() + "/out.pdf";
    folvane::session s;
    // A message counts where a call fails: a call that succeeds may leave the
    // text of an earlier one.
    std::string r =
        s.load(in.c_str()) ? "loaded\n" : std::string("failed: ") + folvane::last_error();
    const int32_t count = s.page_count();
    r += "\n" + std::to_string(count) + " " + std::to_string(s.max_object_number()) + "\n";
    if (count < 1) return r;
    // The answers for the first pages at once (on threads), then one at a time.
    std::vector<int32_t> pages;
    for (int32_t p = 1; p <= count && p <= 64; p++) pages.push_back(p);
    std::vector<folvane::page_facts> facts(pages.size());
    if (!s.describe(pages, facts)) std::abort();
    for (const folvane::page_facts& f : facts)
        r += std::to_string(f.rotation) + " " + f.size.width + "x" + f.size.height + "\n";
    for (int32_t p : pages) {
        const folvane::page_size z = s.size(p);
        r += std::to_string(s.rotation(p)) + " " + std::to_string(s.page_object(p)) + " " +
             z.width + "x" + z.height + "\n";
    }
    s.turn_all(folvane::turn_mode::by, 90);
    r += s.write(out.c_str()) ? slurp(out) : std::string("write failed: ") + folvane::last_error();
    const int32_t last = count;
    s.turn(std::span<const int32_t>(&last, 1), folvane::turn_mode::to, 180);
    r += s.write(out.c_str()) ? slurp(out) : std::string("write failed: ") + folvane::last_error();
    unlink(out.c_str());
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    folvane::set_parallel_min_bytes(0);
    const std::string in = scratch() + "/in.pdf";
    fuzz_scratch::spill(in, data, size);
    // The split into parts follows the thread count: several counts, several splits.
    const std::string one = outcome(in, "1");
    for (const char* t : {"2", "5", "16"})
        if (outcome(in, t) != one) std::abort();
    return 0;
}
