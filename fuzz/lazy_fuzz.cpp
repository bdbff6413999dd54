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
#include "load/source.hpp"
#include "load/xref.hpp"
#include "scratch.hpp"
#include "session.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string& scratch() {
    return fuzz_scratch::scratch("folvane-lazy");
}

// The pages compared: enough to cover every shape of tree the fuzzer builds.
constexpr int32_t k_pages_compared = 300;

bool same_size(const folvane::page_size& a, const folvane::page_size& b) {
    return a.known == b.known && a.width == b.width && a.height == b.height && a.shape == b.shape;
}

bool space(uint8_t c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

bool digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// The start of every "N G obj" whose N follows white space (or the file's start) on a
// line without a '%' before it, its parts apart by white space other than NUL: the
// headers both readings see.
std::set<int64_t> headers(const uint8_t* b, size_t n) {
    std::set<int64_t> out;
    size_t line = 0;   // where the current line starts
    bool note = false; // a '%' stands on it before here
    for (size_t p = 0; p < n; p++) {
        if (b[p] == '\n' || b[p] == '\r') {
            line = p + 1;
            note = false;
        } else if (b[p] == '%') {
            note = true;
        }
        if (note || p + 3 > n || b[p] != 'o' || b[p + 1] != 'b' || b[p + 2] != 'j') continue;
        size_t q = p;
        if (q == 0 || !space(b[q - 1])) continue;
        while (q > line && space(b[q - 1])) q--;
        if (q == line || !digit(b[q - 1])) continue;
        while (q > line && digit(b[q - 1])) q--;
        if (q == line || !space(b[q - 1])) continue;
        while (q > line && space(b[q - 1])) q--;
        if (q == line || !digit(b[q - 1])) continue;
        while (q > line && digit(b[q - 1])) q--;
        if (q == 0 || space(b[q - 1])) out.insert(static_cast<int64_t>(q));
    }
    return out;
}

// True when the file's chain is sound and names every header of the file: where the
// two readings promise the same answers.
bool chain_names_every_object(const std::string& path, const uint8_t* data, size_t size) {
    auto src = folvane::file_source::open(path.c_str());
    if (!src) return false;
    const folvane::xref_result x = folvane::read_xref(*src);
    if (!x.sound()) return false;
    std::set<int64_t> named;
    for (const folvane::xref_entry& e : x.entries) {
        folvane::object_header h;
        if (e.kind != folvane::xref_kind::in_use) continue;
        if (!folvane::read_object_header(*src, e.offset(), h)) return false;
        named.insert(h.start);
    }
    return named == headers(data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = scratch() + "/in.pdf";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    if (!chain_names_every_object(in, data, size)) return 0;
    // A lazy reading that fails sends the caller to the full reading: nothing to compare.
    folvane::session lazy;
    if (!lazy.load_incremental(in.c_str())) return 0;
    const int32_t count = lazy.page_count();
    if (count < 1) std::abort();

    folvane::session full;
    if (!full.load(in.c_str())) {
        // The full reading refuses every file that names /Encrypt, while the lazy one
        // reads such a file's plain objects, which need no password: a difference by design.
        if (folvane::session::last_error_kind() == folvane::error_kind::encrypted) return 0;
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
