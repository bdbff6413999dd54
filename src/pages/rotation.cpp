// Rotation lookup: an object's own /Rotate (direct, signed, real or held by
// another object), a page's effective rotation, and the arithmetic on rotations.
#include "doc/dict.hpp"
#include "pages/pages.hpp"

namespace folvane {

namespace {

// The rotation a number value gives, reduced into 0..359; -1 for any other value
// and for an unsigned digit run that wrapped negative.
int64_t number_rotation(const uint8_t* buf, const dict_value& v) {
    int64_t n;
    if (!value_number(buf, v, n)) return -1;
    const uint8_t first = buf[v.first.start];
    if (first != '+' && first != '-' && n < 0) return -1;
    return reduce_rotation(n);
}

// The rotation held by object num for an indirect /Rotate, or -1.
int64_t referenced_rotation(const doc& d, int64_t num) {
    const obj* h = find_obj(d, num);
    if (!h) return -1;
    if (h->in_objstm) {
        if (!h->body || h->body_len <= 0) return -1;
        lexer lx(h->body, 0, h->body_len);
        return number_rotation(h->body, read_value(lx));
    }
    if (h->has_stream || h->obj_kw < 0) return -1;
    const int64_t limit = h->endobj_pos > 0 && h->endobj_pos <= d.len ? h->endobj_pos : d.len;
    if (h->obj_kw + 3 >= limit) return -1;
    lexer lx(d.data, h->obj_kw + 3, limit);
    return number_rotation(d.data, read_value(lx));
}

} // namespace

int64_t reduce_rotation(int64_t r) {
    return ((r % 360) + 360) % 360;
}

int64_t add_rotation(int64_t rotation, int64_t degrees) {
    const int64_t shown = reduce_rotation(rotation) % 90 == 0 ? reduce_rotation(rotation) : 0;
    return reduce_rotation(shown + reduce_rotation(degrees));
}

int64_t value_rotation(const doc& d, const uint8_t* buf, const dict_value& v) {
    int64_t num, gen;
    if (value_ref(buf, v, num, gen)) return referenced_rotation(d, num);
    return number_rotation(buf, v);
}

int64_t obj_rotate_own(const doc& d, const obj& o) {
    region r;
    if (!dict_region(d.data, d.len, o, r)) return -1;
    dict_value v;
    if (!dict_get(r.buf, r.start, r.limit, "Rotate", v)) return -1;
    return value_rotation(d, r.buf, v);
}

int64_t effective_rotation(const doc& d, const page_entry& p) {
    if (p.rotate_at == -1) return p.inherited_rotate;
    const obj* o = find_obj(d, p.num);
    if (!o) return p.inherited_rotate;
    int64_t r = -1;
    region g;
    if (p.rotate_at == rotation_unread) {
        r = obj_rotate_own(d, *o);
    } else if (dict_region(d.data, d.len, *o, g) && p.rotate_at <= g.limit) {
        // The value after the /Rotate key that the page-tree walk found.
        lexer lx(g.buf, p.rotate_at, g.limit);
        r = value_rotation(d, g.buf, read_value(lx));
    }
    return r < 0 ? p.inherited_rotate : r;
}

} // namespace folvane
