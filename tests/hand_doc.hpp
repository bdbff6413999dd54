// Test support for the table and page-tree tests: documents whose object
// table is built by a small header scan here, independent of the loader's.
#pragma once

#include "doc/doc.hpp"
#include "load/load.hpp"
#include "support/fixture.hpp"

#include <cctype>
#include <string>

namespace hand {

// True in builds with AddressSanitizer or ThreadSanitizer, where timings are not
// meaningful.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

inline bool ws(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// One record per "N G obj" header of bytes, in file order: offsets, the
// "obj" keyword, a dictionary start and the next "endobj". Streams are not
// recognised. The table is not settled.
inline void scan(folvane::doc& d, const std::string& bytes) {
    fixture::set_bytes(d, bytes);
    size_t next_end = 0;
    for (size_t p = bytes.find("obj"); p != std::string::npos; p = bytes.find("obj", p + 1)) {
        if (p + 3 < bytes.size() && std::isalnum(static_cast<unsigned char>(bytes[p + 3])))
            continue;
        size_t i = p;
        if (i == 0 || !ws(bytes[i - 1])) continue;
        while (i > 0 && ws(bytes[i - 1])) i--;
        size_t gen_end = i;
        while (i > 0 && std::isdigit(static_cast<unsigned char>(bytes[i - 1]))) i--;
        if (i == gen_end || i == 0 || !ws(bytes[i - 1])) continue;
        size_t gen_start = i;
        while (i > 0 && ws(bytes[i - 1])) i--;
        size_t num_end = i;
        while (i > 0 && std::isdigit(static_cast<unsigned char>(bytes[i - 1]))) i--;
        if (i == num_end) continue;
        folvane::obj o;
        o.num = std::stoll(bytes.substr(i, num_end - i));
        o.gen = std::stoll(bytes.substr(gen_start, gen_end - gen_start));
        o.offset = static_cast<int64_t>(i);
        o.obj_kw = static_cast<int64_t>(p);
        size_t q = p + 3;
        while (q < bytes.size() && ws(bytes[q])) q++;
        if (q < bytes.size() && bytes[q] == '<') o.dict_start = static_cast<int64_t>(q);
        if (next_end != std::string::npos && next_end < p + 3)
            next_end = bytes.find("endobj", p + 3);
        size_t e = next_end;
        if (e == std::string::npos) continue;
        o.endobj_pos = static_cast<int64_t>(e);
        d.objs.push_back(o);
    }
}

// A record of an object-stream object with the given text (kept alive by the caller).
inline folvane::obj objstm_record(int64_t num, const std::string& text) {
    folvane::obj o;
    o.num = num;
    o.in_objstm = true;
    o.body = reinterpret_cast<const uint8_t*>(text.data());
    o.body_len = static_cast<int64_t>(text.size());
    return o;
}

// Scans bytes, takes /Root from root, settles the table and locates the
// page tree; the result of locate_page_tree.
inline bool load(folvane::doc& d, const std::string& bytes, int64_t root = 1) {
    scan(d, bytes);
    d.root_num = root;
    folvane::select_effective_objs(d);
    return folvane::locate_page_tree(d, "in.pdf");
}

} // namespace hand
