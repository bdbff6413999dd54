// The input's identity as the writer keeps it: the header's version and the
// two strings of the trailer /ID, read as token spans.
#include "load/identity.hpp"

#include "doc/scan.hpp"
#include "util/mem_search.hpp"

#include <cstring>

namespace folvane {

int32_t header_version(const uint8_t* data, int64_t len) {
    if (!data || len < 8) return 0;
    const size_t window = static_cast<size_t>(len < 1024 ? len : 1024);
    const void* hit = find_bytes(data, window, "%PDF-", 5);
    if (!hit) return 0;
    const int64_t p = static_cast<const uint8_t*>(hit) - data;
    if (p + 8 > len || !is_digit(data[p + 5]) || data[p + 6] != '.' || !is_digit(data[p + 7]))
        return 0;
    if (p + 8 < len && is_digit(data[p + 8])) return 0;
    return (data[p + 5] - '0') * 10 + (data[p + 7] - '0');
}

namespace {

// True when the hex string [start, end) ('<' and '>' included) holds only
// hexadecimal digits and white space, as an /ID string written by a reader must.
bool hex_digits_only(const uint8_t* b, int64_t start, int64_t end) {
    for (int64_t i = start + 1; i + 1 < end; i++) {
        const uint8_t c = b[i];
        const bool hex = is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex && !lex_space(c)) return false;
    }
    return true;
}

} // namespace

bool offer_id(doc& d, const dict_value& v, bool replace) {
    if (v.kind != val::array) return false;
    int64_t span[4];
    array_cursor c(d.data, v);
    dict_value e;
    for (int k = 0; k < 2; k++) {
        if (!c.next(e) || (e.kind != val::string && e.kind != val::hex_string)) return false;
        if (e.kind == val::hex_string && !hex_digits_only(d.data, e.first.start, e.end))
            return false;
        span[2 * k] = e.first.start;
        span[2 * k + 1] = e.end;
    }
    if (c.next(e)) return false;
    if (!replace && d.facts.id1_start >= 0) return true;
    d.facts.id1_start = span[0];
    d.facts.id1_end = span[1];
    d.facts.id2_start = span[2];
    d.facts.id2_end = span[3];
    return true;
}

void record_file(input_facts& f, const input_stat& st) {
    f.from_file = true;
    f.dev = st.dev;
    f.ino = st.ino;
    f.size = st.size;
    f.mtime_ns = st.mtime_ns;
    f.ctime_ns = st.ctime_ns;
}

} // namespace folvane
