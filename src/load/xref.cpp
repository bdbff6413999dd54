// The cross-reference reader: startxref, classic tables, cross-reference streams
// (every standard filter), hybrid sections, the merge by number and the soundness check.
#include "load/xref.hpp"

#include "doc/extent.hpp"
#include "doc/scan.hpp"
#include "filters/decode.hpp"
#include "load/chain.hpp"
#include "util/mem_search.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

namespace folvane {

namespace {

constexpr int64_t k_header_first = 48;          // the first read of a header
constexpr int64_t k_header_window = 512;        // how far a header may stand after its offset
constexpr int64_t k_header_room = 128;          // what a header with its white space takes
constexpr int64_t k_max_num = int64_t{1} << 40; // object numbers beyond are refused
constexpr int64_t k_min_table_entry = 6;        // "0 0 f" and one byte of space

// ---------------------------------------------------------------------------
// Reading tokens and dictionaries through a byte source

// Tokens (comments passed over) from a position on, with file positions. The window
// is read again, longer, whenever a token reaches its end before the file's: every
// token is the one a lexer over the whole file would give. Nothing else may read the
// source while a source_lexer is used.
class source_lexer {
  public:
    source_lexer(byte_source& src, int64_t pos, int64_t window)
        : src_(src), first_(std::max<int64_t>(window, 1)) {
        load(pos, window);
    }

    token next() {
        for (;;) {
            const lexer before = lx_;
            token t = lx_.next_code();
            const bool file_end = woff_ + wlen() >= src_.size();
            if (file_end || (t.kind != tok::end && t.end < wlen())) {
                t.start += woff_;
                t.end += woff_;
                return t;
            }
            if (src_.failed() && woff_ + wlen() < src_.size()) {
                t.kind = tok::end;
                t.start = t.end = woff_ + before.pos;
                return t;
            }
            const int64_t at = woff_ + before.pos;
            load(at, std::max(first_, 2 * (woff_ + wlen() - at)));
        }
    }

    // One past the last token read.
    int64_t pos() const { return woff_ + lx_.pos; }

    // Makes the window reach len bytes past the position (or the file's end) in one read,
    // for a run of tokens whose length is known beforehand.
    void reserve(int64_t len) {
        const int64_t p = pos();
        if (woff_ + wlen() < src_.size() && woff_ + wlen() - p < len) load(p, len);
    }

    // The readers of a token's bytes take the token that next() returned last: an
    // older one may lie outside the window, and is never read.

    // The value of an unsigned integer token of at most k_max_digits digits.
    bool uint_of(const token& t, int64_t& v) const {
        if (t.kind != tok::integer || t.end - t.start > k_max_digits || !inside(t)) return false;
        const token r = rel(t);
        if (w_[static_cast<size_t>(r.start)] < '0' || w_[static_cast<size_t>(r.start)] > '9')
            return false;
        return token_int(w_.data(), r, v);
    }
    bool keyword(const token& t, std::string_view kw) const {
        return inside(t) && keyword_is(w_.data(), rel(t), kw);
    }
    // The first byte of a token.
    uint8_t first_byte(const token& t) const {
        return t.end > t.start && inside(t) ? w_[static_cast<size_t>(t.start - woff_)] : 0;
    }

    // A table entry in its usual form at the position: white space, ten digits, a space,
    // five digits, a space and the type letter standing alone. The position then moves
    // past the letter and true is returned with the entry's numbers, as the three tokens
    // would give them; else nothing moves and the tokens are to be read one by one.
    bool fixed_entry(int64_t& off, int64_t& gen, uint8_t& type) {
        const uint8_t* b = w_.data();
        const int64_t n = wlen();
        int64_t p = lx_.pos;
        while (p < n && lex_space(b[p])) p++;
        if (n - p < 20) return false;
        const uint8_t* e = b + p;
        int64_t o = 0, g = 0;
        for (int i = 0; i < 10; i++) {
            if (e[i] < '0' || e[i] > '9') return false;
            o = o * 10 + (e[i] - '0');
        }
        for (int i = 11; i < 16; i++) {
            if (e[i] < '0' || e[i] > '9') return false;
            g = g * 10 + (e[i] - '0');
        }
        if (e[10] != ' ' || e[16] != ' ' || (e[17] != 'n' && e[17] != 'f') || lex_regular(e[18]))
            return false;
        off = o;
        gen = g;
        type = e[17];
        lx_.pos = p + 18;
        return true;
    }

    // Passes over the rest of the line: the position moves to the next CR or LF.
    void skip_line() {
        for (;;) {
            const int64_t p = lex_comment_end(w_.data(), lx_.pos, wlen());
            if (p < wlen() || woff_ + wlen() >= src_.size() || src_.failed()) {
                lx_.pos = p;
                return;
            }
            const int64_t at = woff_ + lx_.pos;
            load(at, std::max(first_, 2 * (woff_ + wlen() - at)));
        }
    }

  private:
    int64_t wlen() const { return static_cast<int64_t>(w_.size()); }
    bool inside(const token& t) const { return t.start >= woff_ && t.end <= woff_ + wlen(); }
    token rel(token t) const {
        t.start -= woff_;
        t.end -= woff_;
        return t;
    }
    void load(int64_t pos, int64_t len) {
        woff_ = pos;
        w_ = src_.read(pos, len);
        lx_ = lexer(w_.data(), 0, wlen());
    }

    byte_source& src_;
    int64_t first_;
    int64_t woff_ = 0;
    std::span<const uint8_t> w_;
    lexer lx_;
};

// A dictionary read whole: bytes [open, open + w.size()) of the file, "<<" to ">>".
// Valid until the next read of the source.
struct dict_view {
    int64_t open = -1;
    std::span<const uint8_t> w;
    int64_t end() const { return open + static_cast<int64_t>(w.size()); }
};

// Reads the dictionary whose "<<" is at open, in windows that double until its
// ">>" is inside one.
bool load_dict(byte_source& src, int64_t open, dict_view& out, int64_t window) {
    int64_t want = window;
    for (;;) {
        const auto w = src.read(open, want);
        const int64_t n = static_cast<int64_t>(w.size());
        const int64_t c = n >= 2 ? dict_end(w.data(), 0, n) : -1;
        if (c >= 0) {
            out.open = open;
            out.w = w.first(static_cast<size_t>(c + 2));
            return true;
        }
        if (open + n >= src.size() || n < want) return false;
        want = n * 2;
    }
}

// A top-level value of a dictionary view, with file positions.
struct found_value {
    bool found = false;
    dict_value v; // positions relative to the view
};

found_value get(const dict_view& d, std::string_view key) {
    found_value f;
    f.found = dict_get(d.w.data(), 0, static_cast<int64_t>(d.w.size()), key, f.v);
    return f;
}

// The trailer_value of a found value: its span in the file and its numbers.
trailer_value fact_of(const dict_view& d, const found_value& f, int64_t section) {
    trailer_value t;
    t.found = true;
    t.kind = f.v.kind;
    t.start = d.open + f.v.first.start;
    t.end = d.open + f.v.end;
    t.section = section;
    if (f.v.kind == val::reference) {
        value_ref(d.w.data(), f.v, t.num, t.gen);
    } else if (f.v.kind == val::integer) {
        value_int(d.w.data(), f.v, t.num);
    }
    return t;
}

// An integer value of at least 0 that fits.
bool nonneg_int(const dict_view& d, const found_value& f, int64_t& out) {
    if (!f.found || f.v.kind != val::integer) return false;
    if (f.v.first.end - f.v.first.start > k_max_digits + 1) return false;
    return value_int(d.w.data(), f.v, out) && out >= 0;
}

// The first "endstream" at or after pos, or -1; the search reads doubling windows
// that overlap by the keyword's length.
int64_t find_endstream(byte_source& src, int64_t pos, int64_t window) {
    static constexpr char kw[] = "endstream";
    constexpr int64_t k = sizeof kw - 1;
    int64_t want = std::max<int64_t>(window, 64);
    while (pos < src.size()) {
        const auto w = src.read(pos, want);
        const int64_t n = static_cast<int64_t>(w.size());
        if (n < k) return -1;
        // Any byte may stand before it, but "endstream" must end there: "endstreams" is
        // another word.
        const uint8_t* from = w.data();
        for (;;) {
            const void* hit = find_bytes(from, static_cast<size_t>(w.data() + n - from), kw, k);
            if (!hit) break;
            const auto at = static_cast<const uint8_t*>(hit);
            const int64_t after = at - w.data() + k;
            if (after < n ? !is_alnum(w[static_cast<size_t>(after)]) : pos + n >= src.size())
                return pos + (at - w.data());
            if (after >= n) break; // the byte after lies in the next window
            from = at + 1;
        }
        if (pos + n >= src.size() || n < want) return -1;
        // The next window takes in a keyword cut at this one's end, and the byte after it.
        pos += n - k;
        want = std::min<int64_t>(n * 2, int64_t{1} << 24);
    }
    return -1;
}

// True when the stream's data may end at pos: the rule every reader shares, after
// white space.
bool endstream_at(byte_source& src, int64_t pos) {
    const auto w = src.read(pos, 256);
    const int64_t n = static_cast<int64_t>(w.size());
    int64_t p = 0;
    while (p < n && is_ascii_ws(w[static_cast<size_t>(p)])) p++;
    return stream_ends_at(w.data(), n, p);
}

// The first byte of data after the "stream" keyword that ends at kw_end, by the rule
// every reader shares.
int64_t data_start_after(byte_source& src, int64_t kw_end) {
    const int64_t kw = kw_end - 6;
    const auto w = src.read(kw, 6 + 64);
    return kw + stream_data_start(w.data(), static_cast<int64_t>(w.size()), 0);
}

// The integer that the object at offset (num gen obj) holds as its value, or -1.
int64_t indirect_int(byte_source& src, int64_t offset, int64_t num, int64_t gen, int64_t window) {
    object_header h;
    if (!header_matches(src, offset, num, gen, &h)) return -1;
    source_lexer sl(src, h.body, window);
    int64_t v = -1;
    if (!sl.uint_of(sl.next(), v)) return -1;
    return v;
}

// What a stream's /Length says: a direct integer, or a reference.
struct length_value {
    bool direct = false;
    bool ref = false;
    int64_t value = -1;
    int64_t num = -1, gen = -1;
};

// The stream object at header h: its dictionary (given to on_dict while readable),
// then its data. *walked is how far the reading went past h.start, searches included.
template <class OnDict>
bool stream_object(byte_source& src, const object_header& h, const offset_lookup& offsets,
                   int64_t window, stream_extent& out, int64_t* walked, OnDict&& on_dict) {
    *walked = 0;
    int64_t open;
    {
        source_lexer sl(src, h.body, window);
        const token t = sl.next();
        if (t.kind != tok::dict_open) return false;
        open = t.start;
    }
    dict_view d;
    if (!load_dict(src, open, d, window)) return false;
    out.dict_start = d.open;
    out.dict_end = d.end();
    length_value len;
    {
        const found_value f = get(d, "Length");
        if (f.found && nonneg_int(d, f, len.value)) {
            len.direct = true;
        } else if (f.found && f.v.kind == val::reference) {
            len.ref = value_ref(d.w.data(), f.v, len.num, len.gen);
        }
    }
    if (!on_dict(d)) return false;
    *walked = out.dict_end - h.start;

    int64_t kw_end;
    {
        source_lexer sl(src, out.dict_end, window);
        const token t = sl.next();
        if (!sl.keyword(t, "stream")) return false;
        kw_end = t.end;
    }
    out.data_start = data_start_after(src, kw_end);
    int64_t L = len.direct ? len.value : -1;
    if (len.ref && offsets) {
        const int64_t at = offsets(len.num, len.gen);
        if (at >= 0) L = indirect_int(src, at, len.num, len.gen, window);
    }
    const int64_t size = src.size();
    const bool fits = L >= 0 && L <= size - out.data_start;
    if (fits && endstream_at(src, out.data_start + L)) {
        out.data_end = out.data_start + L;
        out.by_length = true;
    } else {
        const int64_t e = find_endstream(src, out.data_start, window);
        *walked = (e >= 0 ? e : size) - h.start;
        if (e >= 0) {
            // One end of line before "endstream" is not data.
            const int64_t from = std::max(out.data_start, e - 2);
            const auto w = src.read(from, e - from);
            out.data_end = from + data_end_at_endstream(w.data(), out.data_start - from,
                                                        static_cast<int64_t>(w.size()));
            out.by_length = false;
        } else if (fits) {
            out.data_end = out.data_start + L;
            out.by_length = true;
        } else {
            return false;
        }
    }
    *walked = std::max(*walked, out.data_end - h.start);
    return true;
}

// ---------------------------------------------------------------------------
// The cross-reference stream dictionary

struct xs_dict {
    bool is_xref = false;
    int64_t w[3] = {-1, -1, -1};
    bool w_ok = false;
    std::vector<std::pair<int64_t, int64_t>> index; // (first, count)
    bool index_ok = true;
    int64_t size = -1;
    bool prev_found = false;
    int64_t prev = -1;
    filter_chain filters;
};

void read_xs_dict(const dict_view& d, xs_dict& x) {
    const uint8_t* b = d.w.data();
    found_value f = get(d, "Type");
    x.is_xref = f.found && value_name_is(b, f.v, "XRef");

    f = get(d, "W");
    if (f.found && f.v.kind == val::array) {
        array_cursor c(b, f.v);
        dict_value e;
        int n = 0;
        x.w_ok = true;
        while (c.next(e)) {
            int64_t v;
            if (n >= 3 || e.kind != val::integer || e.first.end - e.first.start > 3 ||
                !value_int(b, e, v) || v < 0 || v > 8) {
                x.w_ok = false;
                break;
            }
            x.w[n++] = v;
        }
        if (n != 3) x.w_ok = false;
    }

    f = get(d, "Size");
    if (f.found && !nonneg_int(d, f, x.size)) x.size = -1;

    f = get(d, "Index");
    if (f.found) {
        if (f.v.kind != val::array) {
            x.index_ok = false;
        } else {
            array_cursor c(b, f.v);
            dict_value e1, e2;
            while (x.index_ok && c.next(e1)) {
                int64_t first, count;
                if (!c.next(e2) || e1.kind != val::integer || e2.kind != val::integer ||
                    e1.first.end - e1.first.start > k_max_digits ||
                    e2.first.end - e2.first.start > k_max_digits || !value_int(b, e1, first) ||
                    !value_int(b, e2, count) || first < 0 || count < 0 || first > k_max_num ||
                    count > k_max_num - first) {
                    x.index_ok = false;
                    break;
                }
                x.index.emplace_back(first, count);
            }
        }
    }

    f = get(d, "Prev");
    if (f.found) {
        x.prev_found = true;
        if (!nonneg_int(d, f, x.prev)) x.prev = -1;
    }

    x.filters = read_filters(b, 0, static_cast<int64_t>(d.w.size()));
}

// Big-endian field of w bytes (w <= 8); values beyond int64 saturate.
int64_t field(const uint8_t* p, int64_t w) {
    uint64_t v = 0;
    for (int64_t i = 0; i < w; i++) v = (v << 8) | p[i];
    return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
}

uint32_t clamp32(int64_t v) {
    return v < 0 ? 0u : v > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The entries of rows at p, in /Index order, written from out on; rows of an unknown
// type are left out. The return is one past the last entry written. The usual widths
// have their own loops, whose fields the compiler unrolls.
template <int W0, int W1, int W2>
xref_entry* rows_of(const std::vector<std::pair<int64_t, int64_t>>& index, const uint8_t* p,
                    xref_entry* out, int64_t w0, int64_t w1, int64_t w2) {
    if constexpr (W0 >= 0) w0 = W0, w1 = W1, w2 = W2;
    const int64_t row = w0 + w1 + w2;
    for (const auto& [first, count] : index) {
        for (int64_t i = 0; i < count; i++, p += row) {
            const int64_t type = w0 ? field(p, w0) : 1;
            if (type > 2) continue; // an unknown type stands for the null object
            out->num = first + i;
            out->x = field(p + w0, w1);
            out->y = clamp32(field(p + w0 + w1, w2));
            out->kind = type == 0   ? xref_kind::free
                        : type == 1 ? xref_kind::in_use
                                    : xref_kind::compressed;
            out++;
        }
    }
    return out;
}

xref_entry* read_rows(const xs_dict& x, const uint8_t* p, xref_entry* out) {
    const int64_t w0 = x.w[0], w1 = x.w[1], w2 = x.w[2];
    const auto is = [&](int64_t a, int64_t b, int64_t c) { return w0 == a && w1 == b && w2 == c; };
    if (is(1, 4, 2)) return rows_of<1, 4, 2>(x.index, p, out, w0, w1, w2);
    if (is(1, 3, 1)) return rows_of<1, 3, 1>(x.index, p, out, w0, w1, w2);
    if (is(1, 2, 1)) return rows_of<1, 2, 1>(x.index, p, out, w0, w1, w2);
    if (is(1, 4, 1)) return rows_of<1, 4, 1>(x.index, p, out, w0, w1, w2);
    if (is(1, 3, 2)) return rows_of<1, 3, 2>(x.index, p, out, w0, w1, w2);
    if (is(1, 2, 2)) return rows_of<1, 2, 2>(x.index, p, out, w0, w1, w2);
    return rows_of<-1, -1, -1>(x.index, p, out, w0, w1, w2);
}

// ---------------------------------------------------------------------------
// The chain

class chain_reader {
  public:
    chain_reader(byte_source& src, xref_result& r, int64_t window)
        : src_(src), size_(src.size()), r_(r), window_(std::max<int64_t>(window, 1)),
          max_entries_(std::min<int64_t>(size_ / 2 + 4096, int64_t{1} << 30)),
          walk_(src, chain_syntax::tokens, window_, {.max_work = 4 * size_ + 65536}) {}

    void run(const xref_options& opt) {
        if (!find_startxref()) return;
        read_chain();
        merge();
        if (opt.check_offsets) check();
        // A failed read explains whatever went wrong after it.
        if (src_.failed()) {
            r_.problem = xref_problem::read_error;
            r_.detail = "the file could not be read";
        }
    }

  private:
    void problem(xref_problem p, std::string detail) {
        if (r_.problem != xref_problem::none) return;
        r_.problem = p;
        r_.detail = std::move(detail);
    }
    static std::string at(int64_t pos) { return std::to_string(pos); }

    bool spend(int64_t bytes) {
        if (walk_.spend(bytes)) return true;
        overspent();
        return false;
    }
    void overspent() {
        problem(xref_problem::too_large, "the sections overlap: more reading than the file holds");
    }

    bool room(int64_t more) {
        if (more <= max_entries_ - static_cast<int64_t>(recs_.size()) - pending_) return true;
        problem(xref_problem::too_large, "more entries than the file can hold");
        return false;
    }

    // The last whole "startxref" and the offset after it, read as tokens.
    bool find_startxref() {
        const startxref_at x = folvane::find_startxref(src_, chain_syntax::tokens, window_);
        if (x.pos < 0) {
            problem(xref_problem::no_startxref, "no startxref");
            return false;
        }
        r_.startxref_pos = x.pos;
        if (!x.has_offset) {
            problem(xref_problem::no_startxref,
                    "startxref at " + at(x.pos) + " has no offset after it");
            return false;
        }
        r_.startxref = x.offset;
        return true;
    }

    // The sections from startxref on, newest first. A check of the walk that ends it
    // names the offset it met and where that offset came from.
    void read_chain() {
        std::string from = "startxref " + at(r_.startxref);
        const chain_end end = walk_.run(r_.startxref, [&](const chain_step& step, int64_t& next) {
            xref_section s;
            s.offset = step.offset;
            s.start = step.start;
            const size_t begin = recs_.size();
            if (!read_section(s, step.kind)) return false;
            r_.sections.push_back(s);
            if (s.prev < 0) {
                r_.chain_complete = true;
                oldest_begin_ = begin;
                return false;
            }
            next = s.prev;
            from = "/Prev " + at(next) + " of the section at " + at(s.start);
            return true;
        });
        switch (end) {
        case chain_end::outside:
            problem(xref_problem::outside,
                    from + " is outside the file of " + at(size_) + " bytes");
            break;
        case chain_end::overspent:
            overspent();
            break;
        case chain_end::only_space:
            problem(xref_problem::no_section, "only white space at " + from);
            break;
        case chain_end::loop:
            problem(xref_problem::loop, from + " leads back to a section already read");
            break;
        case chain_end::neither:
            problem(xref_problem::no_section, from + " holds neither \"xref\" nor an object");
            break;
        case chain_end::read:
        case chain_end::too_many:
            break;
        }
    }

    // A section whose start the walk found to be a table or an object header.
    bool read_section(xref_section& s, section_kind kind) {
        if (kind == section_kind::table) return read_table(s);
        s.form = xref_form::stream;
        return read_stream(s, s.start, false);
    }

    bool read_table(xref_section& s) {
        const std::string where = "the xref table at " + at(s.start);
        // The entries go straight after those of the newer sections; a section that
        // fails leaves none of its own behind.
        const size_t table_begin = recs_.size();
        struct rollback {
            std::vector<xref_entry>& v;
            size_t n;
            bool keep = false;
            ~rollback() {
                if (!keep) v.resize(n);
            }
        } guard{recs_, table_begin};
        source_lexer sl(src_, s.start + 4, window_);
        for (;;) {
            token t = sl.next();
            if (sl.keyword(t, "trailer")) break;
            int64_t first, count;
            if (!sl.uint_of(t, first) || !sl.uint_of(t = sl.next(), count)) {
                problem(xref_problem::bad_table,
                        where + ": no subsection header or trailer at " + at(t.start));
                return false;
            }
            if (first > k_max_num || count > k_max_num - first ||
                count > (size_ - sl.pos()) / k_min_table_entry + 1) {
                problem(xref_problem::bad_table, where + ": subsection " + std::to_string(first) +
                                                     " " + std::to_string(count) +
                                                     " is longer than the file");
                return false;
            }
            if (!room(count)) return false;
            sl.reserve(count * 20 + 64);
            if (recs_.size() == table_begin)
                recs_.reserve(table_begin + static_cast<size_t>(count));
            for (int64_t i = 0; i < count; i++) {
                int64_t off, gen;
                uint8_t type = 0;
                bool off_ok = true, gen_ok = true;
                token a{};
                if (!sl.fixed_entry(off, gen, type)) {
                    // An entry is a line: what follows its type letter there is passed over.
                    a = sl.next();
                    off_ok = sl.uint_of(a, off);
                    gen_ok = sl.uint_of(sl.next(), gen);
                    const token c = sl.next();
                    type = c.kind == tok::keyword ? sl.first_byte(c) : 0;
                }
                const bool n = type == 'n';
                if (!off_ok || !gen_ok || (!n && type != 'f')) {
                    problem(xref_problem::bad_table, where + ": the entry of object " +
                                                         std::to_string(first + i) + " at " +
                                                         at(a.start) + " does not parse");
                    return false;
                }
                xref_entry e;
                e.num = first + i;
                e.x = off;
                e.y = clamp32(gen);
                e.kind = n ? xref_kind::in_use : xref_kind::free;
                recs_.push_back(e);
                sl.skip_line();
            }
            s.entries += count;
        }
        const token t = sl.next();
        dict_view d;
        if (t.kind != tok::dict_open || !load_dict(src_, t.start, d, window_)) {
            problem(xref_problem::bad_trailer, where + ": no trailer dictionary");
            return false;
        }
        s.dict_start = d.open;
        s.dict_end = d.end();
        if (!spend(s.dict_end - s.start)) return false;
        take_facts(d);
        found_value f = get(d, "Prev");
        if (f.found && !nonneg_int(d, f, s.prev)) {
            problem(xref_problem::bad_trailer, where + ": its /Prev is no offset");
            return false;
        }
        f = get(d, "XRefStm");
        if (!f.found) {
            guard.keep = true;
            return true;
        }
        // A hybrid's table entries are ranked around its stream's, below.
        const std::vector<xref_entry> tab(recs_.begin() + static_cast<std::ptrdiff_t>(table_begin),
                                          recs_.end());
        recs_.resize(table_begin);
        guard.keep = true;
        if (!nonneg_int(d, f, s.stream_offset)) {
            problem(xref_problem::bad_trailer, where + ": its /XRefStm is no offset");
            return false;
        }
        s.form = xref_form::hybrid;
        if (s.stream_offset >= size_) {
            problem(xref_problem::outside, "/XRefStm " + at(s.stream_offset) +
                                               " of the section at " + at(s.start) +
                                               " is outside the file");
            return false;
        }
        // The stream's entries rank below the table's in-use entries and above its
        // free ones: a table marks an object it leaves to the stream as free.
        const size_t before = recs_.size();
        for (const xref_entry& e : tab)
            if (e.kind == xref_kind::in_use) recs_.push_back(e);
        pending_ = static_cast<int64_t>(tab.size()) - static_cast<int64_t>(recs_.size() - before);
        int64_t walked = 0;
        const int64_t start = skip_space(src_, s.stream_offset, &walked, window_);
        if (!spend(walked)) return false;
        if (start < 0 || !read_stream(s, start, true)) {
            problem(xref_problem::bad_stream, "/XRefStm " + at(s.stream_offset) +
                                                  " of the section at " + at(s.start) +
                                                  " holds no cross-reference stream");
            return false;
        }
        for (const xref_entry& e : tab)
            if (e.kind != xref_kind::in_use) recs_.push_back(e);
        pending_ = 0;
        return true;
    }

    // The offset of an in-use entry read so far (the sections newer than the one being
    // read, and a hybrid's table), for an indirect /Length.
    int64_t known_offset(int64_t num, int64_t gen) {
        for (; indexed_ < recs_.size(); indexed_++) {
            const xref_entry& e = recs_[indexed_];
            by_num_.try_emplace(e.num, indexed_);
        }
        const auto it = by_num_.find(num);
        if (it == by_num_.end()) return -1;
        const xref_entry& e = recs_[it->second];
        return e.kind == xref_kind::in_use && e.gen() == gen ? e.offset() : -1;
    }

    // A cross-reference stream at start; a hybrid's (part) keeps the table's /Prev.
    bool read_stream(xref_section& s, int64_t start, bool part) {
        const std::string where = "the cross-reference stream at " + at(start);
        object_header h;
        if (!read_object_header(src_, start, h)) {
            if (!part) problem(xref_problem::no_section, "no object header at " + at(start));
            return false;
        }
        s.stream_num = h.num;
        xs_dict x;
        stream_extent ext;
        int64_t walked = 0;
        const offset_lookup lookup = [this](int64_t num, int64_t gen) {
            return known_offset(num, gen);
        };
        bool dict_read = false;
        const bool ok =
            stream_object(src_, h, lookup, window_, ext, &walked, [&](const dict_view& d) {
                dict_read = true;
                read_xs_dict(d, x);
                if (!x.is_xref) return false;
                if (!part) {
                    s.dict_start = d.open;
                    s.dict_end = d.end();
                }
                take_facts(d);
                return true;
            });
        if (!spend(walked)) return false;
        if (!ok) {
            problem(xref_problem::bad_stream,
                    where + (dict_read && !x.is_xref ? ": no /Type /XRef"
                                                     : ": no readable dictionary and data"));
            return false;
        }
        if (!part) {
            if (x.prev_found && x.prev < 0) {
                problem(xref_problem::bad_trailer, where + ": its /Prev is no offset");
                return false;
            }
            s.prev = x.prev;
        }
        if (!x.w_ok || !x.index_ok || !x.filters.known) {
            problem(xref_problem::bad_stream,
                    where + (!x.w_ok       ? ": /W is not three widths of 0 to 8"
                             : !x.index_ok ? ": /Index is not pairs of numbers"
                                           : ": an unknown filter or unreadable /DecodeParms"));
            return false;
        }
        if (x.index.empty() && !get_size_index(x)) {
            problem(xref_problem::bad_stream, where + ": neither /Index nor /Size");
            return false;
        }
        const int64_t row = x.w[0] + x.w[1] + x.w[2];
        if (row == 0) {
            problem(xref_problem::bad_stream, where + ": /W widths are all 0");
            return false;
        }
        int64_t total = 0;
        for (const auto& [first, count] : x.index) {
            if (!room(total + count)) return false;
            total += count;
        }
        std::unique_ptr<uint8_t[]> owned;
        std::span<const uint8_t> data;
        if (!decode(ext, x, total * row, owned, data)) {
            problem(xref_problem::bad_stream, where + ": its data does not decode");
            return false;
        }
        if (static_cast<int64_t>(data.size()) < total * row) {
            problem(xref_problem::bad_stream,
                    where + ": its data holds " +
                        std::to_string(static_cast<int64_t>(data.size()) / row) + " of " +
                        std::to_string(total) + " entries");
            return false;
        }
        const uint8_t* p = data.data();
        // Room for every row at once; rows of an unknown type are left out after.
        const size_t begin = recs_.size();
        recs_.resize(begin + static_cast<size_t>(total));
        xref_entry* out = recs_.data() + begin;
        out = read_rows(x, p, out);
        recs_.resize(static_cast<size_t>(out - recs_.data()));
        s.entries += total;
        return true;
    }

    static bool get_size_index(xs_dict& x) {
        if (x.size < 0 || x.size > k_max_num) return false;
        x.index.emplace_back(0, x.size);
        return true;
    }

    // The stream's data with its filters undone: in the source's span when it has
    // none, else in owned. At most what need bytes of entries justify is decoded.
    bool decode(const stream_extent& ext, const xs_dict& x, int64_t need,
                std::unique_ptr<uint8_t[]>& owned, std::span<const uint8_t>& out) {
        const int64_t L = ext.data_end - ext.data_start;
        const auto raw = src_.read(ext.data_start, L);
        if (static_cast<int64_t>(raw.size()) < L) return false;
        if (x.filters.steps.empty()) {
            out = raw;
            return true;
        }
        // Rows of a PNG predictor carry a type byte each.
        int64_t want = need;
        for (const filter_step& f : x.filters.steps)
            if (f.pred.predictor >= 10) {
                const int64_t columns = std::max<int64_t>(f.pred.columns, 1);
                want = (need / columns + 1) * (columns + 1);
            }
        decode_limits lim;
        lim.max = std::min<int64_t>(2 * want + 4096, lim.max);
        lim.first = std::min<int64_t>(want + 64, std::min<int64_t>(L * 8 + 1024, lim.max));
        decoded_data d;
        if (decode_stream(x.filters, raw.data(), L, lim, d) != decode_status::ok) return false;
        owned = std::move(d.block);
        out = {owned.get(), static_cast<size_t>(d.len)};
        return true;
    }

    void take_facts(const dict_view& d) {
        const int64_t section = static_cast<int64_t>(r_.sections.size());
        // /Info and /ID describe the newest version of the document: an update
        // whose trailer drops them drops them, as readers show it. The other keys
        // come from the newest dictionary that names them.
        struct key {
            const char* name;
            trailer_value* out;
            bool newest_only;
        } keys[] = {{"Root", &r_.trailer.root, false},
                    {"Info", &r_.trailer.info, true},
                    {"Encrypt", &r_.trailer.encrypt, false},
                    {"ID", &r_.trailer.id, true},
                    {"Size", &r_.trailer.size, false}};
        for (const key& k : keys) {
            if (k.out->found || (k.newest_only && section > 0)) continue;
            const found_value f = get(d, k.name);
            if (f.found) *k.out = fact_of(d, f, section);
        }
    }

    // One entry per number, the first in reading order: newest section first, and in
    // a hybrid the table's in-use entries, the stream's, then the table's free ones.
    void merge() {
        const int64_t n = static_cast<int64_t>(recs_.size());
        if (n == 0) return;
        int64_t max_num = 0;
        for (const xref_entry& e : recs_) max_num = std::max(max_num, e.num);
        std::vector<xref_entry>& out = r_.entries;
        // One section in ascending order, the usual case, is the merge already.
        bool ascending = true;
        for (int64_t i = 1; i < n && ascending; i++)
            ascending = recs_[static_cast<size_t>(i - 1)].num < recs_[static_cast<size_t>(i)].num;
        if (ascending) {
            out = std::move(recs_);
        } else if (overlay_newer()) {
            out = std::move(recs_);
        } else if (max_num < 2 * n + 4096) {
            std::vector<int32_t> first(static_cast<size_t>(max_num + 1), -1);
            int64_t distinct = 0;
            for (int64_t i = 0; i < n; i++) {
                int32_t& f = first[static_cast<size_t>(recs_[static_cast<size_t>(i)].num)];
                if (f < 0) {
                    f = static_cast<int32_t>(i);
                    distinct++;
                }
            }
            out.reserve(static_cast<size_t>(distinct));
            for (const int32_t f : first)
                if (f >= 0) out.push_back(recs_[static_cast<size_t>(f)]);
        } else {
            std::vector<int32_t> order(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; i++) order[static_cast<size_t>(i)] = static_cast<int32_t>(i);
            std::stable_sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
                return recs_[static_cast<size_t>(a)].num < recs_[static_cast<size_t>(b)].num;
            });
            for (const int32_t i : order) {
                const xref_entry& e = recs_[static_cast<size_t>(i)];
                if (out.empty() || out.back().num != e.num) out.push_back(e);
            }
        }
        recs_ = {};
        by_num_ = {};
    }

    // The usual chain of updates: an oldest section in ascending order, as large as all
    // newer ones together or larger. Its entries are moved to the front of recs_ and the
    // newer entries (the first in reading order for each number) replace or join them in
    // place. False, with recs_ untouched, for every other chain.
    bool overlay_newer() {
        const size_t n = recs_.size(), ob = oldest_begin_;
        if (ob == 0 || ob > n || ob > n - ob) return false;
        for (size_t i = ob + 1; i < n; i++)
            if (recs_[i - 1].num >= recs_[i].num) return false;
        std::vector<xref_entry> newer(recs_.begin(),
                                      recs_.begin() + static_cast<std::ptrdiff_t>(ob));
        std::stable_sort(newer.begin(), newer.end(),
                         [](const xref_entry& a, const xref_entry& b) { return a.num < b.num; });
        newer.erase(
            std::unique(newer.begin(), newer.end(),
                        [](const xref_entry& a, const xref_entry& b) { return a.num == b.num; }),
            newer.end());
        recs_.erase(recs_.begin(), recs_.begin() + static_cast<std::ptrdiff_t>(ob));
        std::vector<xref_entry> extra;
        for (const xref_entry& e : newer) {
            const auto it =
                std::lower_bound(recs_.begin(), recs_.end(), e.num,
                                 [](const xref_entry& x, int64_t num) { return x.num < num; });
            if (it != recs_.end() && it->num == e.num)
                *it = e;
            else
                extra.push_back(e);
        }
        // The new numbers, ascending, merged in from the back.
        size_t i = recs_.size(), j = extra.size();
        recs_.resize(i + j);
        for (size_t k = recs_.size(); j > 0;) {
            if (i > 0 && recs_[i - 1].num > extra[j - 1].num)
                recs_[--k] = recs_[--i];
            else
                recs_[--k] = extra[--j];
        }
        return true;
    }

    void check() {
        for (const xref_entry& e : r_.entries) {
            if (e.kind == xref_kind::in_use) {
                if (e.offset() <= 0 || e.offset() >= size_) {
                    r_.bad_entries++;
                    problem(xref_problem::entry_outside,
                            "object " + std::to_string(e.num) + " " + std::to_string(e.gen()) +
                                " is at offset " + at(e.offset()) + ", outside the file's " +
                                at(size_) + " bytes");
                } else if (!header_matches(src_, e.offset(), e.num, e.gen())) {
                    r_.bad_entries++;
                    problem(xref_problem::header_mismatch,
                            "object " + std::to_string(e.num) + " " + std::to_string(e.gen()) +
                                ": offset " + at(e.offset()) + " holds no such header");
                }
            } else if (e.kind == xref_kind::compressed) {
                const xref_entry* c = r_.find(e.stream());
                if (!c || c->kind != xref_kind::in_use) {
                    r_.bad_entries++;
                    problem(xref_problem::objstm_missing,
                            "object " + std::to_string(e.num) + " is in object stream " +
                                std::to_string(e.stream()) + ", which no entry locates");
                }
            }
        }
        r_.offsets_checked = true;
    }

    byte_source& src_;
    const int64_t size_;
    xref_result& r_;
    const int64_t window_;
    const int64_t max_entries_;
    chain_walk walk_; // its budget: four times the file's bytes, for sections that overlap
    std::vector<xref_entry> recs_; // every entry in reading order
    int64_t pending_ = 0;          // a hybrid's free table entries, added after its stream's
    // Where the oldest section's entries begin in recs_, once the chain is complete.
    size_t oldest_begin_ = SIZE_MAX;
    std::unordered_map<int64_t, size_t> by_num_;
    size_t indexed_ = 0;
};

} // namespace

const xref_entry* xref_result::find(int64_t num) const {
    // Most tables number their entries without gaps: the entry then stands at its
    // number's distance from the first.
    if (!entries.empty() && num >= entries.front().num) {
        const auto at = static_cast<uint64_t>(num - entries.front().num);
        if (at < entries.size() && entries[at].num == num) return &entries[at];
    }
    const auto it = std::lower_bound(entries.begin(), entries.end(), num,
                                     [](const xref_entry& e, int64_t n) { return e.num < n; });
    return it != entries.end() && it->num == num ? &*it : nullptr;
}

xref_result read_xref(byte_source& src, const xref_options& opt) {
    xref_result r;
    try {
        chain_reader(src, r, opt.window).run(opt);
    } catch (const std::bad_alloc&) {
        r.entries.clear();
        r.offsets_checked = false;
        r.problem = xref_problem::too_large;
        r.detail = "out of memory";
    }
    return r;
}

namespace {

// The header at offset within len bytes of it: 1 found, 0 none, -1 when a token runs
// to the end of what was read before the file's end (a longer read may decide).
int header_within(byte_source& src, int64_t offset, int64_t len, object_header& out) {
    const int64_t from = offset > 0 ? offset - 1 : 0;
    const auto w = src.read(from, len + 1);
    const uint8_t* b = w.data();
    const int64_t n = static_cast<int64_t>(w.size());
    const int64_t rel = offset - from;
    if (rel >= n) return 0;
    // An offset inside a number names no header.
    const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    if (rel == 1 && digit(b[0]) && digit(b[1])) return 0;
    const bool file_end = from + n >= src.size();
    // White space and comments may stand before the header; the header itself follows
    // the rule of the scan that finds headers.
    lexer lx(b, rel, n);
    const token t = lx.next_code();
    if (t.kind == tok::end) return file_end ? 0 : -1;
    int64_t num, gen;
    const int64_t body = header_at(b, n, t.start, num, gen);
    // A header cut by the window's end is read again in a longer one.
    if (body < 0) return !file_end && n - t.start < k_header_room ? -1 : 0;
    if (!file_end && body >= n) return -1;
    out.num = num;
    out.gen = gen;
    out.start = from + t.start;
    out.body = from + body;
    return 1;
}

} // namespace

bool read_object_header(byte_source& src, int64_t offset, object_header& out) {
    if (offset < 0 || offset >= src.size()) return false;
    // Most headers fit in a short read, which rarely crosses a block of a file source;
    // the longer read is made only when a token runs to the short one's end.
    const int r = header_within(src, offset, k_header_first, out);
    if (r >= 0) return r == 1;
    return header_within(src, offset, k_header_window, out) == 1;
}

bool header_matches(byte_source& src, int64_t offset, int64_t num, int64_t gen,
                    object_header* out) {
    object_header h;
    if (!read_object_header(src, offset, h) || h.num != num || h.gen != gen) return false;
    if (out) *out = h;
    return true;
}

bool read_stream_extent(byte_source& src, const object_header& h, const offset_lookup& offsets,
                        stream_extent& out) {
    try {
        int64_t walked = 0;
        return stream_object(src, h, offsets, k_xref_window, out, &walked,
                             [](const dict_view&) { return true; });
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace folvane
