// Page tree: classifies objects by /Type (or, in the tree, by /Kids) and walks
// /Kids from the root to the leaf pages in document order, with an explicit stack.
#include "doc/dict.hpp"
#include "pages/boxes.hpp"
#include "pages/loaded_objects.hpp"
#include "pages/pages.hpp"
#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace folvane {

namespace {

// Walk state bits kept per object position.
constexpr uint8_t st_on_path = 1;     // a node on the path from the root to the kid walked
constexpr uint8_t st_class_shift = 1; // kind + 1 in bits 1..2, 0 while unknown

// One page-tree node being walked: its kids are kids[begin, end) of the
// kid pool, next is the first kid not yet visited; at holds what its kids
// inherit: the node's rotation (its own value or the one it inherits) and the
// nodes whose boxes apply.
struct frame {
    size_t begin;
    size_t end;
    size_t next;
    int64_t reduced;    // in 0..359, the rotation its kids inherit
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

type_facts read_facts(const object_view& o) {
    type_facts f;
    region r;
    if (!view_dict(o, r)) return f;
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
obj_kind classify(const object_view& o, std::vector<uint8_t>& state, int64_t* rotate_at = nullptr) {
    if (rotate_at) *rotate_at = rotation_unread;
    uint8_t& s = state[o.slot];
    if (s >> st_class_shift) return static_cast<obj_kind>((s >> st_class_shift) - 1);
    const type_facts f = read_facts(o);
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

// The steps the walk in order may take beyond one per kid reference it reads:
// what walking shared subtrees again may cost in all, so that the walk's time
// and its page list stay linear in the file. About a million pages again (at
// most 32 MB of page entries): far more repeats than a file made to be read
// holds, while a few hundred bytes of nodes that each list the next one twice
// stop there instead of at 2^depth pages.
constexpr uint64_t k_rewalk_steps = uint64_t{1} << 20;

enum class entered : uint8_t { node, empty, inline_dict };

// What a page-tree node's dictionary says for the walk: its kids (a range of
// the kid pool), its own /Rotate in 0..359 or -1, and its own boxes.
struct node_facts {
    size_t begin = 0;
    size_t end = 0;
    int16_t own_rot = -1;
    uint8_t own_boxes = 0; // box_media | box_crop
    entered kind = entered::empty;
};

// Reads the dictionary of page-tree node o in one pass: the object numbers of
// the references in its top-level /Kids array appended to kids (other elements
// are passed over), its own /Rotate and, when it has kids, its own boxes. empty
// when it has no kids, inline_dict (kids as they were) when the array holds a
// dictionary.
node_facts read_node_facts(const page_objects& d, const object_view& o, std::vector<int64_t>& kids,
                           box_cache& refs) {
    node_facts f;
    f.begin = f.end = kids.size();
    region r;
    if (!view_dict(o, r)) return f;
    const size_t begin = kids.size();
    bool inline_dict = false;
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
            f.own_rot = static_cast<int16_t>(value_rotation(d, r.buf, c.value()));
        }
    }
    if (inline_dict) {
        kids.resize(begin);
        f.kind = entered::inline_dict;
        return f;
    }
    f.end = kids.size();
    if (f.end == begin) return f;
    f.own_boxes = static_cast<uint8_t>(read_box_keys(d, o, refs));
    f.kind = entered::node;
    return f;
}

// What the kids of node o with facts f inherit, from what o inherits.
void pass_on(const object_view& o, const node_facts& f, int64_t& rot, inherited_boxes& boxes) {
    if (f.own_rot >= 0) rot = f.own_rot;
    if (f.own_boxes & box_media) boxes.media_from = o.num;
    if (f.own_boxes & box_crop) boxes.crop_from = o.num;
}

// read_node_facts with what the kids inherit worked out: rot and boxes start as
// what o inherits and end as what its kids inherit.
entered read_node(const page_objects& d, const object_view& o, int64_t inherited,
                  inherited_boxes& boxes, int64_t& rot, std::vector<int64_t>& kids,
                  box_cache& refs) {
    rot = inherited;
    const node_facts f = read_node_facts(d, o, kids, refs);
    if (f.kind == entered::inline_dict) return f.kind;
    pass_on(o, f, rot, boxes);
    return f.kind;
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

obj_kind obj_type(const object_view& o) {
    const type_facts f = read_facts(o);
    return f.has_type ? f.by_type : obj_kind::other;
}

obj_kind obj_type(const uint8_t* data, int64_t len, const obj& o) {
    return obj_type(view_of(data, len, o));
}

bool view_dict(const object_view& o, region& r) {
    if (!o.present() || !o.buf || o.dict_start < 0) return false;
    r = region{o.buf, o.dict_start, o.dict_limit};
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// The walk in parts, for a large tree: the top of the tree is taken level by
// level on the calling thread until it has shown enough nodes, whose subtrees
// are then walked on threads and their pages joined in document order. It
// settles only a tree in which no object is reached twice and every kid is a
// page or a node (nearly every file): the first object met a second time, or
// any kid the walk in order would stop at, gives up, and the walk in order
// runs instead. Each object is taken by one walker at most, so its kind is
// read once and the work stays linear. On a tree in which no object is reached
// twice the walk in order meets no cycle and no object again, and never
// reaches its bound on steps: both walks give the same pages.

// One item of the tree's top, in document order: a page, or a node whose
// subtree is still to be walked with what it inherits.
struct top_item {
    page_entry page;  // num is the object's number
    object_view view; // the node
    bool node;        // false for a page
    int64_t rot;      // what the node inherits
    inherited_boxes boxes;
};

// Subtrees from which the walk in parts is worth it, and objects from which it
// is tried (a test lowering the threads' start size tries it on small files).
constexpr size_t k_top_nodes = 64;
constexpr int k_top_levels = 8;
constexpr size_t k_parts_from = 16384;

// The shared state of one attempt.
struct part_walk {
    const page_objects& d;
    std::vector<uint8_t>& state; // kinds; only the object's taker writes its byte
    std::vector<std::atomic<uint8_t>> taken;
    std::atomic<bool> irregular{false};

    part_walk(const page_objects& dd, std::vector<uint8_t>& st)
        : d(dd), state(st), taken(dd.slots()) {}

    // Takes object o for the caller; false (and the attempt given up) when
    // another walker or an earlier step took it.
    bool take(const object_view& o) {
        const size_t i = o.slot;
        if (taken[i].exchange(1, std::memory_order_relaxed) == 0) return true;
        irregular.store(true, std::memory_order_relaxed);
        return false;
    }
    void give_up() { irregular.store(true, std::memory_order_relaxed); }
    bool given_up() const { return irregular.load(std::memory_order_relaxed); }

    // The kid num of a node that passes rot and boxes on, taken and sorted into
    // a page entry (kind page) or a node to walk; false to give up.
    bool kid(int64_t num, int64_t rot, const inherited_boxes& boxes, obj_kind& kind,
             page_entry& page, object_view& node) {
        const object_view k = d.find(num);
        if (!k.present() || !take(k)) return false;
        int64_t rotate_at;
        kind = classify(k, state, &rotate_at);
        if (kind == obj_kind::page) {
            page =
                page_entry{num, reduce_rotation(rot), rotate_at, boxes.media_from, boxes.crop_from};
            return true;
        }
        node = k;
        return kind == obj_kind::pages;
    }

    // Walks the subtree of node it (not yet read) in order into pages; false to give up.
    bool subtree(const top_item& it, std::vector<page_entry>& pages) {
        struct step {
            size_t begin, next, end;
            int64_t rot;
            inherited_boxes boxes;
        };
        std::vector<int64_t> kids;
        std::vector<step> stack;
        box_cache refs;
        auto enter = [&](const object_view& o, int64_t inherited, inherited_boxes boxes) {
            const size_t begin = kids.size();
            int64_t rot;
            const entered e = read_node(d, o, inherited, boxes, rot, kids, refs);
            // A dictionary among the kids: the walk in order stops there.
            if (e == entered::inline_dict) return false;
            if (e == entered::node) stack.push_back(step{begin, begin, kids.size(), rot, boxes});
            return true;
        };
        if (!enter(it.view, it.rot, it.boxes)) return false;
        size_t seen = 0;
        while (!stack.empty()) {
            if ((++seen & 1023) == 0 && given_up()) return false;
            step& f = stack.back();
            if (f.next == f.end) {
                kids.resize(f.begin);
                stack.pop_back();
                continue;
            }
            const int64_t num = kids[f.next++];
            const int64_t rot = f.rot;
            const inherited_boxes boxes = f.boxes;
            obj_kind kind;
            page_entry page;
            object_view node;
            if (!kid(num, rot, boxes, kind, page, node)) return false;
            if (kind == obj_kind::page)
                pages.push_back(page);
            else if (!enter(node, rot, boxes))
                return false;
        }
        return true;
    }
};

// The walk in parts from root node o; true with d.pages filled (possibly
// empty), false when it gave up and nothing was kept.
bool walk_in_parts(const page_objects& d, const object_view& o, std::vector<uint8_t>& state,
                   int threads, std::vector<page_entry>& out) {
    part_walk w(d, state);
    if (!w.take(o)) return false;
    // The top: the root's kids, then the kids of the nodes among them, level by
    // level, until enough nodes are waiting or none is.
    std::vector<top_item> top, next;
    top.push_back(top_item{page_entry{o.num}, o, true, 0, {}});
    std::vector<int64_t> kids;
    box_cache refs;
    // A few levels at most, each copying the top once, so that a tree whose
    // levels hold few nodes and many pages costs no more than a few passes.
    for (int level = 0; level < k_top_levels; level++) {
        size_t nodes = 0;
        for (const top_item& t : top) nodes += t.node;
        if (nodes == 0 || nodes >= k_top_nodes) break;
        next.clear();
        for (const top_item& t : top) {
            if (!t.node) {
                next.push_back(t);
                continue;
            }
            kids.clear();
            inherited_boxes boxes = t.boxes;
            int64_t rot;
            if (read_node(d, t.view, t.rot, boxes, rot, kids, refs) == entered::inline_dict)
                return false;
            for (const int64_t num : kids) {
                obj_kind kind;
                page_entry page;
                object_view node;
                if (!w.kid(num, rot, boxes, kind, page, node)) return false;
                if (kind == obj_kind::page)
                    next.push_back(top_item{page, {}, false, 0, {}});
                else
                    next.push_back(top_item{page_entry{num}, node, true, rot, boxes});
            }
        }
        top.swap(next);
    }
    // The subtrees on threads, each into its own list.
    std::vector<size_t> at; // the top items that are nodes
    for (size_t i = 0; i < top.size(); i++)
        if (top[i].node) at.push_back(i);
    std::vector<std::vector<page_entry>> found(at.size());
    run_parallel(at.size(), threads, [&](size_t k) {
        if (!w.given_up() && !w.subtree(top[at[k]], found[k])) w.give_up();
    });
    if (w.given_up()) return false;
    size_t total = 0, f = 0;
    for (const top_item& t : top) total += !t.node ? 1 : found[f++].size();
    out.reserve(out.size() + total);
    f = 0;
    for (const top_item& t : top) {
        if (!t.node) {
            out.push_back(t.page);
        } else {
            out.insert(out.end(), found[f].begin(), found[f].end());
            std::vector<page_entry>().swap(found[f]);
            f++;
        }
    }
    return true;
}

} // namespace

walk_result resolve_pages(const page_objects& d, int64_t root, std::vector<page_entry>& pages,
                          size_t stop_after) {
    std::vector<uint8_t> state(d.slots(), 0);
    const object_view o = d.find(root);
    if (!o.present()) return walk_result::broken;
    int64_t rotate_at;
    obj_kind t = classify(o, state, &rotate_at);
    // The root is a page only when its /Type says so: a root without /Type and
    // without /Kids is no tree (poppler and mupdf find no pages in it either).
    if (t == obj_kind::page && obj_type(o) != obj_kind::page) t = obj_kind::other;
    if (t == obj_kind::page) {
        pages.push_back(page_entry{o.num, 0, rotate_at});
        return walk_result::ok;
    }
    if (t != obj_kind::pages) return walk_result::broken;

    // A large tree is walked in parts when it can be; else, or when that gives
    // up, in order from the start.
    const size_t from = threads_forced() ? 0 : k_parts_from;
    const int threads = stop_after == 0 && d.slots() >= from ? d.threads() : 1;
    if (threads > 1) {
        const size_t before = pages.size();
        if (walk_in_parts(d, o, state, threads, pages))
            return pages.empty() ? walk_result::no_pages : walk_result::ok;
        pages.resize(before);
        std::fill(state.begin(), state.end(), 0);
        classify(o, state, &rotate_at);
    }

    // The walk in order. A node on the path from the root to the kid walked (a
    // cycle) is skipped; a node or page reached again through another branch is
    // walked again, with what that path passes on, as readers count it. Each
    // node's text is read once: its facts and kids are kept in pool for the
    // walks after the first. A reference takes at least six bytes, so the pool
    // stays below a sixth of the input's size in entries.
    std::vector<int64_t> pool;
    std::vector<node_facts> nodes;
    std::vector<frame> stack;
    box_cache refs;
    // Per object: for a node its place in nodes, for a page its first place in
    // pages (its rotate_at is copied from there); -1 before the first meeting.
    std::vector<int32_t> slot(d.slots(), -1);
    const size_t first_page = pages.size();
    // With stop_after, the pages listed stop there; the walk goes on over what the
    // reading read, passing over the objects it left unread.
    const size_t last_page =
        stop_after > 0 ? first_page + stop_after : std::numeric_limits<size_t>::max();
    // Walking shared subtrees again can cost exponentially more than the file
    // holds (each node listing the next one twice doubles the pages). Each kid
    // the walk steps to costs one step; the steps allowed are the kid
    // references read from the file, each node's once, plus k_rewalk_steps. A
    // tree in which no node is reached twice never reaches the bound; beyond
    // it the walk stops and the pages met so far are the document's.
    uint64_t steps = 0;
    const auto allowed = [&] { return k_rewalk_steps + static_cast<uint64_t>(pool.size()); };
    // Pushes a frame over node o's kids with what o inherits; false for a
    // dictionary among its kids.
    const auto enter = [&](const object_view& o, int64_t rot, inherited_boxes boxes) {
        const size_t at = o.slot;
        int32_t& n = slot[at];
        if (n < 0) {
            n = static_cast<int32_t>(nodes.size());
            nodes.push_back(read_node_facts(d, o, pool, refs));
        }
        const node_facts f = nodes[static_cast<size_t>(n)];
        if (f.kind != entered::node) return f.kind != entered::inline_dict;
        pass_on(o, f, rot, boxes);
        state[at] |= st_on_path;
        stack.push_back(frame{f.begin, f.end, f.begin, reduce_rotation(rot), boxes.media_from,
                              boxes.crop_from, static_cast<int32_t>(at)});
        return true;
    };
    // Room for a page per record, reserved (not touched) at once: no page entry is
    // copied as the list grows while no page is listed twice.
    pages.reserve(pages.size() + std::min(d.slots(), last_page - first_page));
    if (!enter(o, 0, inherited_boxes{})) return walk_result::inline_kid;
    while (!stack.empty()) {
        frame& f = stack.back();
        if (f.next == f.end) {
            state[static_cast<size_t>(f.node)] &= static_cast<uint8_t>(~st_on_path);
            stack.pop_back();
            continue;
        }
        if (++steps > allowed()) break;
        // The dictionaries of the kids a few places ahead are asked for early: they
        // mostly lie far apart in the file, and reading each waits on memory.
        // Their records, needed to find the dictionaries, are asked for further ahead.
        if (f.next + 2 * k_ahead < f.end) d.prefetch(pool[f.next + 2 * k_ahead], true);
        if (f.next + k_ahead < f.end) d.prefetch(pool[f.next + k_ahead], false);
        const int64_t kid = pool[f.next++];
        const object_view k = d.find(kid);
        if (k.state == object_state::unread && pages.size() >= last_page) continue;
        if (!k.present()) return walk_result::broken;
        const size_t at = k.slot;
        int64_t rotate_at;
        const obj_kind kt = classify(k, state, &rotate_at);
        if (kt == obj_kind::page) {
            if (pages.size() >= last_page) continue;
            int32_t& first = slot[at];
            if (first >= 0) {
                rotate_at = pages[first_page + static_cast<size_t>(first)].rotate_at;
            } else if (pages.size() - first_page <
                       static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
                first = static_cast<int32_t>(pages.size() - first_page);
            }
            pages.push_back(page_entry{kid, f.reduced, rotate_at, f.media_from, f.crop_from});
        } else if (kt != obj_kind::pages) {
            return walk_result::broken;
        } else if (!(state[at] & st_on_path)) {
            // f is not used after this: enter may move the stack.
            if (!enter(k, f.reduced, inherited_boxes{f.media_from, f.crop_from}))
                return walk_result::broken;
        }
    }
    return pages.size() == first_page ? walk_result::no_pages : walk_result::ok;
}

walk_result resolve_pages(doc& d, int64_t root) {
    return resolve_pages(loaded_objects(d), root, d.pages);
}

} // namespace folvane
