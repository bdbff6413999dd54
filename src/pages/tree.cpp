// Page tree: classifies objects by /Type and walks /Kids from the root to
// the leaf pages in document order, with an explicit stack.
#include "doc/scan.hpp"
#include "pages/boxes.hpp"
#include "pages/pages.hpp"

#include <cstring>
#include <vector>

namespace folvane {

namespace {

// Walk state bits kept per object position.
constexpr uint8_t st_visited = 1;     // a page-tree node already entered
constexpr uint8_t st_class_shift = 1; // class + 1 in bits 1..2, 0 while unknown

// One page-tree node being walked: its kids are kids[begin, end) of the
// shared kid pool, next is the first kid not yet visited; at holds what its
// kids inherit: the node's rotation (its own value or the one it inherits)
// and the nodes whose boxes apply.
struct frame {
    size_t begin;
    size_t end;
    size_t next;
    page_entry at;
};

// The class of o, computed once per object and remembered in state.
int classify(const doc& d, const obj& o, uint8_t* state) {
    uint8_t& s = state[&o - d.objs.items];
    if (s >> st_class_shift) return (s >> st_class_shift) - 1;
    int t = obj_type(d.data, d.len, o);
    s = static_cast<uint8_t>(s | ((t + 1) << st_class_shift));
    return t;
}

// How many kids a node's /Kids array may contribute; later ones are dropped.
int64_t kid_capacity(const obj& o) {
    if (o.in_objstm) return o.body_len / 4 + 4096;
    if (o.endobj_pos > o.offset) return (o.endobj_pos - o.offset) / 4 + 4096;
    return 4096;
}

// Appends the kid numbers of the first /Kids array in r to kids, at most cap
// of them. Returns how many were appended, or -2 (nothing appended) when the
// array holds an inline dictionary.
int64_t read_kids(const region& r, int64_t cap, std::vector<int64_t>& kids) {
    const uint8_t* b = r.buf;
    const int64_t lim = r.limit;
    int64_t i = -1;
    for (int64_t k = find_name(b, lim, r.start, lim, "Kids"); k >= 0;
         k = find_name(b, lim, k + 1, lim, "Kids")) {
        int64_t j = skip_ws(b, k + 5, lim);
        if (j < lim && b[j] == '[') {
            i = j + 1;
            break;
        }
    }
    if (i < 0) return 0;
    i = skip_ws(b, i, lim);
    const size_t base = kids.size();
    int64_t count = 0;
    while (i < lim && b[i] != ']') {
        if (b[i] == '<' && i + 1 < lim && b[i + 1] == '<') {
            kids.resize(base);
            return -2;
        }
        if (!is_digit(b[i])) {
            i++;
            continue;
        }
        int64_t v = parse_int_at(b, lim, &i);
        if (v > 0 && count < cap) {
            kids.push_back(v);
            count++;
        }
        i = skip_ws(b, i, lim);
        if (i < lim && is_digit(b[i])) parse_int_at(b, lim, &i);
        i = skip_ws(b, i, lim);
        if (i < lim && b[i] == 'R') i++;
        i = skip_ws(b, i, lim);
    }
    return count;
}

// Enters the page-tree node o with what it inherits: marks it visited and
// pushes a frame over its kids. -1 when it was entered before, -2 for an
// inline dictionary in its /Kids, 0 when it has no kids, else 1.
int enter_node(const doc& d, const obj& o, const page_entry& inherited, uint8_t* state,
               std::vector<int64_t>& kids, std::vector<frame>& stack, box_cache& boxes) {
    uint8_t& s = state[&o - d.objs.items];
    if (s & st_visited) return -1;
    s |= st_visited;
    region r;
    if (!dict_region(d.data, d.len, o, r)) return 0;
    const size_t begin = kids.size();
    int64_t n = read_kids(r, kid_capacity(o), kids);
    if (n <= 0) return n == -2 ? -2 : 0;
    int64_t own = obj_rotate_own(d, o);
    page_entry at = inherited;
    if (own >= 0) at.inherited_rotate = own;
    const int own_boxes = read_box_keys(d, o, boxes);
    if (own_boxes & box_media) at.media_from = o.num;
    if (own_boxes & box_crop) at.crop_from = o.num;
    stack.push_back(frame{begin, kids.size(), begin, at});
    return 1;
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

int obj_type(const uint8_t* data, int64_t len, const obj& o) {
    region r;
    if (!dict_region(data, len, o, r)) return type_other;
    const uint8_t* b = r.buf;
    for (int64_t p = find_name_top(b, r.limit, r.start, r.limit, "Type"); p >= 0;
         p = find_name_top(b, r.limit, p + 1, r.limit, "Type")) {
        int64_t i = skip_ws(b, p + 5, r.limit);
        if (i + 5 > r.limit || std::memcmp(b + i, "/Page", 5) != 0) continue;
        if (i + 5 == r.limit || !is_alnum(b[i + 5])) return type_page;
        if (b[i + 5] != 's') return type_other;
        if (i + 6 == r.limit || !is_alnum(b[i + 6])) return type_pages;
        return type_other;
    }
    return type_other;
}

int64_t resolve_pages(doc& d, int64_t num, int64_t inherited, uint8_t* state) {
    std::vector<uint8_t> own_state;
    if (!state) {
        own_state.assign(static_cast<size_t>(d.objs.count), 0);
        state = own_state.data();
    }
    const obj* o = find_obj(d, num);
    if (!o) return -1;
    int t = classify(d, *o, state);
    if (t == type_page) {
        pagevec_push(d.pages, page_entry{o->num, reduce_360(inherited)});
        return 1;
    }
    if (t != type_pages) return -1;

    std::vector<int64_t> kids;
    std::vector<frame> stack;
    box_cache boxes;
    int e = enter_node(d, *o, page_entry{0, inherited, 0, 0}, state, kids, stack, boxes);
    if (e <= 0) return e;
    while (!stack.empty()) {
        frame& f = stack.back();
        if (f.next == f.end) {
            kids.resize(f.begin);
            stack.pop_back();
            continue;
        }
        const int64_t kid = kids[f.next++];
        page_entry at = f.at;
        const obj* k = find_obj(d, kid);
        if (!k) return -1;
        int kt = classify(d, *k, state);
        if (kt == type_page) {
            at.num = kid;
            at.inherited_rotate = reduce_360(at.inherited_rotate);
            pagevec_push(d.pages, at);
        } else if (kt != type_pages || enter_node(d, *k, at, state, kids, stack, boxes) < 0) {
            return -1;
        }
    }
    return d.pages.count;
}

} // namespace folvane
