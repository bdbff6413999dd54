// Fuzz target holding the reading for answers to the full reading on every input: the
// same result, message and kind, page count and, for the first pages, each page's
// rotation, displayed size and shape, and the same refusal of a page out of range.
#include "scratch.hpp"
#include "session.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string& scratch() {
    return fuzz_scratch::scratch("folvane-answers");
}

// The pages compared: enough to cover every shape of tree the fuzzer builds.
constexpr int32_t k_pages_compared = 300;

struct outcome {
    bool ok = false;
    std::string message;
    folvane::error_kind kind{};
};

outcome loaded(bool ok) {
    outcome o;
    o.ok = ok;
    if (!ok) {
        o.message = folvane::session::last_error();
        o.kind = folvane::session::last_error_kind();
    }
    return o;
}

void differs(const char* what, int32_t page) {
    std::fprintf(stderr, "answers differ: %s (page %d)\n", what, page);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = scratch() + "/in.pdf";
    fuzz_scratch::spill(in, data, size);

    folvane::session answers, full;
    const outcome a = loaded(answers.load_answers(in.c_str()));
    const outcome b = loaded(full.load(in.c_str()));
    if (a.ok != b.ok) differs("load result", 0);
    if (a.message != b.message || a.kind != b.kind) differs("load message", 0);
    if (!a.ok) return 0;
    const int32_t count = full.page_count();
    if (answers.page_count() != count) differs("page count", 0);
    for (int32_t p = 1; p <= std::min(count, k_pages_compared); p++) {
        if (answers.rotation(p) != full.rotation(p)) differs("rotation", p);
        const folvane::page_size x = answers.size(p), y = full.size(p);
        if (x.known != y.known || x.width != y.width || x.height != y.height || x.shape != y.shape)
            differs("size", p);
        if (answers.shape(p) != full.shape(p)) differs("shape", p);
    }
    // A page beyond the last is refused with the same message.
    const int64_t r1 = answers.rotation(count + 1);
    const std::string m1 = folvane::session::last_error();
    const int64_t r2 = full.rotation(count + 1);
    if (r1 != r2 || m1 != folvane::session::last_error()) differs("page out of range", count + 1);
    return 0;
}
