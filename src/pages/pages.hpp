// The page tree: object classes, the walk from the root to the leaf pages,
// and the rotation a page declares or inherits.
#pragma once

#include "doc/doc.hpp"

namespace folvane {

enum { type_other = 0, type_page = 1, type_pages = 2 };

// The byte range of an object's keys: its body for object-stream text, else
// the file from dict_start to stream_kw, endobj_pos or the end. False if none.
struct region {
    const uint8_t* buf;
    int64_t start;
    int64_t limit;
};
bool dict_region(const uint8_t* data, int64_t len, const obj& o, region& r);

// 0 other, 1 a /Type /Page object, 2 a /Type /Pages node.
int obj_type(const uint8_t* data, int64_t len, const obj& o);

// Walks the tree from object num and appends its leaf pages to d.pages.
// state is d.objs.count zero bytes of walk state indexed by position in
// d.objs (null: the walk allocates its own). Positive: entries in d.pages;
// 0: no pages; -2: inline dictionary in the named node's /Kids; -1: any
// other failure.
int64_t resolve_pages(doc& d, int64_t num, int64_t inherited, uint8_t* state);

// A /Rotate value as written: nothing readable, an integer (optionally
// signed), a real (value is its signed integer part), or a reference N G R
// (value is N). end is one past the value's last byte.
enum rotate_kind { rv_none = 0, rv_integer, rv_real, rv_reference };
struct rotate_value {
    rotate_kind kind = rv_none;
    int64_t value = 0;
    int64_t end = -1;
};
// Reads the value that follows a /Rotate name: PDF whitespace from pos is
// passed over up to ws_limit, then the value is read with bytes up to limit.
rotate_value read_rotate_value(const uint8_t* buf, int64_t pos, int64_t ws_limit, int64_t limit);

// The residue of r modulo 360, in 0..359 for every r: the one reduction of
// rotation values, read or computed.
int64_t reduce_360(int64_t r);

// The object's own /Rotate reduced to 0..359, or -1 when it has no usable one.
int64_t obj_rotate_own(const doc& d, const obj& o);

// The page's effective rotation, 0..359.
int64_t effective_rotation(const doc& d, const page_entry& p);

} // namespace folvane
