// Fuzz target of the incremental path: read through the cross-reference chain, turn a
// page, append, and read the result again with both readings, which must agree.
#include "chain_check.hpp"
#include "load/source.hpp"
#include "load/xref.hpp"
#include "scratch.hpp"
#include "session.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

const std::string& scratch() {
    return fuzz_scratch::scratch("folvane-incr");
}

std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// True when the bytes hold a "stream" keyword after their last "endstream": the full
// reading then takes everything after it, an appended update too, as that stream's data.
bool ends_inside_stream(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t end = text.rfind("endstream");
    for (size_t p = text.rfind("stream"); p != std::string_view::npos && p > 0;
         p = text.rfind("stream", p - 1)) {
        if (end != std::string_view::npos && p <= end + 3) return false;
        if (p < 3 || text.compare(p - 3, 3, "end") != 0) return true;
    }
    return false;
}

std::vector<int64_t> rotations(const folvane::session& s) {
    std::vector<int64_t> r;
    for (int32_t p = 1; p <= s.page_count(); p++) r.push_back(s.rotation(p));
    return r;
}

std::vector<int64_t> objects(const folvane::session& s) {
    std::vector<int64_t> r;
    for (int32_t p = 1; p <= s.page_count(); p++) r.push_back(s.page_object(p));
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = scratch() + "/in.pdf", out = scratch() + "/out.pdf",
                      inplace = scratch() + "/inplace.pdf";
    fuzz_scratch::spill(in, data, size);
    folvane::session lazy;
    if (!lazy.load_incremental(in.c_str())) return 0;
    if (lazy.page_count() < 1) std::abort();
    const std::vector<int64_t> before = rotations(lazy);
    const int32_t page = static_cast<int32_t>(size % static_cast<size_t>(lazy.page_count())) + 1;
    // The reading that stops at the page gives the first pages of the whole one (all
    // of them where it falls back to the whole reading).
    {
        folvane::session part;
        if (!part.load_incremental(in.c_str(), page)) std::abort();
        const std::vector<int64_t> r = rotations(part), o = objects(part), all = objects(lazy);
        if (part.page_count() != page && part.page_count() != lazy.page_count()) std::abort();
        if (!std::equal(r.begin(), r.end(), before.begin()) ||
            !std::equal(o.begin(), o.end(), all.begin()))
            std::abort();
    }
    const int32_t one[] = {page};
    if (!lazy.turn(std::span<const int32_t>(one, 1), folvane::turn_mode::by, 90)) std::abort();
    // The session's answers after the turn (a page object listed twice turns both).
    const std::vector<int64_t> want = rotations(lazy);
    unlink(out.c_str());
    if (!lazy.write(out.c_str(), folvane::write_form::incremental)) return 0;
    const std::vector<uint8_t> result = slurp(out);
    if (result.size() < size || !std::equal(data, data + size, result.begin())) std::abort();

    // In place gives the same bytes.
    fuzz_scratch::spill(inplace, data, size);
    folvane::session again;
    if (!again.load_incremental(inplace.c_str())) std::abort();
    if (!again.turn(std::span<const int32_t>(one, 1), folvane::turn_mode::by, 90)) std::abort();
    if (again.write(folvane::destination::loaded_file(), folvane::write_form::incremental) &&
        slurp(inplace) != result)
        std::abort();

    // The update's chain always parses. It reads back with the same page objects, except
    // where a page's text holds its /Type after the dictionary's close, which the rewrite
    // of an object-stream page does not carry into the plain object.
    {
        auto src = folvane::file_source::open(out.c_str());
        folvane::xref_options opt;
        opt.check_offsets = false;
        if (!src || folvane::read_xref(*src, opt).problem != folvane::xref_problem::none)
            std::abort();
    }
    folvane::session back;
    if (!back.load_incremental(out.c_str())) return 0;
    if (objects(back) != objects(lazy)) std::abort();
    // Where the full reading agrees with the chain on the input, the update answers the
    // turn (or what a full rewrite answers), and the full reading of the update agrees
    // unless its byte scan misses the appended object or reads the tree otherwise
    // (damaged inputs the chain reads soundly).
    folvane::session full_in, full_out, rewritten;
    if (!full_in.load(in.c_str())) return 0;
    if (rotations(full_in) != before || objects(full_in) != objects(lazy)) return 0;
    if (!full_in.turn(std::span<const int32_t>(one, 1), folvane::turn_mode::by, 90)) std::abort();
    const std::string full = scratch() + "/full.pdf";
    if (!full_in.write(full.c_str())) return 0;
    if (!rewritten.load(full.c_str())) return 0; // the full path's own concern
    const std::vector<int64_t> answer = rotations(back);
    // A page may keep its old answer where its first /Rotate holds no number and the
    // rewrite adds a second one; and where the two readings take different definitions
    // of one number, each path turns its own.
    if (answer != want && answer != rotations(rewritten) && answer != before) std::abort();
    // The byte scan may see a damaged tree otherwise once a page is a plain object.
    if (!full_out.load(out.c_str()) || objects(full_out) != objects(lazy)) return 0;
    if (ends_inside_stream(data, size)) return 0;
    const std::vector<int64_t> got = rotations(full_out);
    if (got != answer && got != before) std::abort();
    // Where the input's chain names every object it holds, the byte scan finds the
    // appended page too: the turned page object, wherever the tree lists it, has the
    // turned rotation.
    if (!fuzz_chain::chain_names_every_object(in, data, size)) return 0;
    const std::vector<int64_t> in_pages = objects(lazy);
    const int64_t turned = lazy.page_object(page);
    for (size_t i = 0; i < in_pages.size(); i++)
        if (in_pages[i] == turned && got[i] != want[i]) std::abort();
    return 0;
}
