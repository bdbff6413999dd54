// Page tree: classifies objects by /Type (or, in the tree, by /Kids) and walks
// /Kids from the root to the leaf pages in document order, with an explicit stack.
#include "doc/dict.hpp"
#include "pages/boxes.hpp"
#include "pages/pages.hpp"

#include <vector>

namespace folvane {

namespace {

// Walk state bits kept per object position.
constexpr uint8_t st_visited = 1;     // a page-tree node already entered
constexpr uint8_t st_class_shift = 1; // kind + 1 in bits 1..2, 0 while unknown

// One page-tree node being walked: its kids are kids[begin, end) of the
// shared kid pool, next is the first kid not yet visited; at holds what its
// kids inherit: the node's rotation (its own value or the one it inherits)
// and the nodes whose boxes apply.
struct frame {
    size_t begin;
    size_t end;
    size_t next;
    int64_t rot;
    int64_t reduced;    // rot in 0..359, the rotation its leaf pages inherit
    int64_t media_from; // the nearest node with a readable /MediaBox, 0 for none
    int64_t crop_from;  // the same for /CropBox
    int32_t node;       // the node's position in the table
};

// What a node's kids inherit besides the rotation.
struct inherited_boxes {
    int64_t media_from = 0;
    int64_t crop_from = 0;
};

// What an object's dictionary says about its place in the tree.
struct type_facts {
    bool is_dict = false;
    bool has_type = false;
    obj_kind by_type = obj_kind::other;
    bool refused = false; // /Type names what can never be in the tree
    bool has_kids = false;
    int64_t rotate_at = -1; // just after the last /Rotate key, -1 without one
};

type_facts read_facts(const uint8_t* data, int64_t len, const obj& o) {
    type_facts f;
    region r;
    if (!dict_region(data, len, o, r)) return f;
    dict_cursor c(r.buf, r.start, r.limit);
    f.is_dict = c.open() >= 0;
    token k;
    while (c.next_key(k)) {
        // Most keys are none of the three: their first byte (or an escape) tells.
        const uint8_t first = k.end > k.start + 1 ? r.buf[k.start + 1] : 0;
        if (first != 'T' && first != 'K' && first != 'R' && first != '#') continue;
        if (name_is(r.buf, k, "Type")) {
            // The last /Type wins, as for every key.
            const dict_value v = c.value();
            f.has_type = true;
            f.by_type = value_name_is(r.buf, v, "Page")    ? obj_kind::page
                        : value_name_is(r.buf, v, "Pages") ? obj_kind::pages
                                                           : obj_kind::other;
            f.refused = value_name_is(r.buf, v, "Catalog") || value_name_is(r.buf, v, "ObjStm");
        } else if (name_is(r.buf, k, "Kids")) {
            f.has_kids = true;
        } else if (name_is(r.buf, k, "Rotate")) {
            f.rotate_at = k.end;
        }
    }
    return f;
}

// The tree kind of o, computed once per object and remembered in state. When it is
// computed here and rotate_at is given, *rotate_at is where the object's own
// /Rotate value stands (see page_entry), found in the same pass; else rotation_unread.
obj_kind classify(const doc& d, const obj& o, std::vector<uint8_t>& state,
                  int64_t* rotate_at = nullptr) {
    if (rotate_at) *rotate_at = rotation_unread;
    uint8_t& s = state[static_cast<size_t>(&o - d.objs.data())];
    if (s >> st_class_shift) return static_cast<obj_kind>((s >> st_class_shift) - 1);
    const type_facts f = read_facts(d.data, d.len, o);
    obj_kind k = obj_kind::other;
    // A /Type other than /Page and /Pages, or none, leaves the kind to /Kids, as
    // readers have it; a catalog or an object stream stays out of the tree.
    if (f.is_dict && !f.refused)
        k = f.by_type != obj_kind::other ? f.by_type
            : f.has_kids                 ? obj_kind::pages
                                         : obj_kind::page;
    s = static_cast<uint8_t>(s | ((static_cast<int>(k) + 1) << st_class_shift));
    if (rotate_at) *rotate_at = f.rotate_at;
    return k;
}

constexpr size_t k_ahead = 4;

// Starts loading the first bytes of object num's dictionary into the cache.
void prefetch_dict(const doc& d, int64_t num) {
    const obj* o = find_obj(d, num);
    if (!o) return;
    const uint8_t* p = o->in_objstm         ? o->body
                       : o->dict_start >= 0 ? d.data + o->dict_start
                                            : nullptr;
    if (!p) return;
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
}

// Starts loading the table record of object num, a step before its dictionary.
void prefetch_record(const doc& d, int64_t num) {
    if (num < 0 || num >= static_cast<int64_t>(d.index.size())) return;
    const int32_t i = d.index[static_cast<size_t>(num)];
    if (i >= 0) __builtin_prefetch(&d.objs[static_cast<size_t>(i)]);
}

enum class entered { node, empty, again, inline_dict };

// Enters the page-tree node o with the inherited rotation: marks it visited and
// pushes a frame over its kids, the object numbers of the references in its
// top-level /Kids array (other elements are passed over). One pass over the
// dictionary reads /Kids and /Rotate. A reference takes at least six bytes, so the
// kids held at once stay below a sixth of the input's size.
entered enter_node(const doc& d, const obj& o, int64_t inherited, inherited_boxes boxes,
                   std::vector<uint8_t>& state, std::vector<int64_t>& kids,
                   std::vector<frame>& stack, box_cache& refs) {
    uint8_t& s = state[static_cast<size_t>(&o - d.objs.data())];
    if (s & st_visited) return entered::again;
    s |= st_visited;
    region r;
    if (!dict_region(d.data, d.len, o, r)) return entered::empty;
    const size_t begin = kids.size();
    bool inline_dict = false;
    int64_t own = -1;
    dict_cursor c(r.buf, r.start, r.limit);
    token k;
    while (c.next_key(k)) {
        if (name_is(r.buf, k, "Kids")) {
            // The last /Kids wins: what an earlier one gave is dropped.
            kids.resize(begin);
            inline_dict = false;
            c.elements([&](const dict_value& e) {
                int64_t num; // the object number; the generation plays no part
                if (e.kind == val::dict)
                    inline_dict = true;
                else if (!inline_dict && e.kind == val::reference &&
                         token_int(r.buf, e.first, num) && num > 0)
                    kids.push_back(num);
            });
        } else if (name_is(r.buf, k, "Rotate")) {
            own = value_rotation(d, r.buf, c.value());
        }
    }
    if (inline_dict) {
        kids.resize(begin);
        return entered::inline_dict;
    }
    if (kids.size() == begin) return entered::empty;
    const int64_t rot = own >= 0 ? own : inherited;
    const int own_boxes = read_box_keys(d, o, refs);
    if (own_boxes & box_media) boxes.media_from = o.num;
    if (own_boxes & box_crop) boxes.crop_from = o.num;
    stack.push_back(frame{begin, kids.size(), begin, rot, reduce_rotation(rot), boxes.media_from,
                          boxes.crop_from, static_cast<int32_t>(&o - d.objs.data())});
    return entered::node;
}

} // namespace

bool dict_region(const uint8_t* data, int64_t len, const obj& o, region& r) {
    if (o.in_objstm) {
        if (!o.body || o.body_len < 0) return false;
        r = region{o.body, 0, o.body_len};
        return true;
    }
    if (o.dict_start < 0 || !data) return false;
    int64_t lim = o.stream_kw > 0 ? o.stream_kw : o.endobj_pos > 0 ? o.endobj_pos : len;
    if (lim > len) lim = len;
    r = region{data, o.dict_start, lim};
    return true;
}

obj_kind obj_type(const uint8_t* data, int64_t len, const obj& o) {
    const type_facts f = read_facts(data, len, o);
    return f.has_type ? f.by_type : obj_kind::other;
}

walk_result resolve_pages(doc& d, int64_t root) {
    std::vector<uint8_t> state(d.objs.size(), 0);
    const obj* o = find_obj(d, root);
    if (!o) return walk_result::broken;
    int64_t rotate_at;
    obj_kind t = classify(d, *o, state, &rotate_at);
    // The root is a page only when its /Type says so: a root without /Type and
    // without /Kids is no tree (poppler and mupdf find no pages in it either).
    if (t == obj_kind::page && obj_type(d.data, d.len, *o) != obj_kind::page) t = obj_kind::other;
    if (t == obj_kind::page) {
        d.pages.push_back(page_entry{o->num, 0, rotate_at});
        return walk_result::ok;
    }
    if (t != obj_kind::pages) return walk_result::broken;

    std::vector<int64_t> kids;
    std::vector<frame> stack;
    box_cache refs;
    std::vector<int32_t> lister(d.objs.size(), -1); // per page, the node that listed it
    // Room for a page per record, reserved (not touched) at once: no page entry is
    // copied as the list grows.
    d.pages.reserve(d.objs.size());
    switch (enter_node(d, *o, 0, inherited_boxes{}, state, kids, stack, refs)) {
    case entered::inline_dict:
        return walk_result::inline_kid;
    case entered::empty:
        return walk_result::no_pages;
    default:
        break;
    }
    while (!stack.empty()) {
        frame& f = stack.back();
        if (f.next == f.end) {
            kids.resize(f.begin);
            stack.pop_back();
            continue;
        }
        // The dictionaries of the kids a few places ahead are asked for early: they
        // mostly lie far apart in the file, and reading each waits on memory.
        // Their records, needed to find the dictionaries, are asked for further ahead.
        if (f.next + 2 * k_ahead < f.end) prefetch_record(d, kids[f.next + 2 * k_ahead]);
        if (f.next + k_ahead < f.end) prefetch_dict(d, kids[f.next + k_ahead]);
        const int64_t kid = kids[f.next++];
        const int64_t rot = f.rot;
        const obj* k = find_obj(d, kid);
        if (!k) return walk_result::broken;
        int64_t rotate_at;
        const obj_kind kt = classify(d, *k, state, &rotate_at);
        if (kt == obj_kind::page) {
            // A page listed by a second node is skipped there, as readers do; one
            // listed twice by the same node stays two pages.
            int32_t& by = lister[static_cast<size_t>(k - d.objs.data())];
            if (by >= 0 && by != f.node) continue;
            by = f.node;
            d.pages.push_back(page_entry{kid, f.reduced, rotate_at, f.media_from, f.crop_from});
        } else if (kt != obj_kind::pages) {
            return walk_result::broken;
        } else {
            // A node reached again (a repeat or a cycle) is skipped.
            const entered e = enter_node(d, *k, rot, inherited_boxes{f.media_from, f.crop_from},
                                         state, kids, stack, refs);
            if (e == entered::inline_dict) return walk_result::broken;
        }
    }
    return d.pages.empty() ? walk_result::no_pages : walk_result::ok;
}

} // namespace folvane
