// Fuzz target comparing the two readings: wherever the lazy reading (through the
// cross-reference chain) succeeds, the full reading (every byte scanned) must succeed
// too and give the same answers: the page count and, for the first pages, each page's
// rotation, displayed size and page object number.
//
// The two readings knowingly differ on damaged files: the lazy one trusts the chain and
// checks only the objects it reads, the full one repairs from what its scan finds (the
// latest definition of a number wins, a stream ends at "endstream", a header must
// stand as a token outside comments). So the answers are compared only where the chain
// is sound and the objects the file defines are exactly those the chain names: every
// "N G obj" the target's own scan finds starts where an in-use entry's header starts,
// and the other way round.
#include "chain_check.hpp"
#include "scratch.hpp"
#include "session.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& scratch() {
    return fuzz_scratch::scratch("folvane-lazy");
}

// The pages compared: enough to cover every shape of tree the fuzzer builds.
constexpr int32_t k_pages_compared = 300;

bool same_size(const folvane::page_size& a, const folvane::page_size& b) {
    return a.known == b.known && a.width == b.width && a.height == b.height && a.shape == b.shape;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = scratch() + "/in.pdf";
    fuzz_scratch::spill(in, data, size);

    // Without the comparison both readings still run on every input.
    if (!fuzz_scratch::strict()) {
        folvane::session lazy, full;
        lazy.load_incremental(in.c_str());
        full.load(in.c_str());
        return 0;
    }
    if (!fuzz_chain::chain_names_every_object(in, data, size)) return 0;
    // A lazy reading that fails sends the caller to the full reading: nothing to compare.
    folvane::session lazy;
    if (!lazy.load_incremental(in.c_str())) return 0;
    const int32_t count = lazy.page_count();
    if (count < 1) std::abort();

    folvane::session full;
    if (!full.load(in.c_str())) {
        // The full reading refuses an encrypted file whose password it lacks, while the
        // lazy one reads such a file's plain objects, which need none: a difference by design.
        const folvane::error_kind k = folvane::session::last_error_kind();
        if (k == folvane::error_kind::encrypted || k == folvane::error_kind::password) return 0;
        std::abort();
    }
    if (full.page_count() != count) std::abort();
    for (int32_t p = 1; p <= std::min(count, k_pages_compared); p++) {
        if (lazy.page_object(p) != full.page_object(p)) std::abort();
        if (lazy.rotation(p) != full.rotation(p)) std::abort();
        if (!same_size(lazy.size(p), full.size(p))) std::abort();
    }
    return 0;
}
