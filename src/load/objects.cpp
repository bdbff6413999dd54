// Object scan: every N G obj header in the file with its dictionary, stream
// and endobj extents; stream ends from /Length; removal of nested headers.
#include "doc/close_memo.hpp"
#include "doc/dict.hpp"
#include "doc/extent.hpp"
#include "doc/scan.hpp"
#include "load/load.hpp"
#include "sys/memory.hpp"
#include "util/mem_search.hpp"
#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace folvane {

namespace {

// ---------------------------------------------------------------------------
// Keyword positions

// Ascending positions of every whole occurrence of one keyword in the file.
// Wholeness depends only on the bytes around an occurrence, so the first
// whole occurrence at or after s (find_kw) is one binary search. Built once on
// first use, by whichever thread needs it first; the others wait for it.
struct kw_index {
    explicit kw_index(const char* k, bool any_before = false) : kw(k), any_before(any_before) {}
    const char* kw;
    // Any byte may stand before an occurrence: a stream's data may run right up to
    // its "endstream" ("...endendstream"), as readers find it.
    bool any_before;
    std::vector<int64_t> pos;
    std::once_flag once;
    std::atomic<bool> built{false};
};

// Fills ix with the whole occurrences of ix.kw in b[0, len). Candidates are
// found by their last byte with memchr, which runs far faster than memmem.
void kw_index_fill(kw_index& ix, const uint8_t* b, int64_t len) {
    ix.pos.clear(); // a build cut short by a failed allocation is made again
    const auto k = static_cast<int64_t>(std::strlen(ix.kw));
    const int last = static_cast<uint8_t>(ix.kw[k - 1]);
    int64_t i = k - 1;
    while (i < len) {
        const void* hit = std::memchr(b + i, last, static_cast<size_t>(len - i));
        if (!hit) break;
        const int64_t e = static_cast<const uint8_t*>(hit) - b + 1;
        const int64_t p = e - k;
        i = e;
        if (std::memcmp(b + p, ix.kw, static_cast<size_t>(k - 1)) != 0) continue;
        if ((ix.any_before || p == 0 || !is_alnum(b[p - 1])) && (e == len || !is_alnum(b[e])))
            ix.pos.push_back(p);
    }
}

// find_kw(b, len, s, ix.kw), building the index on first use.
int64_t kw_next(kw_index& ix, const uint8_t* b, int64_t len, int64_t s) {
    if (!ix.built.load(std::memory_order_acquire))
        std::call_once(ix.once, [&] {
            kw_index_fill(ix, b, len);
            ix.built.store(true, std::memory_order_release);
        });
    auto it = std::lower_bound(ix.pos.begin(), ix.pos.end(), s);
    return it == ix.pos.end() ? -1 : *it;
}

// How far a keyword is first looked for directly before the index is used.
constexpr int64_t k_near = 4096;

// find_kw(b, len, s, ix.kw): the keyword normally follows within a few bytes,
// so until the index is needed once it is looked for nearby first. An occurrence found below the
// nearer limit is the answer unless it ends right at that limit and the byte there makes it part of
// a longer word.
// The first occurrence of kw in b[s, len) that no alphanumeric byte follows, whatever
// stands before it; -1 for none.
int64_t find_kw_end(const uint8_t* b, int64_t len, int64_t s, const char* kw) {
    const auto k = static_cast<int64_t>(std::strlen(kw));
    for (int64_t p = s; p + k <= len;) {
        const void* hit =
            find_bytes(b + p, static_cast<size_t>(len - p), kw, static_cast<size_t>(k));
        if (!hit) return -1;
        p = static_cast<const uint8_t*>(hit) - b;
        if (p + k == len || !is_alnum(b[p + k])) return p;
        p++;
    }
    return -1;
}

int64_t kw_find(kw_index& ix, const uint8_t* b, int64_t len, int64_t s) {
    if (s >= len) return -1;
    if (s < 0) s = 0;
    if (ix.built.load(std::memory_order_acquire)) return kw_next(ix, b, len, s);
    const int64_t lim = len - s > k_near ? s + k_near : len;
    const int64_t r = ix.any_before ? find_kw_end(b, lim, s, ix.kw) : find_kw(b, lim, s, ix.kw);
    if (r >= 0) {
        const int64_t e = r + static_cast<int64_t>(std::strlen(ix.kw));
        if (lim == len || e < lim || !is_alnum(b[lim])) return r;
    } else if (lim == len) {
        return -1;
    }
    return kw_next(ix, b, len, s);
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

// The start of the line after the "stream" keyword at s when other bytes than
// SP/TAB follow it on its line (a comment), or -1. Such a line is looked for only
// a little way.
constexpr int64_t k_keyword_line = 256;
int64_t after_keyword_line(const uint8_t* b, int64_t len, int64_t s) {
    int64_t j = s + 6;
    while (j < len && (b[j] == ' ' || b[j] == '\t')) j++;
    if (j >= len || b[j] == '\r' || b[j] == '\n') return -1;
    const int64_t lim = len - j > k_keyword_line ? j + k_keyword_line : len;
    for (; j < lim; j++) {
        if (b[j] == '\n') return j + 1;
        if (b[j] == '\r') return j + 1 < len && b[j + 1] == '\n' ? j + 2 : j + 1;
    }
    return -1;
}

// Where data that must end before pos (the next object) ends: white space, an
// "endobj" and an "endstream" (whole or cut) before pos are not data, nor one end
// of line before them.
int64_t data_end_before(const uint8_t* b, int64_t start, int64_t pos) {
    auto back_ws = [&](int64_t p) {
        while (p > start && is_pdf_ws(b[p - 1])) p--;
        return p;
    };
    auto back_kw = [&](int64_t p, const char* kw) {
        const auto k = static_cast<int64_t>(std::strlen(kw));
        return p - k >= start && std::memcmp(b + p - k, kw, static_cast<size_t>(k)) == 0 ? p - k
                                                                                         : p;
    };
    int64_t p = back_kw(back_ws(pos), "endobj");
    const int64_t q = back_ws(p);
    p = back_kw(q, "endstream");
    if (p == q) return q; // no "endstream": the white space after the data is not data
    if (p > start && b[p - 1] == '\n') p--;
    if (p > start && b[p - 1] == '\r') p--;
    return p;
}

// ---------------------------------------------------------------------------
// Stream lengths

// The first record of each object number in table order, built on the
// first indirect /Length (once, whichever thread meets it first).
struct holder_index {
    std::vector<std::pair<int64_t, int32_t>> by_num;
    std::once_flag once;
};

// The first record in d.objs with number num, or null.
const obj* first_with_num(const doc& d, holder_index& h, int64_t num) {
    std::call_once(h.once, [&] {
        h.by_num.clear();
        h.by_num.reserve(d.objs.size());
        for (size_t i = 0; i < d.objs.size(); i++)
            h.by_num.emplace_back(d.objs[i].num, static_cast<int32_t>(i));
        std::sort(h.by_num.begin(), h.by_num.end());
    });
    auto it = std::lower_bound(h.by_num.begin(), h.by_num.end(), std::make_pair(num, INT32_MIN));
    if (it == h.by_num.end() || it->first != num) return nullptr;
    return &d.objs[static_cast<size_t>(it->second)];
}

// The integer that object num holds as its value, or -1 (missing, a stream,
// or no non-negative integer after its "obj").
int64_t indirect_length(const doc& d, holder_index& h, int64_t num) {
    const obj* holder = first_with_num(d, h, num);
    if (!holder || holder->has_stream || holder->obj_kw < 0) return -1;
    lexer lx(d.data, holder->obj_kw + 3, d.len);
    int64_t v;
    return value_int(d.data, read_value(lx), v) && v >= 0 ? v : -1;
}

// The stream length that the dictionary's /Length gives (an integer, or a
// reference to an object holding one), or -1.
int64_t stream_length(const doc& d, holder_index& h, const obj& o) {
    dict_value v;
    if (!dict_get(d.data, o.dict_start, o.stream_kw, "Length", v)) return -1;
    int64_t n, g;
    if (value_ref(d.data, v, n, g)) return indirect_length(d, h, n);
    return value_int(d.data, v, n) && n >= 0 ? n : -1;
}

// Maximal runs of ASCII white space of at least k_long_ws bytes, found by one
// pass over the file the first time a run that long is met, so that many
// lengths pointing into one long run do not each walk it.
constexpr int64_t k_long_ws = 64;

struct ws_runs {
    std::vector<std::pair<int64_t, int64_t>> runs; // [start, end), ascending
    std::once_flag once;
};

// The first byte at or after p that is not ASCII white space, or len.
int64_t skip_ascii_ws(const uint8_t* b, int64_t len, int64_t p, ws_runs& w) {
    int64_t q = p;
    while (q < len && q - p < k_long_ws && is_ascii_ws(b[q])) q++;
    if (q >= len || !is_ascii_ws(b[q])) return q;
    std::call_once(w.once, [&] {
        w.runs.clear();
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
    });
    // The run holding q is the last one starting at or before it.
    auto it = std::upper_bound(w.runs.begin(), w.runs.end(), std::make_pair(q, INT64_MAX));
    if (it != w.runs.begin() && q < std::prev(it)->second) return std::prev(it)->second;
    while (q < len && is_ascii_ws(b[q])) q++;
    return q;
}

// ---------------------------------------------------------------------------
// Nested headers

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

// Ends each object at the next header, or at an "xref", "trailer" or "startxref"
// before it (after its dictionary's close, when the dictionary closes), when its
// "endobj" is missing or lies beyond that header: an object
// without "endobj" is kept and does not take in the objects after it. The table is
// in file order here, object-stream records not yet added.
// With a sound chain, a header the chain does not name that stands inside an
// object the chain names (from its header to its "endobj") is that object's text,
// a string or a comment holding "N G obj", not an object: it is dropped, so the
// named object stays whole and a number written in its text never reaches the
// output's table. The records are in file order.
void drop_unnamed_inside(doc& d) {
    const xref_witness& w = d.witness;
    const size_t n = d.objs.size();
    if (!w.sound || n < 2) return;
    // Most files nest nothing: one pass tells whether any header stands before
    // the end of an object ahead of it.
    int64_t reach = -1;
    size_t first = n;
    for (size_t i = 0; i < n && first == n; i++) {
        const obj& o = d.objs[i];
        if (o.offset < reach) first = i;
        reach = std::max<int64_t>(reach, o.endobj_pos);
    }
    if (first == n) return;
    // The record an in-use entry names is the first header at or after its offset.
    const auto named = [&](size_t i) {
        const obj& o = d.objs[i];
        const witness_entry* e = w.find(o.num);
        return e && e->kind == witness_entry::in_use && e->y == o.gen && e->x <= o.offset &&
               (i == 0 || d.objs[i - 1].offset < e->x);
    };
    int64_t named_reach = -1;
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        const obj& o = d.objs[i];
        if (named(i)) {
            named_reach = std::max<int64_t>(named_reach, o.endobj_pos);
        } else if (o.offset < named_reach) {
            continue;
        }
        if (kept != i) d.objs[kept] = d.objs[i];
        kept++;
    }
    d.objs.erase(d.objs.begin() + static_cast<ptrdiff_t>(kept), d.objs.end());
}

void bound_object_ends(doc& d) {
    static const char* const ends[] = {"xref", "trailer", "startxref"};
    for (size_t i = 0; i < d.objs.size(); i++) {
        obj& o = d.objs[i];
        if (o.in_objstm) continue;
        int64_t limit =
            i + 1 < d.objs.size() && !d.objs[i + 1].in_objstm && d.objs[i + 1].offset > o.obj_kw
                ? d.objs[i + 1].offset
                : d.len;
        if (o.endobj_pos >= 0 && o.endobj_pos < limit) continue;
        // Those words inside a dictionary that closes before the limit are its text
        // (a string's, a name's), as for the reading through the chain: the search
        // starts after the close. Each dictionary is walked once, up to its limit.
        int64_t from = o.has_stream ? o.stream_end : o.obj_kw + 3;
        if (!o.has_stream && o.dict_start >= 0 && o.dict_start < limit) {
            const int64_t close = dict_end(d.data, o.dict_start, limit);
            if (close >= 0) from = close + 2;
        }
        for (const char* kw : ends) {
            const int64_t r = find_kw(d.data, limit, from, kw);
            if (r >= 0) limit = r;
        }
        o.endobj_pos = limit;
    }
}

} // namespace

namespace {

// The first q in [q, end) at which "obj" ends (b[q - 2..q]), or -1; q >= 2.
// Sixteen positions are tried at once where the machine has SSE2: a file's text
// holds many a 'j' ("Tj" in every content stream) that a search for that byte
// alone stops at.
inline int64_t next_obj_end(const uint8_t* b, int64_t q, int64_t end) {
#if defined(__SSE2__)
    const __m128i want_o = _mm_set1_epi8('o'), want_b = _mm_set1_epi8('b');
    const __m128i want_j = _mm_set1_epi8('j');
    for (; q + 16 <= end; q += 16) {
        const __m128i j = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q));
        const __m128i m = _mm_cmpeq_epi8(j, want_j);
        if (_mm_movemask_epi8(m) == 0) continue;
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q - 2));
        const __m128i bb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q - 1));
        const int hits = _mm_movemask_epi8(
            _mm_and_si128(m, _mm_and_si128(_mm_cmpeq_epi8(o, want_o), _mm_cmpeq_epi8(bb, want_b))));
        if (hits) return q + __builtin_ctz(static_cast<unsigned>(hits));
    }
#endif
    for (; q < end; q++) {
        const void* hit = std::memchr(b + q, 'j', static_cast<size_t>(end - q));
        if (!hit) return -1;
        q = static_cast<const uint8_t*>(hit) - b;
        if (b[q - 2] == 'o' && b[q - 1] == 'b') return q;
    }
    return -1;
}

// The records of the headers whose "obj" keyword ends at a 'j' in [from, to),
// appended to out in file order. stream_kw(v, close) is the "stream" keyword after the
// dictionary at v, -1 when there is none, or -2 when it gives up: the scan then
// stops and returns that 'j', where a later call resumes; else it returns to. It sets
// close to the dictionary's close (-1 when it does not close).
template <class StreamKw>
int64_t scan_range(const uint8_t* b, int64_t len, int64_t from, int64_t to, kw_index& endobj,
                   StreamKw&& stream_kw, std::vector<obj>& out) {
    comment_walk comments;
    // An "obj" keyword at p ends at p + 2, and p runs from 0 to len - 4.
    const int64_t end = std::min(to, len - 1);
    int64_t q = std::max<int64_t>(from, 2);
    while (q < end) {
        q = next_obj_end(b, q, end);
        if (q < 0) break;
        const int64_t p = q - 2;
        if ((p > 0 && is_alnum(b[p - 1])) || is_alnum(b[p + 3])) {
            q++;
            continue;
        }
        obj r;
        int64_t at = 0;
        if (!read_header(b, p, &r.num, &r.gen, &at)) {
            q++;
            continue;
        }
        r.offset = at;
        r.obj_kw = p;
        int64_t v = skip_ws_comments(b, p + 3, len, comments);
        if (v < len && b[v] == '<') {
            r.dict_start = v;
            int64_t close = -1;
            const int64_t s = stream_kw(v, close);
            if (s == -2) return q;
            if (s >= 0) {
                r.stream_kw = s;
                r.has_stream = true;
                r.stream_start = stream_data_start(b, len, s);
                out.push_back(r);
                q++;
                continue;
            }
            // A closed dictionary holds no "endobj" but in its strings and comments.
            r.endobj_pos = kw_find(endobj, b, len, close >= 0 ? close + 2 : v);
        } else {
            r.endobj_pos = kw_find(endobj, b, len, p + 3);
        }
        // Without "endobj" the object still counts: its end is settled once the
        // next header is known (bound_object_ends).
        out.push_back(r);
        q++;
    }
    return to;
}

// The "stream" keyword after a dictionary for a scan of one part of the file on
// its own thread: plain walks, with no memory of earlier ones, as long as the
// walking stays within a budget proportional to the part. Past it -2: the part's
// scan is finished on the calling thread with a close_memo, which keeps hostile
// inputs linear. Answers match close_memo's (both are dict_end over the file).
struct bounded_close {
    const uint8_t* b;
    int64_t len;
    int64_t budget;
    int64_t operator()(int64_t v, int64_t& c) {
        c = -1;
        if (v + 1 >= len || b[v + 1] != '<') return -1;
        if (budget <= 0) return -2;
        const int64_t lim = len - v > budget ? v + budget : len;
        c = dict_end(b, v, lim);
        if (c < 0 && lim < len) return -2;
        budget -= (c < 0 ? lim : c) - v;
        if (c < 0) return -1;
        const int64_t i = skip_ws(b, c + 2, len);
        return i < len && b[i] == 's' && kw_at(b, i, len, "stream") ? i : -1;
    }
};

// Parts per thread: small enough that a part slower than the rest holds back little.
constexpr int64_t k_parts_per_thread = 4;

} // namespace

void scan_objects(doc& d, const std::function<void()>& beside) {
    const uint8_t* b = d.data;
    const int64_t len = d.len;
    if (!b || len <= 3) {
        if (beside) beside();
        return;
    }
    kw_index endobj{"endobj"};
    // Room for about one object per 100 bytes of input up front (the pages of the
    // unused part are never touched), so that the table is seldom moved as it grows.
    const size_t room = static_cast<size_t>(len / 100) + 16;
    const int threads = threads_for(len);
    const int64_t parts = std::min<int64_t>(threads > 1 ? threads * k_parts_per_thread : 1, len);
    if (parts <= 1) {
        if (beside) beside();
        close_memo closes(b, len);
        d.objs.reserve(d.objs.size() + room);
        advise_huge(d.objs.data() + d.objs.size(), room * sizeof(obj));
        scan_range(
            b, len, 0, len, endobj, [&](int64_t v, int64_t& c) { return closes.stream_kw(v, c); },
            d.objs);
        return;
    }
    // The parts are scanned on their own, then joined in file order: each header
    // is read back from its "obj" keyword, whose 'j' lies in exactly one part.
    auto part_start = [&](int64_t k) { return k * (len / parts) + k * (len % parts) / parts; };
    std::vector<std::vector<obj>> found(static_cast<size_t>(parts));
    std::vector<int64_t> stopped(static_cast<size_t>(parts));
    // The task beside, when there is one, comes first: it is the longest.
    const size_t first = beside ? 1 : 0;
    run_parallel(static_cast<size_t>(parts) + first, threads, [&](size_t task) {
        if (task < first) {
            beside();
            return;
        }
        const size_t k = task - first;
        const int64_t from = part_start(static_cast<int64_t>(k));
        const int64_t to = part_start(static_cast<int64_t>(k) + 1);
        found[k].reserve(static_cast<size_t>((to - from) / 100) + 16);
        bounded_close closes{b, len, 4 * (to - from) + (int64_t{1} << 20)};
        stopped[k] = scan_range(b, len, from, to, endobj, closes, found[k]);
    });
    // Parts that gave up go on here, in file order, with one memo for all.
    close_memo closes(b, len);
    size_t total = 0;
    for (int64_t k = 0; k < parts; k++) {
        const int64_t to = part_start(k + 1);
        auto& out = found[static_cast<size_t>(k)];
        if (stopped[static_cast<size_t>(k)] < to)
            scan_range(
                b, len, stopped[static_cast<size_t>(k)], to, endobj,
                [&](int64_t v, int64_t& c) { return closes.stream_kw(v, c); }, out);
        total += out.size();
    }
    d.objs.reserve(d.objs.size() + std::max(total, room));
    advise_huge(d.objs.data() + d.objs.size(), (d.objs.capacity() - d.objs.size()) * sizeof(obj));
    for (auto& f : found) {
        d.objs.insert(d.objs.end(), f.begin(), f.end());
        std::vector<obj>().swap(f);
    }
}

namespace {

// What a stream's /Length, "endstream" and the keyword's line give for its data:
// sets o.stream_start and returns the data's end, before the cross-reference
// chain bounds it. Reads only o and the indexes, so streams are done in any order.
int64_t stream_end_unbounded(const doc& d, obj& o, kw_index& endstream, holder_index& holders,
                             ws_runs& runs) {
    const uint8_t* b = d.data;
    const int64_t len = d.len;
    // A missing or unreadable /Length is no reason to lose the object:
    // like a wrong one, it falls back to the search for "endstream".
    const int64_t L = stream_length(d, holders, o);
    // The length holds from start when "endstream" follows it after white space (or
    // the object's end, the keyword damaged or left out).
    auto fits = [&](int64_t start) {
        if (L < 0 || L > len - start) return false;
        return stream_ends_at(b, len, skip_ascii_ws(b, len, start + L, runs));
    };
    // Other bytes on the keyword's line (a comment): the data starts on the next
    // line, unless the length fits only from the byte after the keyword.
    const int64_t next_line = after_keyword_line(b, len, o.stream_kw);
    if (next_line >= 0 && (fits(next_line) || !fits(o.stream_start))) o.stream_start = next_line;
    if (fits(o.stream_start)) return o.stream_start + L;
    // From the data's first byte on, so that empty data finds its end.
    const int64_t e = kw_find(endstream, b, len, o.stream_start);
    // No end anywhere: /Length as written, when it stays inside the file.
    if (e < 0) return L >= 0 && L <= len - o.stream_start ? o.stream_start + L : len;
    return data_end_at_endstream(b, o.stream_start, e);
}

} // namespace

void resolve_stream_ends(doc& d) {
    const uint8_t* b = d.data;
    const int64_t len = d.len;
    kw_index endobj{"endobj"};
    kw_index endstream{"endstream", true};
    holder_index holders;
    ws_runs runs;
    const size_t n = d.objs.size();
    const int threads = threads_for(len);
    const size_t parts = threads > 1 ? static_cast<size_t>(threads * k_parts_per_thread) : 1;
    auto part = [&](size_t k) { return n / parts * k + n % parts * k / parts; };
    // Each stream's own answer first, on the threads, and in each part the first
    // stream that would take in the next header.
    std::vector<int64_t> ends(n);
    std::vector<size_t> crossing(parts, n);
    run_parallel(parts, threads, [&](size_t k) {
        for (size_t i = part(k); i < part(k + 1); i++) {
            obj& o = d.objs[i];
            if (!o.has_stream) continue;
            ends[i] = stream_end_unbounded(d, o, endstream, holders, runs);
            if (crossing[k] == n && i + 1 < n && !d.objs[i + 1].in_objstm &&
                d.objs[i + 1].offset < ends[i])
                crossing[k] = i;
        }
    });
    // A sound cross-reference chain names where objects start: no stream runs
    // across such a place, whatever its "endstream" or /Length say. The first
    // stream, in file order, that would take in the next header asks for the
    // witness, which bounds it and every stream after it (before it, none is
    // loaded and nothing is bounded).
    size_t bounded_from = 0;
    if (!d.witness.tried) {
        bounded_from = *std::min_element(crossing.begin(), crossing.end());
        if (bounded_from < n) load_witness(d);
    }
    run_parallel(parts, threads, [&](size_t k) {
        for (size_t i = std::max(part(k), bounded_from); i < part(k + 1); i++) {
            obj& o = d.objs[i];
            if (!o.has_stream) continue;
            const int64_t bound = d.witness.next_start(o.offset, len);
            if (ends[i] > bound) ends[i] = data_end_before(b, o.stream_start, bound);
        }
        for (size_t i = part(k); i < part(k + 1); i++) {
            obj& o = d.objs[i];
            if (!o.has_stream) continue;
            o.stream_end = std::max(ends[i], o.stream_start);
            o.endobj_pos = kw_find(endobj, b, len, o.stream_end + 1);
            // A stream that ended, but without "endobj", ends at the next header
            // (bound_object_ends); one that runs to the end of the file is incomplete.
            if (o.endobj_pos < 0 && ends[i] < len) o.endobj_pos = len;
        }
    });
}

void drop_nested_objects(doc& d) {
    // Stream data ranges by start, with the furthest end among those starting
    // at or before each.
    std::vector<std::pair<int64_t, int64_t>> rng;
    for (const obj& o : d.objs)
        if (o.has_stream && o.stream_start >= 0 && o.stream_start < o.stream_end)
            rng.emplace_back(o.stream_start, o.stream_end);
    // Mostly in order already: streams follow one another.
    if (!std::is_sorted(rng.begin(), rng.end())) std::sort(rng.begin(), rng.end());
    std::vector<int64_t> max_end(rng.size());
    for (size_t j = 0; j < rng.size(); j++)
        max_end[j] = j == 0 ? rng[j].second : std::max(max_end[j - 1], rng[j].second);
    // The headers ascend in the table, so the last range starting at or before each
    // is found by a cursor that only moves on; a header out of order is looked up.
    size_t cursor = 0;
    int64_t last_offset = INT64_MIN;
    // Removal keeps the order of the records that stay: the table remains in file
    // order, so a later definition stays later whatever the streams hold.
    auto dropped = [&](const obj& o) {
        if (o.has_stream && o.endobj_pos < 0) return true;
        size_t at; // ranges [0, at) start at or before the header
        if (o.offset >= last_offset) {
            while (cursor < rng.size() && rng[cursor].first <= o.offset) cursor++;
            at = cursor;
            last_offset = o.offset;
        } else {
            at = static_cast<size_t>(
                std::upper_bound(rng.begin(), rng.end(), std::make_pair(o.offset, INT64_MAX)) -
                rng.begin());
        }
        return at > 0 && o.offset < max_end[at - 1];
    };
    size_t kept = 0;
    for (size_t i = 0; i < d.objs.size(); i++) {
        if (dropped(d.objs[i])) continue;
        if (kept != i) d.objs[kept] = d.objs[i];
        kept++;
    }
    d.objs.erase(d.objs.begin() + static_cast<ptrdiff_t>(kept), d.objs.end());
    drop_unnamed_inside(d);
    bound_object_ends(d);
}

} // namespace folvane
