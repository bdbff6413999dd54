// The walk over the cross-reference chain: the search for the last startxref and
// the steps from section to section, with their checks, for both readings.
#include "load/chain.hpp"

#include "doc/lexer.hpp"
#include "doc/scan.hpp"
#include "util/mem_search.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace folvane {

namespace {

// True when c, next to a keyword, makes it part of a longer word.
bool joins(chain_syntax syntax, uint8_t c) {
    return syntax == chain_syntax::words ? is_alnum(c) : lex_regular(c);
}

// The offset after startxref, read from p on in b[0, n) by the syntax's rule.
bool offset_after(chain_syntax syntax, const uint8_t* b, int64_t p, int64_t n, int64_t& out) {
    if (syntax == chain_syntax::words) {
        out = parse_int_at(b, n, &p);
        return out >= 0;
    }
    lexer lx(b, p, n);
    const token t = lx.next_code();
    return t.kind == tok::integer && t.end - t.start <= k_max_digits && is_digit(b[t.start]) &&
           token_int(b, t, out);
}

} // namespace

startxref_at find_startxref(byte_source& src, chain_syntax syntax, int64_t window) {
    static constexpr char kw[] = "startxref";
    constexpr int64_t k = sizeof kw - 1;
    const int64_t size = src.size();
    startxref_at out;
    for (int64_t want = std::max<int64_t>(window, 1);; want *= 4) {
        const int64_t from = size > want ? size - want : 0;
        const auto w = src.read(from, size - from);
        const uint8_t* b = w.data();
        const int64_t n = static_cast<int64_t>(w.size());
        // Candidates are found by their 'x', which text holds far less often than 's'.
        for (int64_t p = n - k; p >= 0; p--) {
            const void* hit = find_last_byte(b + 5, 'x', static_cast<size_t>(p + 1));
            if (!hit) break;
            p = static_cast<const uint8_t*>(hit) - (b + 5);
            if (p + k > n || std::memcmp(b + p, kw, k) != 0) continue;
            // Both readings take the keyword as a token, no regular byte beside it, so
            // that they find the same one ("+startxref" is none to either).
            if (p + k < n && lex_regular(b[p + k])) continue;
            // At the window's start the byte before is unknown: a longer window decides.
            if (p > 0 ? lex_regular(b[p - 1]) : from > 0) continue;
            out.pos = from + p;
            out.has_offset = offset_after(syntax, b, p + k, n, out.offset);
            if (!out.has_offset) out.offset = -1;
            return out;
        }
        if (from == 0 || n < size - from) return out;
    }
}

int64_t skip_space(byte_source& src, int64_t pos, int64_t* walked, int64_t window) {
    const int64_t from = pos;
    int64_t want = window;
    while (pos < src.size()) {
        const auto w = src.read(pos, want);
        if (w.empty()) break;
        const int64_t n = static_cast<int64_t>(w.size());
        const int64_t p = lex_skip_space(w.data(), 0, n);
        if (p < n) {
            *walked = pos + p - from;
            return pos + p;
        }
        pos += n;
        want = n * 2;
    }
    *walked = pos - from;
    return -1;
}

bool chain_walk::kind_at(int64_t start, section_kind& kind) {
    // Words look at the byte before "xref" too.
    const int64_t lo = syntax_ == chain_syntax::words && start > 0 ? start - 1 : start;
    const auto w = src_.read(lo, start - lo + 8);
    const uint8_t* b = w.data();
    const int64_t n = static_cast<int64_t>(w.size()), r = start - lo;
    if (n - r >= 4 && std::memcmp(b + r, "xref", 4) == 0 && (r == 0 || !joins(syntax_, b[0])) &&
        (n - r == 4 || !joins(syntax_, b[r + 4]))) {
        kind = section_kind::table;
        return true;
    }
    if (n - r >= 1 && is_digit(b[r])) {
        kind = section_kind::object;
        return true;
    }
    return false;
}

chain_end chain_walk::run(int64_t offset, const reader& read) {
    std::unordered_set<int64_t> seen;
    for (int index = 0;; index++) {
        if (index == limits_.max_sections) return chain_end::too_many;
        if (offset < 0 || offset >= src_.size()) return chain_end::outside;
        int64_t walked = 0;
        const int64_t start = skip_space(src_, offset, &walked, window_);
        if (!spend(walked)) return chain_end::overspent;
        if (start < 0) return chain_end::only_space;
        if (!seen.insert(start).second) return chain_end::loop;
        chain_step step{index, offset, start, section_kind::table};
        if (!kind_at(start, step.kind)) return chain_end::neither;
        if (!read(step, offset)) return chain_end::read;
    }
}

} // namespace folvane
