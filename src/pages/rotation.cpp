// Rotation lookup: the reader of a /Rotate value, an object's own /Rotate
// (direct, signed, real or held by another object) and a page's effective rotation.
#include "doc/scan.hpp"
#include "pages/pages.hpp"

namespace folvane {

int64_t reduce_360(int64_t r) {
    return ((r % 360) + 360) % 360;
}

namespace {

// Reads an unsigned digit run at *pos (a digit must stand there), wrapping
// modulo 2^64; *pos moves past the digits.
uint64_t read_digits(const uint8_t* buf, int64_t& pos, int64_t limit) {
    uint64_t v = 0;
    while (pos < limit && is_digit(buf[pos])) {
        v = v * 10u + static_cast<uint64_t>(buf[pos] - '0');
        pos++;
    }
    return v;
}

// The rotation a direct integer or real value v read from pos gives, reduced
// into 0..359; -1 for any other value and for an unsigned digit run that
// wrapped negative.
int64_t number_rotation(const uint8_t* buf, int64_t pos, int64_t limit, const rotate_value& v) {
    if (v.kind != rv_integer && v.kind != rv_real) return -1;
    int64_t i = skip_ws(buf, pos, limit);
    bool is_signed = buf[i] == '+' || buf[i] == '-';
    if (!is_signed && v.value < 0) return -1;
    return reduce_360(v.value);
}

// The integer or real value at pos (after PDF whitespace) as a rotation, or -1.
int64_t holder_value(const uint8_t* buf, int64_t pos, int64_t limit) {
    return number_rotation(buf, pos, limit, read_rotate_value(buf, pos, limit, limit));
}

// The rotation held by object num for an indirect /Rotate, or -1.
int64_t referenced_rotation(const doc& d, int64_t num) {
    const obj* h = find_obj(d, num);
    if (!h) return -1;
    if (h->in_objstm) {
        if (!h->body || h->body_len <= 0) return -1;
        return holder_value(h->body, 0, h->body_len);
    }
    if (h->has_stream || h->obj_kw < 0) return -1;
    int64_t limit = h->endobj_pos > 0 && h->endobj_pos <= d.len ? h->endobj_pos : d.len;
    int64_t start = h->obj_kw + 3;
    if (start >= limit) return -1;
    return holder_value(d.data, start, limit);
}

} // namespace

rotate_value read_rotate_value(const uint8_t* buf, int64_t pos, int64_t ws_limit, int64_t limit) {
    rotate_value out;
    if (!buf || pos < 0) return out;
    int64_t i = skip_ws(buf, pos, ws_limit < limit ? ws_limit : limit);
    bool negative = false, is_signed = false;
    if (i < limit && (buf[i] == '+' || buf[i] == '-')) {
        negative = buf[i] == '-';
        is_signed = true;
        i++;
    }
    if (i >= limit || !is_digit(buf[i])) return out;
    uint64_t mag = read_digits(buf, i, limit);
    int64_t value = static_cast<int64_t>(negative ? 0u - mag : mag);
    if (i < limit && buf[i] == '.') {
        i++;
        while (i < limit && is_digit(buf[i])) i++;
        out.kind = rv_real;
        out.value = value;
        out.end = i;
        return out;
    }
    out.kind = rv_integer;
    out.value = value;
    out.end = i;
    if (is_signed) return out;
    int64_t j = skip_ws(buf, i, limit);
    if (j >= limit || !is_digit(buf[j])) return out;
    read_digits(buf, j, limit);
    j = skip_ws(buf, j, limit);
    if (j < limit && buf[j] == 'R' && (j + 1 == limit || !is_alnum(buf[j + 1]))) {
        out.kind = rv_reference;
        out.end = j + 1;
    }
    return out;
}

int64_t obj_rotate_own(const doc& d, const obj& o) {
    region r;
    if (!dict_region(d.data, d.len, o, r)) return -1;
    int64_t p = find_name(r.buf, r.limit, r.start, r.limit, "Rotate");
    if (p < 0) return -1;
    int64_t at = p + 7;
    rotate_value v = read_rotate_value(r.buf, at, r.limit, r.limit);
    if (v.kind == rv_reference) return referenced_rotation(d, v.value);
    return number_rotation(r.buf, at, r.limit, v);
}

int64_t effective_rotation(const doc& d, const page_entry& p) {
    const obj* o = find_obj(d, p.num);
    if (!o) return p.inherited_rotate;
    int64_t r = obj_rotate_own(d, *o);
    if (r < 0) r = p.inherited_rotate;
    return r % 360;
}

} // namespace folvane
