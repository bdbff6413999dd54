// Fuzz target for the cross-reference reader: the bytes read from memory and through
// pread with the smallest windows give the same result, and what it says holds.
#include "load/source.hpp"
#include "load/xref.hpp"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

using namespace folvane;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Positions are compared along with the values, so two readings that find equal numbers at
// different places in the file count as different.
bool same(const trailer_value& a, const trailer_value& b) {
    return a.found == b.found && a.kind == b.kind && a.start == b.start && a.end == b.end &&
           a.num == b.num && a.gen == b.gen && a.section == b.section;
}

// Leaves out problem, detail, bad_entries and offsets_checked, because a reading with
// check_offsets off may differ there while its chain is the same. The sizes are compared first, so
// the loops below can index b by a's bounds.
bool same_chain(const xref_result& a, const xref_result& b) {
    if (a.startxref_pos != b.startxref_pos || a.startxref != b.startxref ||
        a.sections.size() != b.sections.size() || a.entries.size() != b.entries.size() ||
        a.chain_complete != b.chain_complete)
        return false;
    for (size_t i = 0; i < a.sections.size(); i++) {
        const xref_section &x = a.sections[i], &y = b.sections[i];
        if (x.offset != y.offset || x.start != y.start || x.form != y.form ||
            x.dict_start != y.dict_start || x.dict_end != y.dict_end ||
            x.stream_offset != y.stream_offset || x.stream_num != y.stream_num ||
            x.entries != y.entries || x.prev != y.prev)
            return false;
    }
    for (size_t i = 0; i < a.entries.size(); i++) {
        const xref_entry &x = a.entries[i], &y = b.entries[i];
        if (x.num != y.num || x.x != y.x || x.y != y.y || x.kind != y.kind) return false;
    }
    const trailer_facts &s = a.trailer, &t = b.trailer;
    return same(s.root, t.root) && same(s.info, t.info) && same(s.encrypt, t.encrypt) &&
           same(s.id, t.id) && same(s.size, t.size);
}

// Adds the verdict fields to the chain, for two readings that both check offsets.
bool same(const xref_result& a, const xref_result& b) {
    return same_chain(a, b) && a.problem == b.problem && a.detail == b.detail &&
           a.bad_entries == b.bad_entries && a.offsets_checked == b.offsets_checked;
}

// One file descriptor in memory for the process, refilled for each input.
int scratch_fd() {
    // The static initializer runs once, so later inputs reuse the same descriptor, which stays
    // open until the process exits.
    static const int fd = [] {
        const int f = memfd_create("xref_fuzz", MFD_CLOEXEC);
        if (f < 0) std::abort();
        return f;
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto n = static_cast<int64_t>(size);
    memory_source mem(data, n);
    const xref_result a = read_xref(mem);

    const int fd = scratch_fd();
    // Emptied first, or a shorter input would keep the tail of a longer one before it.
    if (ftruncate(fd, 0) != 0) std::abort();
    // pwrite may store fewer bytes than asked, so the loop goes on from where it stopped; an empty
    // input skips it and leaves an empty file.
    for (size_t done = 0; done < size;) {
        const ssize_t w = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (w <= 0) std::abort();
        done += static_cast<size_t>(w);
    }
    file_source file(fd, 16);
    const xref_result b = read_xref(file, {.check_offsets = true, .window = 1});
    check(same(a, b));
    // Equal results are not enough: a read error must not have passed unnoticed.
    check(!file.failed());

    // A lazy reading sees the same chain; only the verdict on the offsets is left open.
    const xref_result lazy = read_xref(mem, {.check_offsets = false});
    check(same_chain(a, lazy));
    // With the offsets unchecked the result must not call itself sound, even where the full
    // reading does.
    check(!lazy.offsets_checked && !lazy.sound());

    // What the result says holds.
    check(a.problem == xref_problem::none || !a.detail.empty());
    // Ties the table's size to the input's: 100 bytes may give at most 100 / 2 + 4096 = 4146
    // entries, whatever count the file declares.
    check(static_cast<int64_t>(a.entries.size()) <= n / 2 + 4096);
    // Strictly ascending, so no object number appears twice.
    for (size_t i = 1; i < a.entries.size(); i++) check(a.entries[i - 1].num < a.entries[i].num);
    for (const xref_section& s : a.sections) {
        check(s.offset >= 0 && s.offset <= s.start && s.start < n);
        // A negative dict_start marks a section without a dictionary range to check.
        check(s.dict_start < 0 || (s.dict_start < s.dict_end && s.dict_end <= n));
    }
    for (const trailer_value* t :
         {&a.trailer.root, &a.trailer.info, &a.trailer.encrypt, &a.trailer.id, &a.trailer.size})
        check(!t->found || (0 <= t->start && t->start <= t->end && t->end <= n));
    if (a.sound()) {
        check(a.chain_complete && a.bad_entries == 0 && !a.sections.empty());
        for (const xref_entry& e : a.entries) {
            if (e.kind == xref_kind::in_use) {
                object_header h;
                check(header_matches(mem, e.offset(), e.num, e.gen(), &h));
                check(h.start >= e.offset() && h.body <= n);
            } else if (e.kind == xref_kind::compressed) {
                // The containing stream must itself be in use, not free or compressed.
                const xref_entry* c = a.find(e.stream());
                check(c && c->kind == xref_kind::in_use);
            }
        }
    }
    // Numbers are unique, so the lookup must return this very element, which the address
    // comparison proves.
    for (const xref_entry& e : a.entries) check(a.find(e.num) == &e);

    // The stream extent of every stream section holds inside the file.
    for (const xref_section& s : a.sections) {
        // A hybrid section's stream lies at stream_offset, apart from the section's own start.
        const int64_t at = s.form == xref_form::hybrid ? s.stream_offset : s.start;
        object_header h;
        if (s.form == xref_form::table || !read_object_header(mem, at, h)) continue;
        stream_extent e;
        // Gives -1 for a number that is absent, not in use or of another generation.
        const offset_lookup lookup = [&](int64_t num, int64_t gen) -> int64_t {
            const xref_entry* x = a.find(num);
            return x && x->kind == xref_kind::in_use && x->gen() == gen ? x->offset() : -1;
        };
        if (read_stream_extent(mem, h, lookup, e))
            check(e.dict_start < e.dict_end && e.dict_end <= e.data_start &&
                  e.data_start <= e.data_end && e.data_end <= n);
    }
    return 0;
}
