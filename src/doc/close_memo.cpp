// Dictionary ends for the object scan: short walks answered directly, long ones
// from a recorded walk, so that hostile inputs cost linear time in total.
#include "doc/close_memo.hpp"

#include "doc/dict.hpp"
#include "doc/lexer.hpp"
#include "doc/scan.hpp"

#include <algorithm>
#include <cstring>

namespace folvane {

// A walk from a "<<" follows a fixed path of tokens, and two walks that meet on
// the same step in the same mode go on in step. So one recorded walk answers
// every later walk that joins it:
// - a walk started at one of its "<<" steps closes at the first ">>" step after
//   it whose level before is one above the level before that "<<", unless an
//   "endobj" step comes first;
// - a string entered at one of its counted '(' (outside or inside a string) ends
//   at the first counted ')' after it whose depth before is one above that '('s;
// - a comment or hex string entered anywhere inside one that was read before
//   ends where that one ended (the first line end, or the first '>').
// A dictionary that does not close within k_budget bytes of plain walking is
// answered by recording its walk to the end of the data.

namespace {

constexpr int64_t k_budget = 1 << 16;

template <class Step> bool by_level(const Step& x, const Step& y) {
    return x.level != y.level ? x.level < y.level : x.rel < y.rel;
}

} // namespace

int64_t close_memo::comment_end(int64_t p) {
    if (p >= comment_.from && p < comment_.to) return comment_.to;
    const int64_t e = lex_comment_end(b_, p + 1, len_);
    comment_ = {p, e};
    return e;
}

// One past the '>' ending the hex string at p; -1 when none does, -2 when none
// does within budget bytes.
int64_t close_memo::hex_end(int64_t p, int64_t budget) {
    if (!(p >= hex_.from && p < hex_.to)) {
        const int64_t stop = len_ - p > budget ? p + budget : len_;
        const int64_t e = lex_hex_end(b_, p, stop);
        if (e < 0 && stop < len_) return -2;
        hex_ = {p, e < 0 ? len_ : e - 1};
    }
    return hex_.to < len_ ? hex_.to + 1 : -1;
}

bool close_memo::string_end_from_walk(int64_t p, int64_t& out) {
    for (walk& w : walks_) {
        if (w.base < 0 || p < w.base) continue;
        const auto rel = static_cast<uint32_t>(p - w.base);
        auto it = std::lower_bound(w.lparens.begin(), w.lparens.end(), rel,
                                   [](const step& t, uint32_t r) { return t.rel < r; });
        if (it == w.lparens.end() || it->rel != rel) continue;
        const step key{rel, it->level + 1};
        auto z = std::lower_bound(w.rparens.begin(), w.rparens.end(), key, by_level<step>);
        out = z != w.rparens.end() && z->level == key.level ? w.base + z->rel + 1 : -1;
        w.used = ++clock_;
        return true;
    }
    return false;
}

// dict_end(b, s, len) by plain walking, for s at a "<<"; false when more than
// k_budget bytes would be walked.
bool close_memo::walk_plain(int64_t s, int64_t& out) {
    out = -1;
    int64_t depth = 1, pos = s + 2, work = 2; // the "<<" at s read
    endobj_ahead ends(b_, len_);
    while (pos < len_) {
        if (work > k_budget) return false;
        const int64_t from = pos;
        pos = lex_find_dict_byte(b_, pos, len_);
        work += pos - from;
        if (ends.in(from, pos) >= 0) return true;
        if (pos >= len_) break;
        const uint8_t c = b_[pos];
        int64_t e;
        if (c == '%') {
            if (!(pos >= comment_.from && pos < comment_.to)) {
                const int64_t stop = len_ - pos > k_budget ? pos + k_budget : len_;
                e = lex_comment_end(b_, pos + 1, stop);
                if (e == stop && stop < len_) return false;
                comment_ = {pos, e};
            }
            work += comment_.to - pos;
            pos = comment_.to;
        } else if (c == '(') {
            if (!string_end_from_walk(pos, e)) {
                const int64_t stop = len_ - pos > k_budget ? pos + k_budget : len_;
                e = lex_literal_end(b_, pos, stop);
                if (e < 0 && stop < len_) return false;
                if (e > 0) work += e - pos;
            }
            if (e < 0) return true;
            pos = e;
        } else if (c == '<') {
            work += 2;
            if (pos + 1 < len_ && b_[pos + 1] == '<') {
                depth++;
                pos += 2;
                continue;
            }
            e = hex_end(pos, k_budget);
            if (e == -2) return false;
            if (e < 0) return true;
            work += e - pos;
            pos = e;
        } else {
            work += 2;
            if (pos + 1 < len_ && b_[pos + 1] == '>') {
                if (--depth == 0) {
                    out = pos;
                    return true;
                }
                pos += 2;
            } else {
                pos++;
            }
        }
    }
    return true;
}

// Records the walk from s to the end of the data into w.
void close_memo::record(walk& w, int64_t s) {
    w.base = s;
    w.opens.clear();
    w.closes.clear();
    w.lparens.clear();
    w.rparens.clear();
    w.ends.clear();
    auto rel = [s](int64_t p) { return static_cast<uint32_t>(p - s); };
    endobj_ahead ends(b_, len_);
    int64_t pos = s;
    int32_t level = 0;
    while (pos < len_) {
        const int64_t from = pos;
        pos = lex_find_dict_byte(b_, pos, len_);
        // The first "endobj" of a run of code is all a walk can meet: no "<<" stands
        // between it and the others.
        if (const int64_t e = ends.in(from, pos); e >= 0) w.ends.push_back(rel(e));
        if (pos >= len_) break;
        const uint8_t c = b_[pos];
        if (c == '%') {
            pos = comment_end(pos);
        } else if (c == '(') {
            pos = lex_literal_end(b_, pos, len_, [&](int64_t i, int64_t depth) {
                const step t{rel(i), static_cast<int32_t>(depth)};
                (b_[i] == '(' ? w.lparens : w.rparens).push_back(t);
            });
            if (pos < 0) break;
        } else if (c == '<') {
            if (pos + 1 < len_ && b_[pos + 1] == '<') {
                w.opens.push_back({rel(pos), level++});
                pos += 2;
            } else {
                pos = hex_end(pos, INT64_MAX);
                if (pos < 0) break;
            }
        } else if (pos + 1 < len_ && b_[pos + 1] == '>') {
            w.closes.push_back({rel(pos), level--});
            pos += 2;
        } else {
            pos++;
        }
    }
    std::sort(w.closes.begin(), w.closes.end(), by_level<step>);
    std::sort(w.rparens.begin(), w.rparens.end(), by_level<step>);
}

int64_t close_memo::close(int64_t s) {
    if (s < 0 || s + 1 >= len_ || b_[s] != '<' || b_[s + 1] != '<') return -1;
    auto answer = [&](walk& w) -> int64_t {
        if (w.base < 0 || s < w.base || s - w.base > UINT32_MAX) return -2;
        const auto rel = static_cast<uint32_t>(s - w.base);
        auto it = std::lower_bound(w.opens.begin(), w.opens.end(), rel,
                                   [](const step& t, uint32_t r) { return t.rel < r; });
        if (it == w.opens.end() || it->rel != rel) return -2;
        w.used = ++clock_;
        const step key{rel, it->level + 1};
        auto z = std::lower_bound(w.closes.begin(), w.closes.end(), key, by_level<step>);
        if (z == w.closes.end() || z->level != key.level) return -1;
        auto e = std::upper_bound(w.ends.begin(), w.ends.end(), rel);
        return e != w.ends.end() && *e < z->rel ? -1 : w.base + z->rel;
    };
    for (walk& w : walks_)
        if (int64_t c = answer(w); c != -2) return c;
    int64_t c;
    if (walk_plain(s, c)) return c;
    // Positions in a recorded walk are 32-bit: beyond 4 GiB of data after s the
    // walk is made plainly.
    if (len_ - s > int64_t{UINT32_MAX}) return dict_end(b_, s, len_);
    walk* slot = &walks_[0];
    for (walk& w : walks_)
        if (w.used < slot->used) slot = &w;
    record(*slot, s);
    return answer(*slot);
}

int64_t close_memo::stream_kw(int64_t s, int64_t& c) {
    c = close(s);
    if (c < 0) return -1;
    const int64_t i = skip_ws(b_, c + 2, len_);
    // Mostly "endobj" follows: its first byte already tells.
    return i < len_ && b_[i] == 's' && kw_at(b_, i, len_, "stream") ? i : -1;
}

} // namespace folvane
