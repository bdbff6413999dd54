// Dictionary lookup on token spans: values (references by lookahead, composites
// through their matching close), top-level entries, arrays and the dictionary's end.
#include "doc/dict.hpp"

#include "util/mem_search.hpp"

#include <cstring>

namespace folvane {

namespace {

inline bool unsigned_int(const uint8_t* buf, const token& t) {
    return t.kind == tok::integer && buf[t.start] >= '0' && buf[t.start] <= '9';
}

// Carries v (an array whose "[" was just read) through its matching "]". Inside a
// nested dictionary only "<<" and ">>" count, as for dict_end; a ">>" at the array's
// own level ends it early, handed back for the dictionary around it.
void skip_array(lexer& lx, dict_value& v) {
    int64_t arrays = 1, dicts = 0;
    for (;;) {
        const token t = lx.next_code();
        switch (t.kind) {
        case tok::end:
            v.end = t.start;
            return;
        case tok::array_open:
            if (dicts == 0) arrays++;
            break;
        case tok::array_close:
            if (dicts == 0 && --arrays == 0) {
                v.end = t.end;
                return;
            }
            break;
        case tok::dict_open:
            dicts++;
            break;
        case tok::dict_close:
            if (dicts == 0) {
                lx.push_back(t);
                return;
            }
            dicts--;
            break;
        default:
            break;
        }
        v.end = t.end;
    }
}

// Carries v (a dictionary whose "<<" was just read) through its matching ">>";
// brackets do not count, as for dict_end.
void skip_dict(lexer& lx, dict_value& v) {
    int64_t dicts = 1;
    for (;;) {
        const token t = lx.next_code();
        if (t.kind == tok::end) {
            v.end = t.start;
            return;
        }
        v.end = t.end;
        if (t.kind == tok::dict_open)
            dicts++;
        else if (t.kind == tok::dict_close && --dicts == 0)
            return;
    }
}

} // namespace

dict_value read_value_after(lexer& lx, const token& t) {
    dict_value v;
    v.first = t;
    v.end = t.end;
    switch (t.kind) {
    case tok::end:
        v.end = t.start;
        return v;
    case tok::dict_close:
        lx.push_back(t);
        v.end = t.start;
        return v;
    case tok::integer: {
        v.kind = val::integer;
        if (!unsigned_int(lx.buf, t)) return v;
        // "N G R": two unsigned integers and the keyword R. What is read ahead
        // and is not part of the value is handed back.
        const token g = lx.next_code();
        if (!unsigned_int(lx.buf, g)) {
            lx.push_back(g);
            return v;
        }
        const token r = lx.next_code();
        if (keyword_is(lx.buf, r, "R")) {
            v.kind = val::reference;
            v.end = r.end;
            return v;
        }
        // Neither G nor what follows it belong to the value: G is handed back and
        // what follows is read again after it.
        lx.pos = g.end;
        lx.push_back(g);
        return v;
    }
    case tok::real:
        v.kind = val::real;
        return v;
    case tok::name:
        v.kind = val::name;
        return v;
    case tok::string:
        v.kind = val::string;
        return v;
    case tok::hex_string:
        v.kind = val::hex_string;
        return v;
    case tok::keyword:
        v.kind = val::keyword;
        return v;
    case tok::array_open:
        v.kind = val::array;
        skip_array(lx, v);
        return v;
    case tok::dict_open:
        v.kind = val::dict;
        skip_dict(lx, v);
        return v;
    default:
        v.kind = val::bad;
        return v;
    }
}

namespace {

// One past the array whose "[" is at p, by the rules of skip_array on bytes: the
// position of a ">>" that ends it early (at its own dictionary level), or limit.
int64_t array_end(const uint8_t* b, int64_t p, int64_t limit) {
    int64_t arrays = 0, dicts = 0;
    while (p < limit) {
        p = lex_find_array_byte(b, p, limit);
        if (p >= limit) break;
        const uint8_t c = b[p];
        if (c == '(') {
            p = lex_literal_end(b, p, limit);
            if (p < 0) return limit;
        } else if (c == '%') {
            p = lex_comment_end(b, p + 1, limit);
        } else if (c == '<') {
            if (p + 1 < limit && b[p + 1] == '<') {
                dicts++;
                p += 2;
            } else {
                p = lex_hex_end(b, p, limit);
                if (p < 0) return limit;
            }
        } else if (c == '>') {
            if (p + 1 < limit && b[p + 1] == '>') {
                if (dicts == 0) return p;
                dicts--;
                p += 2;
            } else {
                p++;
            }
        } else {
            if (dicts == 0 && (c == '[' ? ++arrays : --arrays) == 0) return p + 1;
            p++;
        }
    }
    return limit;
}

} // namespace

dict_value read_value(lexer& lx) {
    return read_value_after(lx, lx.next_code());
}

dict_cursor::dict_cursor(const uint8_t* buf, int64_t start, int64_t limit) {
    if (!buf || start < 0 || start >= limit) {
        done_ = true;
        return;
    }
    // Space and comments, then "<<" (the first token, read from the bytes).
    int64_t p = start;
    for (;;) {
        p = lex_skip_space(buf, p, limit);
        if (p >= limit || buf[p] != '%') break;
        p = lex_comment_end(buf, p + 1, limit);
    }
    if (p + 1 < limit && buf[p] == '<' && buf[p + 1] == '<') {
        open_ = p;
        lx_ = lexer(buf, p + 2, limit);
    } else {
        done_ = true;
    }
}

// The cursor reads keys and passes over values with the lexer's primitives
// directly: a name or number is one regular run, a string, hex string or nested
// dictionary one primitive each (dict_end for the dictionary, which counts "<<"
// and ">>" alone, as skip_dict does), an array array_end, which follows
// skip_array's rules on bytes. A reference "N G R" is passed over as its number,
// its G and R then standing where a key belongs and being passed over there: the
// keys found are the same as when every value is read as tokens.

[[gnu::always_inline]] inline void dict_cursor::skip_value() {
    lx_.unread();
    const uint8_t* b = lx_.buf;
    const int64_t limit = lx_.limit;
    int64_t p = lx_.pos;
    for (;;) {
        p = lex_skip_space(b, p, limit);
        if (p >= limit || b[p] != '%') break;
        p = lex_comment_end(b, p + 1, limit);
    }
    if (p >= limit) {
        lx_.pos = p;
        return;
    }
    const uint8_t c = b[p];
    if (c == '/' || lex_regular(c)) {
        p = lex_regular_end(b, p + 1, limit);
        // " G R" after a number is passed over here rather than as two tokens where a
        // key belongs; the keys found are the same.
        if (c >= '0' && c <= '9') p = dict_detail::after_generation_and_r(b, p, limit);
    } else if (c == '(') {
        p = lex_literal_end(b, p, limit);
        if (p < 0) p = limit;
    } else if (c == '<') {
        const bool dict = p + 1 < limit && b[p + 1] == '<';
        const int64_t e = dict ? dict_end(b, p, limit) : lex_hex_end(b, p, limit);
        p = e < 0 ? limit : dict ? e + 2 : e;
    } else if (c == '>' && p + 1 < limit && b[p + 1] == '>') {
        // No value: the ">>" is the dictionary's.
    } else if (c == '[') {
        p = array_end(b, p, limit);
    } else {
        p++; // a stray byte is the (bad) value
    }
    lx_.pos = p;
}

bool dict_cursor::next_key_slow(token& key) {
    if (done_) return false;
    if (value_pending_) skip_value();
    value_pending_ = false;
    lx_.unread();
    const uint8_t* b = lx_.buf;
    const int64_t limit = lx_.limit;
    int64_t p = lx_.pos;
    for (;;) {
        p = lex_skip_space(b, p, limit);
        if (p >= limit) break;
        const uint8_t c = b[p];
        if (c == '/') {
            key = token{tok::name, p, lex_regular_end(b, p + 1, limit)};
            lx_.pos = key.end;
            value_pending_ = true;
            return true;
        }
        if (lex_regular(c)) {
            p = lex_regular_end(b, p + 1, limit);
        } else if (c == '%') {
            p = lex_comment_end(b, p + 1, limit);
        } else if (c == '(') {
            p = lex_literal_end(b, p, limit);
            if (p < 0) break;
        } else if (c == '<') {
            const bool dict = p + 1 < limit && b[p + 1] == '<';
            const int64_t e = dict ? dict_end(b, p, limit) : lex_hex_end(b, p, limit);
            if (e < 0) break;
            p = dict ? e + 2 : e;
        } else if (c == '>' && p + 1 < limit && b[p + 1] == '>') {
            close_ = p;
            lx_.pos = p + 2;
            done_ = true;
            return false;
        } else if (c == '[') {
            p = array_end(b, p, limit);
        } else {
            p++; // ')', ']', '{', '}' or a lone '>'
        }
    }
    lx_.pos = limit;
    done_ = true;
    return false;
}

// A reference written plainly, "N G R" with space between and nothing touching
// the R, read straight from the bytes (the tokens would give the same value);
// false, with nothing read, for anything else.
bool dict_cursor::quick_reference(dict_value& v) {
    lx_.unread();
    const uint8_t* b = lx_.buf;
    const int64_t limit = lx_.limit;
    auto digits = [&](int64_t p) {
        while (p < limit && b[p] >= '0' && b[p] <= '9') p++;
        return p;
    };
    const int64_t n = lex_skip_space(b, lx_.pos, limit);
    const int64_t n_end = digits(n);
    if (n_end == n || n_end >= limit || !lex_space(b[n_end])) return false;
    const int64_t g = lex_skip_space(b, n_end, limit);
    const int64_t g_end = digits(g);
    if (g_end == g || g_end >= limit || !lex_space(b[g_end])) return false;
    const int64_t r = lex_skip_space(b, g_end, limit);
    if (r >= limit || b[r] != 'R' || (r + 1 < limit && lex_regular(b[r + 1]))) return false;
    v.kind = val::reference;
    v.first = token{tok::integer, n, n_end};
    v.end = r + 1;
    lx_.pos = r + 1;
    return true;
}

dict_value dict_cursor::value_slow() {
    return read_value(lx_);
}

bool dict_cursor::next(dict_entry& e) {
    if (!next_key(e.key)) return false;
    e.value = value();
    return true;
}

bool dict_get(const uint8_t* buf, int64_t start, int64_t limit, std::string_view key,
              dict_value& out) {
    dict_cursor c(buf, start, limit);
    token k;
    bool found = false;
    while (c.next_key(k)) {
        if (name_is(buf, k, key)) {
            out = c.value();
            found = true;
        }
    }
    return found;
}

int64_t endobj_ahead::search(int64_t s, int64_t q) {
    const int64_t want = q - s > window_ ? q - s : window_;
    const int64_t e = limit_ - s > want ? s + want : limit_;
    if (window_ < (int64_t{1} << 30)) window_ *= 2;
    next_ = -1;
    hi_ = e;
    // Occurrences starting below e: the search runs on over the five bytes after it.
    for (int64_t p = s; p < e;) {
        const int64_t stop = limit_ - e > 5 ? e + 5 : limit_;
        if (stop - p < 6) break;
        const void* hit = find_bytes(b_ + p, static_cast<size_t>(stop - p), "endobj", 6);
        if (!hit) break;
        const int64_t c = static_cast<const uint8_t*>(hit) - b_;
        // A keyword is a whole regular run: no regular byte on either side, and no '/'
        // before it (which would make it a name).
        if ((c == 0 || (!lex_regular(b_[c - 1]) && b_[c - 1] != '/')) &&
            (c + 6 == limit_ || !lex_regular(b_[c + 6]))) {
            next_ = c;
            hi_ = c + 1;
            break;
        }
        p = c + 1;
    }
    return next_ >= 0 && next_ < q ? next_ : -1;
}

int64_t dict_end(const uint8_t* b, int64_t start, int64_t limit) {
    if (!b || start < 0 || start + 1 >= limit || b[start] != '<' || b[start + 1] != '<') return -1;
    endobj_ahead ends(b, limit);
    int64_t depth = 0, p = start;
    while (p < limit) {
        // Runs of bytes that change nothing are passed over many at a time; an
        // "endobj" among them ends the search.
        const int64_t from = p;
        p = lex_find_dict_byte(b, p, limit);
        if (ends.in(from, p) >= 0) return -1;
        if (p >= limit) break;
        const uint8_t c = b[p];
        if (c == '%') {
            p = lex_comment_end(b, p + 1, limit);
        } else if (c == '(') {
            p = lex_literal_end(b, p, limit);
            if (p < 0) return -1;
        } else if (c == '<') {
            if (p + 1 < limit && b[p + 1] == '<') {
                depth++;
                p += 2;
            } else {
                p = lex_hex_end(b, p, limit);
                if (p < 0) return -1;
            }
        } else if (p + 1 < limit && b[p + 1] == '>') {
            if (--depth == 0) return p;
            p += 2;
        } else {
            p++;
        }
    }
    return -1;
}

std::string text_closers(const uint8_t* b, int64_t from, int64_t to) {
    std::string out;
    if (!b) return out;
    int64_t p = from;
    while (p < to) {
        p = lex_find_dict_byte(b, p, to);
        if (p >= to) break;
        const uint8_t c = b[p];
        if (c == '%') {
            p = lex_comment_end(b, p + 1, to);
            if (p >= to) out.assign(1, '\n');
        } else if (c == '(') {
            int64_t depth = 0;
            const int64_t e = lex_literal_end(b, p, to, [&](int64_t i, int64_t before) {
                depth = b[i] == '(' ? before + 1 : before - 1;
            });
            if (e >= 0) {
                p = e;
                continue;
            }
            // Backslashes pair off from the first: an odd run at the end escapes
            // whatever comes next.
            int64_t k = 0;
            while (to - 1 - k > p && b[to - 1 - k] == '\\') k++;
            if (k % 2) out += '\n';
            out.append(static_cast<size_t>(depth), ')');
            break;
        } else if (c == '<') {
            if (p + 1 < to && b[p + 1] == '<') {
                p += 2;
                continue;
            }
            p = lex_hex_end(b, p, to);
            if (p < 0) {
                out.assign(1, '>');
                break;
            }
        } else {
            p++;
        }
    }
    return out;
}

bool value_int(const uint8_t* buf, const dict_value& v, int64_t& out) {
    return v.kind == val::integer && token_int(buf, v.first, out);
}

bool value_number(const uint8_t* buf, const dict_value& v, int64_t& out) {
    return (v.kind == val::integer || v.kind == val::real) && token_int(buf, v.first, out);
}

bool value_ref(const uint8_t* buf, const dict_value& v, int64_t& num, int64_t& gen) {
    if (v.kind != val::reference) return false;
    lexer lx(buf, v.first.end, v.end);
    token_int(buf, v.first, num);
    return token_int(buf, lx.next_code(), gen);
}

array_cursor::array_cursor(const uint8_t* buf, const dict_value& v) {
    if (v.kind == val::array) lx_ = lexer(buf, v.first.end, v.end);
}

bool array_cursor::next(dict_value& e) {
    if (!lx_.buf) return false;
    const token t = lx_.next_code();
    if (t.kind == tok::end || t.kind == tok::array_close) {
        lx_.push_back(t);
        return false;
    }
    e = read_value_after(lx_, t);
    return e.kind != val::none;
}

bool filter_is_flate(const uint8_t* buf, int64_t start, int64_t limit) {
    dict_value v;
    if (!dict_get(buf, start, limit, "Filter", v)) return false;
    if (v.kind != val::array) return value_is_flate(buf, v);
    array_cursor a(buf, v);
    dict_value e;
    while (a.next(e))
        if (value_is_flate(buf, e)) return true;
    return false;
}

} // namespace folvane
