// Object scan: every N G obj header in the file with its dictionary, stream
// and endobj extents; stream ends from /Length; removal of nested headers.
#include "doc/scan.hpp"
#include "load/load.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace folvane {

namespace {

// ---------------------------------------------------------------------------
// Keyword positions

// Ascending positions of every whole occurrence of one keyword in the file.
// Wholeness depends only on the bytes around an occurrence, so the first
// whole occurrence at or after s (find_kw) is one binary search. When the
// list cannot be allocated, find_kw answers directly.
struct kw_index {
    const char* kw = nullptr;
    std::vector<int64_t> pos;
    bool built = false;
    bool ok = false;
};

// Fills ix with the whole occurrences of ix.kw in b[0, len). Candidates are
// found by their last byte with memchr, which runs far faster than memmem.
void kw_index_build(kw_index& ix, const uint8_t* b, int64_t len) {
    ix.built = true;
    const auto k = static_cast<int64_t>(std::strlen(ix.kw));
    const int last = static_cast<uint8_t>(ix.kw[k - 1]);
    try {
        int64_t i = k - 1;
        while (i < len) {
            const void* hit = std::memchr(b + i, last, static_cast<size_t>(len - i));
            if (!hit) break;
            const int64_t e = static_cast<const uint8_t*>(hit) - b + 1;
            const int64_t p = e - k;
            i = e;
            if (std::memcmp(b + p, ix.kw, static_cast<size_t>(k - 1)) != 0) continue;
            if ((p == 0 || !is_alnum(b[p - 1])) && (e == len || !is_alnum(b[e])))
                ix.pos.push_back(p);
        }
        ix.ok = true;
    } catch (const std::bad_alloc&) {
        ix.pos = {};
        ix.ok = false;
    }
}

// find_kw(b, len, s, ix.kw), building the index on first use.
int64_t kw_next(kw_index& ix, const uint8_t* b, int64_t len, int64_t s) {
    if (!ix.built) kw_index_build(ix, b, len);
    if (!ix.ok) return find_kw(b, len, s, ix.kw);
    auto it = std::lower_bound(ix.pos.begin(), ix.pos.end(), s);
    return it == ix.pos.end() ? -1 : *it;
}

// How far a keyword is first looked for directly before the index is used.
constexpr int64_t k_near = 4096;

// find_kw(b, len, s, ix.kw): the keyword normally follows within a few bytes,
// so until the index is needed once it is looked for nearby first. An occurrence found below the
// nearer limit is the answer unless it ends right at that limit and the byte there makes it part of
// a longer word.
int64_t kw_find(kw_index& ix, const uint8_t* b, int64_t len, int64_t s) {
    if (s >= len) return -1;
    if (s < 0) s = 0;
    if (ix.built) return kw_next(ix, b, len, s);
    const int64_t lim = len - s > k_near ? s + k_near : len;
    const int64_t r = find_kw(b, lim, s, ix.kw);
    if (r >= 0) {
        const int64_t e = r + static_cast<int64_t>(std::strlen(ix.kw));
        if (lim == len || e < lim || !is_alnum(b[lim])) return r;
    } else if (lim == len) {
        return -1;
    }
    return kw_next(ix, b, len, s);
}

// ---------------------------------------------------------------------------
// Dictionary closes

// find_dict_close follows a fixed path of steps through the bytes, and two
// walks that meet on the same step in the same mode go on in step. So one
// recorded walk answers every later walk that joins it:
// - a walk started at one of its '<' steps closes at the first ">>" step
//   after it whose level before is one above the level before that '<';
// - a string entered at one of its '(' steps (outside or inside a string)
//   ends at the first ')' step after it whose count before is one above the
//   count before that '('.
// A dictionary that does not close within k_walk_budget bytes of plain
// walking is answered by recording its walk to the end of the data, so that
// many headers inside one unclosed dictionary or string do not each walk to
// the end of the file.
constexpr int64_t k_walk_budget = 1 << 16;
constexpr int k_memos = 2;

// One step of a recorded walk: position relative to the walk's start and the
// level (or string count) before the step.
struct walk_tok {
    uint32_t rel;
    int32_t level;
};

struct close_memo {
    int64_t base = -1;
    std::vector<walk_tok> opens;   // '<' steps outside strings, by position
    std::vector<walk_tok> closes;  // ">>" steps, by (level, position)
    std::vector<walk_tok> lparens; // '(' steps, by position
    std::vector<walk_tok> rparens; // ')' steps inside strings, by (count, position)
    uint64_t used = 0;
};

struct close_cache {
    close_memo memo[k_memos];
    uint64_t clock = 0;
};

bool by_level(const walk_tok& x, const walk_tok& y) {
    return x.level != y.level ? x.level < y.level : x.rel < y.rel;
}

// The token of a by-position list recorded at p, or null.
const walk_tok* tok_at(const close_memo& m, const std::vector<walk_tok>& v, int64_t p) {
    if (m.base < 0 || p < m.base || p - m.base > INT32_MAX) return nullptr;
    auto rel = static_cast<uint32_t>(p - m.base);
    auto it = std::lower_bound(v.begin(), v.end(), rel,
                               [](const walk_tok& t, uint32_t r) { return t.rel < r; });
    return (it != v.end() && it->rel == rel) ? &*it : nullptr;
}

// The position of the first token of a by-level list with this level after p, or -1.
int64_t next_at_level(const close_memo& m, const std::vector<walk_tok>& v, int32_t level,
                      int64_t p) {
    walk_tok key{static_cast<uint32_t>(p - m.base), level};
    auto it = std::lower_bound(v.begin(), v.end(), key, by_level);
    return (it != v.end() && it->level == level) ? m.base + it->rel : -1;
}

// The end of the string whose '(' is at p, from a recorded walk; false when
// no walk recorded that step.
bool cached_string_end(close_cache& cc, int64_t p, int64_t limit, int64_t* out) {
    for (close_memo& m : cc.memo) {
        const walk_tok* t = tok_at(m, m.lparens, p);
        if (!t) continue;
        int64_t z = next_at_level(m, m.rparens, t->level + 1, p);
        *out = (z >= 0 && z + 1 < limit) ? z + 1 : -1;
        m.used = ++cc.clock;
        return true;
    }
    return false;
}

// Records the walk from s to limit into m; false when it cannot be recorded.
bool memo_build(close_memo& m, const uint8_t* b, int64_t s, int64_t limit) {
    m.base = -1;
    m.opens.clear();
    m.closes.clear();
    m.lparens.clear();
    m.rparens.clear();
    if (limit - s > INT32_MAX) return false;
    auto rel = [s](int64_t p) { return static_cast<uint32_t>(p - s); };
    try {
        int64_t pos = s;
        int32_t level = 0;
        while (pos < limit) {
            uint8_t c = b[pos];
            if (c == '<') {
                if (pos + 1 >= limit) break;
                m.opens.push_back({rel(pos), level});
                if (b[pos + 1] == '<') {
                    level++;
                    pos += 2;
                } else {
                    pos++;
                }
            } else if (c == '>') {
                if (pos + 1 >= limit) break;
                if (b[pos + 1] == '>') {
                    m.closes.push_back({rel(pos), level});
                    level--;
                    pos += 2;
                } else {
                    pos++;
                }
            } else if (c == '(') {
                m.lparens.push_back({rel(pos), 0});
                int64_t i = pos + 1;
                if (i >= limit) break;
                int32_t count = 1;
                bool ended = false;
                for (;;) {
                    uint8_t x = b[i];
                    if (x == '\\') {
                        if (i + 1 >= limit) {
                            ended = true;
                            break;
                        }
                        i += 2;
                    } else if (x == '(') {
                        m.lparens.push_back({rel(i), count});
                        count++;
                        i++;
                    } else if (x == ')') {
                        m.rparens.push_back({rel(i), count});
                        count--;
                        i++;
                    } else {
                        i++;
                    }
                    if (i >= limit) {
                        ended = true;
                        break;
                    }
                    if (count == 0) break;
                }
                if (ended) break;
                pos = i;
            } else {
                pos++;
            }
        }
    } catch (const std::bad_alloc&) {
        m.opens = {};
        m.closes = {};
        m.lparens = {};
        m.rparens = {};
        return false;
    }
    std::sort(m.closes.begin(), m.closes.end(), by_level);
    std::sort(m.rparens.begin(), m.rparens.end(), by_level);
    m.base = s;
    return true;
}

// The bytes find_dict_close acts on: '<', '>' and '('.
constexpr struct special_table {
    bool v[256] = {};
    constexpr special_table() { v[uint8_t('<')] = v[uint8_t('>')] = v[uint8_t('(')] = true; }
} k_special{};

inline bool dict_special(uint8_t c) {
    return k_special.v[c];
}

// find_dict_close(b, s, limit), taking strings from recorded walks where it
// can; false when more than k_walk_budget bytes were walked plainly.
bool walk_close(const uint8_t* b, int64_t s, int64_t limit, close_cache& cc, int64_t* out) {
    *out = -1;
    if (s >= limit) return true;
    int64_t depth = 0, pos = s, work = 0;
    while (pos < limit) {
        if (work > k_walk_budget) return false;
        const int64_t from = pos;
        while (pos < limit && !dict_special(b[pos])) pos++;
        work += pos - from;
        if (pos >= limit) break;
        uint8_t c = b[pos];
        if (c == '(') {
            int64_t e;
            if (!cached_string_end(cc, pos, limit, &e)) {
                e = skip_literal(b, pos, limit, k_walk_budget);
                if (e == -2) return false;
                if (e > 0) work += e - pos;
            }
            if (e < 0) return true;
            pos = e;
            continue;
        }
        if (pos + 1 >= limit) return true;
        work += 2;
        if (b[pos + 1] != c) {
            pos++;
        } else if (c == '<') {
            depth++;
            pos += 2;
        } else {
            if (--depth == 0) {
                *out = pos;
                return true;
            }
            pos += 2;
        }
    }
    return true;
}

// find_dict_close(b, s, len) through the cache.
int64_t dict_close(const uint8_t* b, int64_t len, int64_t s, close_cache& cc) {
    for (close_memo& m : cc.memo) {
        if (const walk_tok* t = tok_at(m, m.opens, s)) {
            m.used = ++cc.clock;
            return next_at_level(m, m.closes, t->level + 1, s);
        }
    }
    int64_t c;
    if (walk_close(b, s, len, cc, &c)) return c;
    close_memo* slot = &cc.memo[0];
    for (close_memo& m : cc.memo)
        if (m.used < slot->used) slot = &m;
    slot->used = ++cc.clock;
    if (memo_build(*slot, b, s, len)) {
        if (const walk_tok* t = tok_at(*slot, slot->opens, s))
            return next_at_level(*slot, slot->closes, t->level + 1, s);
    }
    return find_dict_close(b, s, len);
}

// dict_stream_kw(b, len, s) through the cache.
int64_t stream_kw_after(const uint8_t* b, int64_t len, int64_t s, close_cache& cc) {
    int64_t c = dict_close(b, len, s, cc);
    if (c < 0) return -1;
    int64_t i = skip_ws(b, c + 2, len);
    return kw_at(b, i, len, "stream") ? i : -1;
}

// ---------------------------------------------------------------------------
// Headers

// Reads "N G" backwards from the "obj" keyword at p (ASCII white space
// between the parts). True with the numbers and the offset of N's first digit.
bool read_header(const uint8_t* b, int64_t p, int64_t* num, int64_t* gen, int64_t* off) {
    if (p < 2) return false;
    int64_t i = p - 1;
    while (i > 0 && is_ascii_ws(b[i])) i--;
    if (i == 0 || !is_digit(b[i])) return false;
    const int64_t gen_end = i;
    while (i > 0 && is_digit(b[i])) i--;
    if (i == 0 || !is_ascii_ws(b[i])) return false;
    const int64_t gen_start = i + 1;
    while (i > 0 && is_ascii_ws(b[i])) i--;
    int64_t num_start, num_end;
    if (i == 0) {
        if (!is_digit(b[0])) return false;
        num_start = num_end = 0;
    } else {
        if (!is_digit(b[i])) return false;
        num_end = i;
        while (i >= 0 && is_digit(b[i])) i--;
        // A letter or digit before the number means it is part of a longer
        // word, except for the end-of-file marker: incremental writers often
        // append the next update right after "%%EOF" with no line end.
        if (i >= 0 && is_alnum(b[i]) && !(i >= 4 && std::memcmp(b + i - 4, "%%EOF", 5) == 0))
            return false;
        num_start = i + 1;
    }
    uint64_t n = 0, g = 0;
    for (int64_t k = num_start; k <= num_end; k++) n = n * 10 + (b[k] - '0');
    for (int64_t k = gen_start; k <= gen_end; k++) g = g * 10 + (b[k] - '0');
    if (static_cast<int64_t>(n) < 1) return false;
    *num = static_cast<int64_t>(n);
    *gen = static_cast<int64_t>(g);
    *off = num_start;
    return true;
}

// The first byte of stream data after the "stream" keyword at s: one end of
// line (after SP/TAB) is passed over, else the single byte after the keyword.
int64_t stream_data_start(const uint8_t* b, int64_t len, int64_t s) {
    int64_t k = s + 6;
    if (k >= len) return k;
    int64_t j = k;
    while (j < len && (b[j] == ' ' || b[j] == '\t')) j++;
    if (j < len) {
        if (b[j] == '\r') return (j + 1 < len && b[j + 1] == '\n') ? j + 2 : j + 1;
        if (b[j] == '\n') return j + 1;
    }
    return k + 1;
}

// ---------------------------------------------------------------------------
// Stream lengths

// The first record of each object number in table order, built on the
// first indirect /Length; a linear search when it cannot be allocated.
struct holder_index {
    std::vector<std::pair<int64_t, int32_t>> by_num;
    bool built = false;
    bool ok = false;
};

// The first record in d.objs with number num, or null.
const obj* first_with_num(const doc& d, holder_index& h, int64_t num) {
    if (!h.built) {
        h.built = true;
        try {
            h.by_num.reserve(static_cast<size_t>(d.objs.count));
            for (int32_t i = 0; i < d.objs.count; i++)
                h.by_num.emplace_back(d.objs.items[i].num, i);
            std::sort(h.by_num.begin(), h.by_num.end());
            h.ok = true;
        } catch (const std::bad_alloc&) {
            h.by_num = {};
        }
    }
    if (!h.ok) {
        for (int32_t i = 0; i < d.objs.count; i++)
            if (d.objs.items[i].num == num) return &d.objs.items[i];
        return nullptr;
    }
    auto it = std::lower_bound(h.by_num.begin(), h.by_num.end(), std::make_pair(num, INT32_MIN));
    if (it == h.by_num.end() || it->first != num) return nullptr;
    return &d.objs.items[it->second];
}

// The integer that object num holds as its value, or -1 (missing, a stream,
// or no non-negative integer after its header).
int64_t indirect_length(const doc& d, holder_index& h, int64_t num) {
    const obj* holder = first_with_num(d, h, num);
    if (!holder || holder->has_stream) return -1;
    const uint8_t* b = d.data;
    const int64_t len = d.len;
    int64_t j = holder->offset;
    parse_int_at(b, len, &j);
    j = skip_ws(b, j, len);
    if (j < len && is_digit(b[j])) parse_int_at(b, len, &j);
    j = skip_ws(b, j, len);
    if (kw_at(b, j, len, "obj")) j = skip_ws(b, j + 3, len);
    int64_t v = parse_int_at(b, len, &j);
    return v >= 0 ? v : -1;
}

// The stream length that the dictionary's /Length gives, or -1 when none
// of its occurrences yields one.
int64_t stream_length(const doc& d, holder_index& h, const obj& o) {
    const uint8_t* b = d.data;
    const int64_t len = d.len;
    const int64_t hi = o.stream_kw;
    for (int64_t n = find_name(b, len, o.dict_start, hi, "Length"); n >= 0;
         n = find_name(b, len, n + 1, hi, "Length")) {
        // The byte right after the name is passed over unexamined.
        int64_t i = skip_ws(b, n + 8, hi);
        if (i >= hi) return -1;
        if (b[i] == '[') {
            int64_t cand = -1;
            int64_t j = i + 1;
            while (j < hi && b[j] != ']') {
                int64_t cur = j;
                int64_t v = parse_int_at(b, hi, &cur);
                if (cur == j) {
                    j++;
                    continue;
                }
                j = cur;
                if (v >= 0) cand = v;
            }
            if (cand >= 0) return cand;
        } else if (is_digit(b[i]) || b[i] == '-') {
            int64_t j = i;
            int64_t v = parse_int_at(b, len, &j);
            if (j == i || v < 0) continue;
            int64_t k = skip_ws(b, j, len);
            if (k < hi && is_digit(b[k])) {
                parse_int_at(b, len, &k);
                k = skip_ws(b, k, len);
                if (k < hi && b[k] == 'R' && (k + 1 >= hi || !is_alnum(b[k + 1])))
                    return indirect_length(d, h, v);
            }
            return v;
        }
    }
    return -1;
}

// Maximal runs of ASCII white space of at least k_long_ws bytes, found by one
// pass over the file the first time a run that long is met, so that many
// lengths pointing into one long run do not each walk it.
constexpr int64_t k_long_ws = 64;

struct ws_runs {
    std::vector<std::pair<int64_t, int64_t>> runs; // [start, end), ascending
    bool built = false;
    bool ok = false;
};

// The first byte at or after p that is not ASCII white space, or len.
int64_t skip_ascii_ws(const uint8_t* b, int64_t len, int64_t p, ws_runs& w) {
    int64_t q = p;
    while (q < len && q - p < k_long_ws && is_ascii_ws(b[q])) q++;
    if (q >= len || !is_ascii_ws(b[q])) return q;
    if (!w.built) {
        w.built = true;
        try {
            int64_t i = 0;
            while (i < len) {
                if (!is_ascii_ws(b[i])) {
                    i++;
                    continue;
                }
                int64_t s = i;
                while (i < len && is_ascii_ws(b[i])) i++;
                if (i - s >= k_long_ws) w.runs.emplace_back(s, i);
            }
            w.ok = true;
        } catch (const std::bad_alloc&) {
            w.runs = {};
        }
    }
    if (w.ok) {
        // The run holding q is the last one starting at or before it.
        auto it = std::upper_bound(w.runs.begin(), w.runs.end(), std::make_pair(q, INT64_MAX));
        if (it != w.runs.begin() && q < std::prev(it)->second) return std::prev(it)->second;
    }
    while (q < len && is_ascii_ws(b[q])) q++;
    return q;
}

// ---------------------------------------------------------------------------
// Nested headers

struct sx_rng {
    int64_t start;
    int64_t end;
};

// qsort order of stream ranges: by start alone.
int sx_rng_cmp(const void* a, const void* b) {
    int64_t x = static_cast<const sx_rng*>(a)->start;
    int64_t y = static_cast<const sx_rng*>(b)->start;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Removes record i by moving the last record into its slot.
void remove_at(objvec& v, int32_t i) {
    v.items[i] = v.items[v.count - 1];
    v.count--;
}

// The span of an earlier walk over white space and comments: from `from` it
// stopped at `to`. Every '%' in [from, to) stands in one of that walk's
// comments, which runs to the same line end, so a later walk that meets such
// a '%' stops at `to` too. Many headers inside one long comment line, or
// followed by many comment lines, then cost one walk between them.
struct comment_walk {
    int64_t from = -1, to = -1;
};

// Advances over PDF whitespace and comments: a comment ("%" to the end of its
// line) may stand between "obj" and the object's value, as in object-stream
// text that writers annotate.
int64_t skip_ws_comments(const uint8_t* b, int64_t p, int64_t len, comment_walk& w) {
    const int64_t start = p;
    const bool inside = start >= w.from && start < w.to;
    for (;;) {
        p = skip_ws(b, p, len);
        if (p >= len || b[p] != '%') break;
        if (p >= w.from && p < w.to) {
            p = w.to;
            break;
        }
        while (p < len && b[p] != '\n' && b[p] != '\r') p++;
    }
    // A walk that starts inside the span ends inside it: keep the wider span.
    if (!inside) w = {start, p};
    return p;
}

} // namespace

void scan_objects(doc& d) {
    const uint8_t* b = d.data;
    const int64_t len = d.len;
    if (!b || len <= 3) return;
    kw_index endobj{"endobj", {}, false, false};
    close_cache memo;
    comment_walk comments;
    // Candidates are the 'j' bytes: an "obj" keyword at p ends at p + 2, and
    // p runs from 0 to len - 4.
    int64_t q = 2;
    while (q <= len - 2) {
        const void* hit = std::memchr(b + q, 'j', static_cast<size_t>(len - 1 - q));
        if (!hit) break;
        q = static_cast<const uint8_t*>(hit) - b;
        const int64_t p = q - 2;
        q++;
        if (b[p] != 'o' || b[p + 1] != 'b') continue;
        if ((p > 0 && is_alnum(b[p - 1])) || is_alnum(b[p + 3])) continue;
        obj r;
        if (!read_header(b, p, &r.num, &r.gen, &r.offset)) continue;
        r.obj_kw = p;
        int64_t v = skip_ws_comments(b, p + 3, len, comments);
        if (v < len && b[v] == '<') {
            r.dict_start = v;
            int64_t s = stream_kw_after(b, len, v, memo);
            if (s >= 0) {
                r.stream_kw = s;
                r.has_stream = 1;
                r.stream_start = stream_data_start(b, len, s);
                objvec_push(d.objs, r);
                continue;
            }
            r.endobj_pos = kw_find(endobj, b, len, v);
        } else {
            r.endobj_pos = kw_find(endobj, b, len, p + 3);
        }
        if (r.endobj_pos >= 0) objvec_push(d.objs, r);
    }
}

void resolve_stream_ends(doc& d) {
    const uint8_t* b = d.data;
    const int64_t len = d.len;
    kw_index endobj{"endobj", {}, false, false};
    kw_index endstream{"endstream", {}, false, false};
    holder_index holders;
    ws_runs runs;
    for (int32_t i = 0; i < d.objs.count; i++) {
        obj& o = d.objs.items[i];
        if (!o.has_stream) continue;
        // A missing or unreadable /Length is no reason to lose the object:
        // like a wrong one, it falls back to the search for "endstream".
        const int64_t L = stream_length(d, holders, o);
        int64_t end = -1;
        // The length holds when "endstream" follows it after white space.
        if (L >= 0 && L <= len - o.stream_start) {
            int64_t p = o.stream_start + L;
            int64_t q = skip_ascii_ws(b, len, p, runs);
            if (q + 9 <= len && std::memcmp(b + q, "endstream", 9) == 0) end = p;
        }
        if (end < 0) {
            int64_t e = kw_find(endstream, b, len, o.stream_start + 1);
            if (e < 0) {
                end = len;
            } else {
                // One end of line before "endstream" is not data.
                end = e;
                if (b[e - 1] == '\n') {
                    end = e - 1;
                    if (e - 2 >= o.stream_start && b[e - 2] == '\r') end = e - 2;
                } else if (b[e - 1] == '\r') {
                    end = e - 1;
                }
            }
        }
        o.stream_end = std::max(end, o.stream_start);
        o.endobj_pos = kw_find(endobj, b, len, o.stream_end + 1);
    }
}

void drop_nested_objects(doc& d) {
    objvec& v = d.objs;
    const size_t n = static_cast<size_t>(v.count) + 1;
    auto* rng = static_cast<sx_rng*>(std::malloc(n * sizeof(sx_rng)));
    auto* max_end = static_cast<int64_t*>(std::malloc(n * sizeof(int64_t)));
    if (rng && max_end) {
        size_t k = 0;
        for (int32_t i = 0; i < v.count; i++) {
            const obj& o = v.items[i];
            if (o.has_stream && o.stream_start >= 0 && o.stream_start < o.stream_end)
                rng[k++] = {o.stream_start, o.stream_end};
        }
        std::qsort(rng, k, sizeof(sx_rng), sx_rng_cmp);
        for (size_t j = 0; j < k; j++)
            max_end[j] = j == 0 ? rng[j].end : std::max(max_end[j - 1], rng[j].end);
        int32_t i = 0;
        while (i < v.count) {
            const obj& o = v.items[i];
            bool drop = o.has_stream && o.endobj_pos < 0;
            if (!drop && k > 0) {
                // The last range starting at or before the header.
                size_t lo = 0, hi = k;
                while (lo < hi) {
                    size_t mid = lo + (hi - lo) / 2;
                    if (rng[mid].start <= o.offset)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                drop = lo > 0 && o.offset < max_end[lo - 1];
            }
            if (drop)
                remove_at(v, i);
            else
                i++;
        }
    } else {
        // Without room for the ranges, each header is tested against every stream.
        int32_t i = 0;
        while (i < v.count) {
            const obj& o = v.items[i];
            bool drop = o.has_stream && o.endobj_pos < 0;
            for (int32_t j = 0; !drop && j < v.count; j++) {
                const obj& s = v.items[j];
                if (j != i && s.has_stream && s.stream_start >= 0 && s.stream_start <= o.offset &&
                    o.offset < s.stream_end)
                    drop = true;
            }
            if (drop)
                remove_at(v, i);
            else
                i++;
        }
    }
    std::free(rng);
    std::free(max_end);
}

} // namespace folvane
