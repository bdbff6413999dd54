// Whether a file is one whose readings promise the same objects: its cross-reference
// chain is sound and names every object header the file holds, so that the full
// reading's scan finds exactly the definitions the chain names.
#pragma once

#include "load/source.hpp"
#include "load/xref.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace fuzz_chain {

inline bool space(uint8_t c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

inline bool digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// True for the bytes the full reading's scan lets stand before a header's number: any
// but a letter or a digit (so "\x962 0 obj" is a header to it, as "x2 0 obj" is not).
inline bool may_precede(uint8_t c) {
    return !digit(c) && !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

// The start of every "N G obj" whose N follows a byte the scan lets stand there (or
// the file's start) on a line without a '%' before it, its parts apart by white space
// other than NUL: the headers both readings see.
inline std::set<int64_t> headers(const uint8_t* b, size_t n) {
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
        if (q == 0 || may_precede(b[q - 1])) out.insert(static_cast<int64_t>(q));
    }
    return out;
}

// How many times word stands in the bytes.
inline size_t occurrences(const uint8_t* b, size_t n, std::string_view word) {
    const std::string_view text(reinterpret_cast<const char*>(b), n);
    size_t count = 0;
    for (size_t p = text.find(word); p != std::string_view::npos; p = text.find(word, p + 1))
        count++;
    return count;
}

// True when the file's chain is sound, names every header of the file, and its sections
// are the only trailers and cross-reference streams in it (the full reading takes
// /Root from the last trailer in the file, on the chain or not): where the two
// readings promise the same answers.
inline bool chain_names_every_object(const std::string& path, const uint8_t* data, size_t size) {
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
    size_t tables = 0, streams = 0;
    for (const folvane::xref_section& sec : x.sections) {
        if (sec.form != folvane::xref_form::stream) tables++;
        if (sec.form != folvane::xref_form::table) streams++;
    }
    return occurrences(data, size, "trailer") == tables &&
           occurrences(data, size, "/XRef") == streams && named == headers(data, size);
}

} // namespace fuzz_chain
