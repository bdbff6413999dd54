// Dictionary lookup on token spans: values (references by lookahead, composites
// through their matching close), top-level entries, arrays and the dictionary's end.
#include "doc/dict.hpp"

namespace folvane {

namespace {

inline bool unsigned_int(const uint8_t* buf, const token& t) {
    return t.kind == tok::integer && buf[t.start] >= '0' && buf[t.start] <= '9';
}

// Carries v (an array whose "[" was just read) through its matching "]". Inside a
// nested dictionary only "<<" and ">>" count, as for dict_end; a ">>" at the array's
// own level ends it early, left unread for the dictionary around it.
void skip_array(lexer& lx, dict_value& v) {
    int64_t arrays = 1, dicts = 0;
    for (;;) {
        const lexer before = lx;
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
                lx = before;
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

// The bytes dict_end stops at: those that open or close something.
constexpr struct close_special_table {
    bool v[256] = {};
    constexpr close_special_table() {
        for (char c : {'<', '>', '(', '%'}) v[static_cast<uint8_t>(c)] = true;
    }
} k_close_special{};

} // namespace

dict_value read_value(lexer& lx) {
    const lexer save = lx;
    const token t = lx.next_code();
    dict_value v;
    v.first = t;
    v.end = t.end;
    switch (t.kind) {
    case tok::end:
        v.end = t.start;
        return v;
    case tok::dict_close:
        lx = save;
        v.end = t.start;
        return v;
    case tok::integer: {
        v.kind = val::integer;
        if (!unsigned_int(lx.buf, t)) return v;
        const lexer after = lx;
        const token g = lx.next_code();
        if (unsigned_int(lx.buf, g)) {
            const token r = lx.next_code();
            if (keyword_is(lx.buf, r, "R")) {
                v.kind = val::reference;
                v.end = r.end;
                return v;
            }
        }
        lx = after;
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

dict_cursor::dict_cursor(const uint8_t* buf, int64_t start, int64_t limit) {
    if (!buf || start < 0 || start >= limit) {
        done_ = true;
        return;
    }
    lx_ = lexer(buf, start, limit);
    const token t = lx_.next_code();
    if (t.kind == tok::dict_open)
        open_ = t.start;
    else
        done_ = true;
}

bool dict_cursor::next(dict_entry& e) {
    while (!done_) {
        const lexer before = lx_;
        const token t = lx_.next_code();
        if (t.kind == tok::end) {
            done_ = true;
        } else if (t.kind == tok::dict_close) {
            done_ = true;
            close_ = t.start;
        } else if (t.kind == tok::name) {
            e.key = t;
            e.value = read_value(lx_);
            return true;
        } else if (t.kind == tok::array_open || t.kind == tok::dict_open) {
            lx_ = before;
            read_value(lx_);
        }
    }
    return false;
}

bool dict_get(const uint8_t* buf, int64_t start, int64_t limit, std::string_view key,
              dict_value& out) {
    dict_cursor c(buf, start, limit);
    dict_entry e;
    bool found = false;
    while (c.next(e)) {
        if (name_is(buf, e.key, key)) {
            out = e.value;
            found = true;
        }
    }
    return found;
}

int64_t dict_end(const uint8_t* b, int64_t start, int64_t limit) {
    if (!b || start < 0) return -1;
    int64_t depth = 0, p = start;
    while (p < limit) {
        // Runs of bytes that change nothing are passed over in a tight loop.
        while (p < limit && !k_close_special.v[b[p]]) p++;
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

bool value_name_is(const uint8_t* buf, const dict_value& v, std::string_view name) {
    return v.kind == val::name && name_is(buf, v.first, name);
}

array_cursor::array_cursor(const uint8_t* buf, const dict_value& v) {
    if (v.kind == val::array) lx_ = lexer(buf, v.first.end, v.end);
}

bool array_cursor::next(dict_value& e) {
    if (!lx_.buf) return false;
    lexer peek = lx_;
    const token t = peek.next_code();
    if (t.kind == tok::end || t.kind == tok::array_close) return false;
    e = read_value(lx_);
    return e.kind != val::none;
}

} // namespace folvane
