// Rotation lookup: an object's own /Rotate (direct, signed, real or held by
// another object), a page's effective rotation, and the arithmetic on rotations.
#include "doc/dict.hpp"
#include "pages/loaded_objects.hpp"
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
int64_t referenced_rotation(const page_objects& d, int64_t num) {
    const object_view h = d.find(num);
    if (!h.present() || h.has_stream || h.value_start < 0) return -1;
    lexer lx(h.buf, h.value_start, h.value_limit);
    return number_rotation(h.buf, read_value(lx));
}

} // namespace

int64_t reduce_rotation(int64_t r) {
    return ((r % 360) + 360) % 360;
}

int64_t add_rotation(int64_t rotation, int64_t degrees) {
    const int64_t shown = reduce_rotation(rotation) % 90 == 0 ? reduce_rotation(rotation) : 0;
    return reduce_rotation(shown + reduce_rotation(degrees));
}

int64_t value_rotation(const page_objects& d, const uint8_t* buf, const dict_value& v) {
    int64_t num, gen;
    if (value_ref(buf, v, num, gen)) return referenced_rotation(d, num);
    return number_rotation(buf, v);
}

int64_t obj_rotate_own(const page_objects& d, const object_view& o) {
    region r;
    if (!view_dict(o, r)) return -1;
    dict_value v;
    if (!dict_get(r.buf, r.start, r.limit, "Rotate", v)) return -1;
    return value_rotation(d, r.buf, v);
}

int64_t obj_rotate_own(const doc& d, const obj& o) {
    return obj_rotate_own(loaded_objects(d), view_of(d.data, d.len, o));
}

int64_t effective_rotation(const page_objects& d, const page_entry& p) {
    if (p.rotate_at == -1) return p.inherited_rotate;
    const object_view o = d.find(p.num);
    if (!o.present()) return p.inherited_rotate;
    int64_t r = -1;
    region g;
    if (p.rotate_at == rotation_unread) {
        r = obj_rotate_own(d, o);
    } else if (view_dict(o, g) && p.rotate_at <= g.limit) {
        // The value after the /Rotate key that the page-tree walk found.
        lexer lx(g.buf, p.rotate_at, g.limit);
        r = value_rotation(d, g.buf, read_value(lx));
    }
    return r < 0 ? p.inherited_rotate : r;
}

int64_t effective_rotation(const doc& d, const page_entry& p) {
    return effective_rotation(loaded_objects(d), p);
}

} // namespace folvane
