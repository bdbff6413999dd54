// The object table: one effective definition per object number, then the
// catalog, the information dictionary and the root of the page tree.
#include "doc/scan.hpp"
#include "error.hpp"
#include "load/load.hpp"
#include "pages/pages.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace folvane {

namespace {

constexpr int64_t max_num = 0x7FFFFF;

// Frees a malloc'd block at scope exit.
struct heap_block {
    void* p = nullptr;
    ~heap_block() { std::free(p); }
};

// Writes into out the positions of the records numbered 0..0x7FFFFF, sorted
// by (number, position), and returns how many; -1 when memory runs out.
// Dense numbers are placed by counting, sparse ones by sorting packed keys.
int64_t sort_by_num(const obj* items, int32_t n, int32_t* out) {
    int64_t top = -1, kept = 0;
    for (int32_t i = 0; i < n; i++) {
        if (items[i].num < 0 || items[i].num > max_num) continue;
        top = std::max(top, items[i].num);
        kept++;
    }
    if (kept == 0) return 0;
    if (top <= 2 * kept + 4096) {
        heap_block counts{std::calloc(static_cast<size_t>(top) + 2, sizeof(int32_t))};
        if (!counts.p) return -1;
        auto* c = static_cast<int32_t*>(counts.p);
        for (int32_t i = 0; i < n; i++)
            if (items[i].num >= 0 && items[i].num <= max_num) c[items[i].num + 1]++;
        for (int64_t v = 1; v <= top + 1; v++) c[v] += c[v - 1];
        for (int32_t i = 0; i < n; i++)
            if (items[i].num >= 0 && items[i].num <= max_num) out[c[items[i].num]++] = i;
        return kept;
    }
    heap_block keys{std::malloc(static_cast<size_t>(kept) * sizeof(uint64_t))};
    if (!keys.p) return -1;
    auto* k = static_cast<uint64_t*>(keys.p);
    int64_t m = 0;
    for (int32_t i = 0; i < n; i++)
        if (items[i].num >= 0 && items[i].num <= max_num)
            k[m++] = static_cast<uint64_t>(items[i].num) << 32 | static_cast<uint32_t>(i);
    std::sort(k, k + m);
    for (int64_t j = 0; j < m; j++) out[j] = static_cast<int32_t>(k[j] & 0xFFFFFFFFu);
    return m;
}

// Builds d.order over the current table; leaves it empty when memory runs out.
void build_order(doc& d) {
    std::free(d.order);
    d.order = nullptr;
    d.order_count = 0;
    if (d.objs.count == 0) return;
    auto* order = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * d.objs.count));
    if (!order) return;
    int64_t m = sort_by_num(d.objs.items, d.objs.count, order);
    if (m < 0) {
        std::free(order);
        return;
    }
    d.order = order;
    d.order_count = static_cast<int32_t>(m);
}

// Replaces the table by the records whose keep flag is set, in their order:
// compacted in place, then the block shrunk, so no second table is held.
void keep_marked(doc& d, const uint8_t* keep) {
    int32_t kept = 0;
    for (int32_t i = 0; i < d.objs.count; i++) {
        if (!keep[i]) continue;
        if (kept != i) d.objs.items[kept] = d.objs.items[i];
        d.max_obj_num = std::max(d.max_obj_num, d.objs.items[kept].num);
        kept++;
    }
    d.objs.count = kept;
    if (kept == 0) {
        std::free(d.objs.items);
        d.objs = objvec{};
        return;
    }
    if (kept < d.objs.capacity) {
        void* p = std::realloc(d.objs.items, sizeof(obj) * static_cast<size_t>(kept));
        if (p) {
            d.objs.items = static_cast<obj*>(p);
            d.objs.capacity = kept;
        }
    }
}

// The settling rule for when no index can be built: duplicates stay, and an
// object-stream record is kept unless a record stored in the file has its number.
void select_without_index(doc& d) {
    objvec out;
    const int32_t n = d.objs.count;
    for (int32_t i = 0; i < n; i++) {
        const obj& o = d.objs.items[i];
        if (o.num < 0 || o.num > max_num) continue;
        if (o.in_objstm) {
            bool shadowed = false;
            for (int32_t j = 0; j < n && !shadowed; j++)
                shadowed = !d.objs.items[j].in_objstm && d.objs.items[j].num == o.num;
            if (shadowed) continue;
        } else if (is_objstm(d, o)) {
            continue;
        }
        objvec_push(out, o);
        d.max_obj_num = std::max(d.max_obj_num, o.num);
    }
    std::free(d.objs.items);
    d.objs = out;
}

// The byte range of a record searched for the name "Catalog" and for /Pages.
struct text_range {
    const uint8_t* buf;
    int64_t start;
    int64_t limit;
};
bool record_text(const doc& d, const obj& o, text_range& r) {
    if (o.in_objstm) {
        if (!o.body) return false;
        r = text_range{o.body, 0, o.body_len};
        return true;
    }
    if (o.dict_start < 0) return false;
    int64_t lim = o.endobj_pos > 0 ? o.endobj_pos : d.len;
    r = text_range{d.data, o.dict_start, std::min(lim, d.len)};
    return true;
}

// Every "/Catalog" in the file: whole ones (not followed by a name byte) and
// the others, which still count in a range that ends right after them.
struct catalog_hits {
    std::vector<int64_t> whole;
    std::vector<int64_t> cut;
};
catalog_hits find_catalog_hits(const doc& d) {
    catalog_hits h;
    const uint8_t* b = d.data;
    for (int64_t i = 0; i + 8 <= d.len; i++) {
        const void* s = std::memchr(b + i, '/', static_cast<size_t>(d.len - 8 - i + 1));
        if (!s) break;
        i = static_cast<const uint8_t*>(s) - b;
        if (std::memcmp(b + i + 1, "Catalog", 7) != 0) continue;
        int64_t e = i + 8;
        bool ends = e == d.len || !(is_alnum(b[e]) || b[e] == '+' || b[e] == '-' || b[e] == '_');
        (ends ? h.whole : h.cut).push_back(i);
    }
    return h;
}

// True when find_name would find "Catalog" in [start, limit) of the file.
bool range_has_catalog(const catalog_hits& h, int64_t start, int64_t limit) {
    auto w = std::lower_bound(h.whole.begin(), h.whole.end(), start);
    if (w != h.whole.end() && *w + 8 <= limit) return true;
    int64_t at = limit - 8;
    return at >= start && std::binary_search(h.cut.begin(), h.cut.end(), at);
}

// The first record holding the name "Catalog", or -1.
int64_t search_catalog(const doc& d) {
    catalog_hits hits;
    bool have_hits = false;
    for (int32_t i = 0; i < d.objs.count; i++) {
        const obj& o = d.objs.items[i];
        text_range r;
        if (o.in_objstm) {
            if (!o.body || o.body_len < 8) continue;
            if (find_name(o.body, o.body_len, 0, o.body_len, "Catalog") >= 0) return o.num;
            continue;
        }
        if (!record_text(d, o, r)) continue;
        if (!have_hits) {
            hits = find_catalog_hits(d);
            have_hits = true;
        }
        if (range_has_catalog(hits, r.start, r.limit)) return o.num;
    }
    return -1;
}

// The page-tree root named by the catalog's /Pages entries, or -1.
int64_t pages_ref(const text_range& r) {
    for (int64_t p = find_name(r.buf, r.limit, r.start, r.limit, "Pages"); p >= 0;
         p = find_name(r.buf, r.limit, p + 1, r.limit, "Pages")) {
        int64_t at = skip_ws(r.buf, p + 6, r.limit);
        int64_t v = parse_int_at(r.buf, r.limit, &at);
        if (v >= 1) return v;
    }
    return -1;
}

} // namespace

void select_effective_objs(doc& d) {
    const int32_t n = d.objs.count;
    d.max_obj_num = 0;
    heap_block keep_block{std::malloc(static_cast<size_t>(n) + 1)};
    heap_block sorted_block{std::malloc(sizeof(int32_t) * (static_cast<size_t>(n) + 1))};
    auto* keep = static_cast<uint8_t*>(keep_block.p);
    auto* sorted = static_cast<int32_t*>(sorted_block.p);
    int64_t m = keep && sorted ? sort_by_num(d.objs.items, n, sorted) : -1;
    if (m < 0) {
        select_without_index(d);
        build_order(d);
        return;
    }
    // Candidates: 2 a plain definition, 1 an object-stream one, 0 neither
    // (containers and numbers out of range).
    for (int32_t i = 0; i < n; i++) {
        const obj& o = d.objs.items[i];
        if (o.num < 0 || o.num > max_num)
            keep[i] = 0;
        else if (o.in_objstm)
            keep[i] = 1;
        else
            keep[i] = is_objstm(d, o) ? 0 : 2;
    }
    // Per number the last plain definition wins; without one, the last
    // object-stream definition. keep becomes a 0/1 flag.
    for (int64_t g = 0; g < m;) {
        const int64_t num = d.objs.items[sorted[g]].num;
        int32_t last_plain = -1, last_os = -1;
        int64_t end = g;
        for (; end < m && d.objs.items[sorted[end]].num == num; end++) {
            int32_t pos = sorted[end];
            if (keep[pos] == 2)
                last_plain = pos;
            else if (keep[pos] == 1)
                last_os = pos;
            keep[pos] = 0;
        }
        if (last_plain >= 0)
            keep[last_plain] = 1;
        else if (last_os >= 0)
            keep[last_os] = 1;
        g = end;
    }
    keep_marked(d, keep);
    build_order(d);
}

int locate_page_tree(doc& d, const char* path) {
    if (d.objs.count == 0) {
        set_error("no PDF objects found — not a PDF: %s", path);
        return -1;
    }
    if (d.encrypted) {
        set_error("encrypted PDFs are not supported: %s", path);
        return -1;
    }
    d.catalog_num = d.root_num;
    if (d.root_num < 0 || !find_obj(d, d.root_num)) {
        d.catalog_num = search_catalog(d);
        if (d.catalog_num < 0) d.catalog_num = 1;
    }
    d.info_ref = d.info_num >= 0 && find_obj(d, d.info_num) ? d.info_num : -1;

    const obj* cat = find_obj(d, d.catalog_num);
    int64_t root = -1;
    if (cat) {
        int t = obj_type(d.data, d.len, *cat);
        text_range r;
        if (t == type_page || t == type_pages)
            root = d.catalog_num;
        else if (record_text(d, *cat, r))
            root = pages_ref(r);
    }
    if (root < 0) {
        set_error("catalog (obj %ld) has no /Pages reference", static_cast<long>(d.catalog_num));
        return -1;
    }

    auto* state = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(d.objs.count), 1));
    if (!state) {
        set_error("out of memory");
        return -1;
    }
    int64_t res = resolve_pages(d, root, 0, state);
    std::free(state);
    if (res == -2) {
        set_error("page tree uses inline page dictionaries in /Kids — pages must be indirect "
                  "objects");
        return -1;
    }
    if (res < 0) {
        set_error("could not resolve the page tree (obj %ld is not a /Pages or /Page object, or "
                  "tree is broken)",
                  static_cast<long>(root));
        return -1;
    }
    if (res == 0) {
        set_error("document has no pages");
        return -1;
    }
    return 0;
}

} // namespace folvane
