// The cross-reference section of both forms: the entries of each run of
// numbers, put down as offsets become known, and its subsections written out.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace folvane {

// Puts v in decimal at out; the number of bytes.
inline int put_num(char* out, int64_t v) {
    return static_cast<int>(std::to_chars(out, out + 24, v).ptr - out);
}

// Puts v in decimal with at least width characters, zero-padded after the
// sign, as printf's "%0*lld" does.
inline int put_padded(char* out, int64_t v, int width) {
    char digits[24];
    int n = put_num(digits, v);
    const int sign = v < 0 ? 1 : 0;
    int pad = width > n ? width - n : 0;
    if (sign) out[0] = '-';
    std::memset(out + sign, '0', static_cast<size_t>(pad));
    std::memcpy(out + sign + pad, digits + sign, static_cast<size_t>(n - sign));
    return pad + n;
}

// True when the numbers in use are so sparse (count objects under the highest
// number max) that one section from 0 to max would be mostly free entries: the
// table then lists only the numbers in use, in subsections, so that its size
// follows the objects written rather than the highest number.
inline bool sparse_numbers(int64_t max, int64_t count) {
    return max + 1 > 2 * count + 1024;
}

// One subsection of a sparse table: count entries from number first, whose
// text starts at byte at of its part's entries.
struct xref_run {
    int64_t first = 0, count = 0;
    size_t at = 0;
};

// The entries of the cross-reference section for numbers [first, upto), put
// down in ascending number once the objects' offsets are known: the last
// object with a number holds its slot. Entries are 20 bytes while offsets stay
// below 10^10. A sparse table has no free entries but the one of object 0, and
// notes where each run of consecutive numbers begins.
struct xref_text {
    std::vector<uint8_t> bytes;
    std::vector<xref_run> runs; // sparse only
    int64_t max = 0;
    int64_t next = 0;  // the first number without an entry
    int64_t prev = -1; // the offset in the slot of next - 1, or -1 (free)
    int64_t num = -1;  // the number whose slot is open, or -1
    int64_t slot = 0, gen = 0;
    bool sparse = false;
    const char* eol = " \n"; // the two bytes that end each entry

    xref_text(int64_t m, int64_t first, int64_t upto, int64_t objects, bool sp,
              const char* end_of_line = " \n")
        : max(m), next(first), sparse(sp), eol(end_of_line) {
        const int64_t entries = sp ? objects + 1 : (upto > first ? upto - first : 0);
        bytes.reserve(static_cast<size_t>(entries * 20 + 64));
    }
    void put(const char* p, int64_t n) { bytes.insert(bytes.end(), p, p + n); }
    // Notes that the entry for number k is about to be put down.
    void entry(int64_t k) {
        if (!sparse) return;
        if (!runs.empty() && runs.back().first + runs.back().count == k)
            runs.back().count++;
        else
            runs.push_back(xref_run{k, 1, bytes.size()});
    }
    // Free entries up to (not including) upto; a free entry repeats the offset
    // of the object just before it. A sparse table skips them.
    void free_upto(int64_t upto) {
        char line[32];
        if (sparse) {
            if (next == 0 && upto > 0) {
                entry(0);
                put("0000000000 65535 f", 18);
                put(eol, 2);
            }
            if (next < upto) next = upto;
            prev = -1;
            return;
        }
        for (; next < upto; next++) {
            int w = put_padded(line, next == 0 || prev < 0 ? 0 : prev, 10);
            std::memcpy(line + w, " 65535 f", 8);
            std::memcpy(line + w + 8, eol, 2);
            put(line, w + 10);
            prev = -1;
        }
    }
    void close_slot() {
        if (num < 0) return;
        free_upto(num);
        entry(num);
        char line[32];
        int w = put_padded(line, slot < 0 ? 0 : slot, 10);
        line[w++] = ' ';
        w += put_padded(line + w, gen, 5);
        std::memcpy(line + w, slot < 0 ? " f" : " n", 2);
        std::memcpy(line + w + 2, eol, 2);
        put(line, w + 4);
        prev = slot;
        next = num + 1;
        num = -1;
    }
    // The object with number n (not below any before it) and generation g
    // (as written) starts at offset at; a negative offset lists n as free.
    void object(int64_t n, int64_t g, int64_t at) {
        if (n < 0 || n > max) return;
        if (n != num) close_slot();
        num = n;
        slot = at;
        gen = g;
    }
    // Every number below upto has its entry.
    void finish(int64_t upto) {
        close_slot();
        free_upto(upto);
    }
};

// The record with number num among the ordered objects (the first one), or null.

// The sparse section: "xref", then each run of consecutive numbers as one
// subsection. A run that goes on from one part into the next is one subsection.
template <class Sink> void put_sparse_xref(Sink& b, const std::vector<xref_text>& xrefs) {
    b.text("xref\n", 5);
    char line[64];
    size_t part = 0, run = 0; // the next run not yet written
    const auto skip_empty = [&] {
        while (part < xrefs.size() && run == xrefs[part].runs.size()) {
            part++;
            run = 0;
        }
    };
    skip_empty();
    while (part < xrefs.size()) {
        // The subsection's count: this run and every run after it that goes on
        // from where it ends.
        const int64_t first = xrefs[part].runs[run].first;
        int64_t end = first;
        size_t p = part, r = run;
        while (p < xrefs.size()) {
            if (r == xrefs[p].runs.size()) {
                p++;
                r = 0;
                continue;
            }
            if (xrefs[p].runs[r].first != end) break;
            end += xrefs[p].runs[r].count;
            r++;
        }
        int w = put_num(line, first);
        line[w++] = ' ';
        w += put_num(line + w, end - first);
        line[w++] = '\n';
        b.text(line, w);
        // The entries of those runs, each a piece of its part's bytes.
        while (part < p || (part == p && run < r)) {
            const xref_text& x = xrefs[part];
            const size_t from = x.runs[run].at;
            const size_t to = run + 1 < x.runs.size() ? x.runs[run + 1].at : x.bytes.size();
            b.raw(x.bytes.data(), static_cast<int64_t>(from), static_cast<int64_t>(to - from));
            run++;
            skip_empty();
        }
    }
}

// Builds the whole output as slices into all (every one holding its own

// The section of the pieces xrefs, in number order, to b (which takes
// generated bytes through text(p, n) and pieces of a buffer through
// raw(base, from, n)): one subsection of size entries from 0, or, sparse, one
// per run of consecutive numbers.
template <class Sink>
void put_xref(Sink& b, const std::vector<xref_text>& xrefs, bool sparse, int64_t size) {
    if (sparse) {
        put_sparse_xref(b, xrefs);
        return;
    }
    char line[64];
    b.text(line, std::snprintf(line, sizeof line, "xref\n0 %ld\n", static_cast<long>(size)));
    for (const xref_text& x : xrefs) b.raw(x.bytes.data(), 0, static_cast<int64_t>(x.bytes.size()));
}

} // namespace folvane
