// Fuzz target over encrypted inputs: the first byte picks the password given (none, the
// user's, the owner's or a wrong one), the rest is the file. Both readings run; where one
// loads, every page is described, turned and written, and (unless FOLVANE_FUZZ_LENIENT
// is set) the output must load again with the same password and show the turned rotations.
#include "scratch.hpp"
#include "session.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string& scratch() {
    return fuzz_scratch::scratch("folvane-crypt");
}

constexpr int32_t k_pages_turned = 300;

// The page objects of what s loaded, in page order.
std::vector<int64_t> page_objects(const folvane::session& s) {
    std::vector<int64_t> r;
    for (int32_t p = 1; p <= s.page_count(); p++) r.push_back(s.page_object(p));
    return r;
}

// Sets the password the selector picks; the seeds are encrypted with these.
void give_password(folvane::session& s, uint8_t selector) {
    static const char* const passwords[] = {nullptr, "user-pw", "owner-pw", "wrong-pw"};
    const char* pw = passwords[selector & 3];
    if (pw) s.set_password(pw);
}

// Describes, turns and writes what s loaded; the rotations written, or empty when the
// write failed or s is not encrypted (the full rewrite of damaged plain files is the
// other targets' concern).
std::vector<int64_t> turn_and_write(folvane::session& s, const std::string& out,
                                    folvane::write_form form) {
    std::vector<int64_t> want;
    const int32_t n = std::min(s.page_count(), k_pages_turned);
    std::vector<int32_t> pages;
    for (int32_t p = 1; p <= n; p++) pages.push_back(p);
    std::vector<folvane::page_facts> facts(pages.size());
    if (!s.describe(pages, facts)) std::abort();
    if (!s.turn(pages, folvane::turn_mode::by, 90)) std::abort();
    for (int32_t p = 1; p <= n; p++) want.push_back(s.rotation(p));
    std::remove(out.c_str());
    if (!s.write(folvane::destination(out.c_str()), form) || !s.encrypted()) return {};
    return want;
}

// Unless lenient: out, read with the same password through its cross-reference
// chain as readers read an update (an encrypted file is written as one in both forms),
// shows want. The full reading is not asked: on a damaged input it may prefer an older
// definition that its scan finds to the update's.
void check_output(uint8_t selector, const std::string& out, const std::vector<int64_t>& want) {
    if (!fuzz_scratch::round_trip() || want.empty()) return;
    folvane::session back;
    give_password(back, selector);
    if (!back.load_incremental(out.c_str())) std::abort();
    for (size_t i = 0; i < want.size(); i++)
        if (back.rotation(static_cast<int32_t>(i + 1)) != want[i]) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const std::string in = scratch() + "/in.pdf", out = scratch() + "/out.pdf";
    fuzz_scratch::spill(in, data + 1, size - 1);

    // The chain-following reading first: an output is read back that way only where
    // the input reads that way (a full reading repairs what the chain leaves broken).
    folvane::session lazy;
    give_password(lazy, selector);
    const bool chained = lazy.load_incremental(in.c_str());
    if (chained)
        check_output(selector, out, turn_and_write(lazy, out, folvane::write_form::incremental));
    folvane::session full;
    give_password(full, selector);
    if (full.load(in.c_str())) {
        // The full reading's update is read back through the chain: it answers for the
        // full reading's pages only where both readings list the same page objects (on
        // a damaged file each may take another definition of a number).
        const bool same = chained && page_objects(full) == page_objects(lazy);
        const std::vector<int64_t> want = turn_and_write(full, out, folvane::write_form::full);
        if (same) check_output(selector, out, want);
    }
    return 0;
}
