// The object table: one effective definition per object number, then the
// catalog, the information dictionary and the root of the page tree.
#include "doc/dict.hpp"
#include "doc/scan.hpp"
#include "error.hpp"
#include "load/load.hpp"
#include "pages/loaded_objects.hpp"
#include "pages/pages.hpp"
#include "util/parallel.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace folvane {

namespace {

constexpr int64_t max_num = max_object_number;

// The positions of the records numbered 0..0x7FFFFF, sorted by (number, position),
// and each record's number (-1 out of that range). The numbers are read from the wide
// records once; a table already in ascending order is taken as it is, dense numbers
// are placed by counting, sparse ones by sorting packed keys.
struct num_order {
    std::vector<int32_t> sorted;
    std::vector<int32_t> num;
    int64_t top = -1;     // the highest number
    bool distinct = true; // no number has two records
};
num_order sort_by_num(const std::vector<obj>& items) {
    num_order r;
    const size_t n = items.size();
    r.num.resize(n);
    int64_t kept = 0, prev = -1;
    bool ascending = true;
    for (size_t i = 0; i < n; i++) {
        const int64_t v = items[i].num;
        if (v < 0 || v > max_num) {
            r.num[i] = -1;
            continue;
        }
        r.num[i] = static_cast<int32_t>(v);
        r.top = std::max(r.top, v);
        ascending = ascending && v > prev;
        prev = v;
        kept++;
    }
    if (kept == 0) return r;
    std::vector<int32_t>& out = r.sorted;
    out.resize(static_cast<size_t>(kept));
    if (ascending) {
        size_t j = 0;
        for (size_t i = 0; i < n; i++)
            if (r.num[i] >= 0) out[j++] = static_cast<int32_t>(i);
        return r;
    }
    const auto count = static_cast<int32_t>(n);
    if (r.top <= 2 * kept + 4096) {
        std::vector<int32_t> c(static_cast<size_t>(r.top) + 2, 0);
        for (const int32_t v : r.num)
            if (v >= 0 && c[static_cast<size_t>(v) + 1]++ != 0) r.distinct = false;
        for (int64_t v = 1; v <= r.top + 1; v++) c[v] += c[v - 1];
        for (int32_t i = 0; i < count; i++) {
            const int32_t v = r.num[static_cast<size_t>(i)];
            if (v >= 0) out[static_cast<size_t>(c[static_cast<size_t>(v)]++)] = i;
        }
        return r;
    }
    std::vector<uint64_t> k;
    k.reserve(static_cast<size_t>(kept));
    for (int32_t i = 0; i < count; i++) {
        const int32_t v = r.num[static_cast<size_t>(i)];
        if (v >= 0) k.push_back(static_cast<uint64_t>(v) << 32 | static_cast<uint32_t>(i));
    }
    std::sort(k.begin(), k.end());
    for (size_t j = 0; j < k.size(); j++) {
        out[j] = static_cast<int32_t>(k[j] & 0xFFFFFFFFu);
        if (j > 0 && k[j] >> 32 == k[j - 1] >> 32) r.distinct = false;
    }
    return r;
}

// Replaces the table by the records whose keep flag is set, in their order; the
// result is each old record's new position (-1: dropped).
std::vector<int32_t> keep_marked(doc& d, const std::vector<uint8_t>& keep) {
    std::vector<int32_t> moved(d.objs.size(), -1);
    size_t kept = 0;
    for (size_t i = 0; i < d.objs.size(); i++) {
        if (!keep[i]) continue;
        moved[i] = static_cast<int32_t>(kept);
        if (kept != i) d.objs[kept] = d.objs[i];
        d.max_obj_num = std::max(d.max_obj_num, d.objs[kept].num);
        kept++;
    }
    d.objs.resize(kept);
    return moved;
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

// True when the whole name "/Catalog" stands in [start, limit) of buf (a name
// that runs on with a name byte does not count, unless the limit cuts it there).
bool has_catalog_name(const uint8_t* buf, int64_t start, int64_t limit) {
    for (int64_t i = start; i + 8 <= limit; i++) {
        const void* s = std::memchr(buf + i, '/', static_cast<size_t>(limit - 8 - i + 1));
        if (!s) return false;
        i = static_cast<const uint8_t*>(s) - buf;
        if (std::memcmp(buf + i + 1, "Catalog", 7) != 0) continue;
        const int64_t e = i + 8;
        if (e == limit || !(is_alnum(buf[e]) || buf[e] == '+' || buf[e] == '-' || buf[e] == '_'))
            return true;
    }
    return false;
}

// The record that holds the first name "/Catalog" of the file, or -1: for each
// occurrence in file order, the record whose header is the last one before it
// (the object that writes it, not one whose range merely runs past it), when the
// occurrence lies in that record's text. A "/Catalog" that runs on with a name
// byte counts only where the record's text ends right after "/Catalog". Then the
// object-stream records, in table order.
int64_t search_catalog(const doc& d) {
    std::vector<std::pair<int64_t, const obj*>> by_offset;
    for (const obj& o : d.objs)
        if (!o.in_objstm && o.offset >= 0) by_offset.emplace_back(o.offset, &o);
    std::sort(by_offset.begin(), by_offset.end());
    if (!by_offset.empty()) {
        const catalog_hits hits = find_catalog_hits(d);
        std::vector<std::pair<int64_t, bool>> all; // position, whole
        all.reserve(hits.whole.size() + hits.cut.size());
        for (int64_t h : hits.whole) all.emplace_back(h, true);
        for (int64_t h : hits.cut) all.emplace_back(h, false);
        std::sort(all.begin(), all.end());
        for (const auto& [h, whole] : all) {
            auto it =
                std::upper_bound(by_offset.begin(), by_offset.end(),
                                 std::make_pair(h, static_cast<const obj*>(nullptr)),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            if (it == by_offset.begin()) continue;
            const obj& o = *std::prev(it)->second;
            text_range r;
            if (!record_text(d, o, r) || h < r.start) continue;
            if (whole ? h + 8 <= r.limit : h + 8 == r.limit) return o.num;
        }
    }
    for (const obj& o : d.objs)
        if (o.in_objstm && o.body && o.body_len >= 8 && has_catalog_name(o.body, 0, o.body_len))
            return o.num;
    return -1;
}

// The page-tree root named by the catalog's /Pages entry (a reference, or a bare
// integer), or -1.
int64_t pages_ref(const text_range& r) {
    dict_value v;
    int64_t num, gen;
    if (!dict_get(r.buf, r.start, r.limit, "Pages", v)) return -1;
    if (!value_ref(r.buf, v, num, gen) && !value_int(r.buf, v, num)) return -1;
    return num >= 1 ? num : -1;
}

// How far after an in-use entry's offset its header may start (white space and
// comments before it).
constexpr int64_t k_header_slack = 1024;

// Of the candidate records sorted[g, end) (one number), the one the witness entry w names:
// for an offset, the plain record whose header stands nearest after it with the
// entry's generation; for an object stream, the record at its index. -1 for none.
int32_t witness_choice(const doc& d, const std::vector<uint8_t>& candidate, const witness_entry& w,
                       const std::vector<int32_t>& sorted, size_t g, size_t end) {
    int32_t best = -1;
    for (size_t j = g; j < end; j++) {
        const int32_t pos = sorted[j];
        if (!candidate[static_cast<size_t>(pos)]) continue;
        const obj& o = d.objs[static_cast<size_t>(pos)];
        if (w.kind == witness_entry::in_use) {
            if (o.in_objstm || o.gen != w.y || o.offset < w.x || o.offset - w.x > k_header_slack)
                continue;
            if (best < 0 || o.offset < d.objs[static_cast<size_t>(best)].offset) best = pos;
        } else if (o.in_objstm && o.objstm_num == w.x && o.objstm_index == w.y) {
            best = pos;
        }
    }
    return best;
}

// Per number the last plain definition in the table wins; without one, the
// last object-stream definition. The table is in file order (object-stream
// records after the others), so the last is the latest in the file. keep
// becomes a 0/1 flag. The witness entries (the first wn of them count) are by
// number too: one cursor walks them alongside.
void select_among_repeats(const doc& d, const std::vector<int32_t>& sorted,
                          std::vector<uint8_t>& keep, size_t wn) {
    size_t wi = 0;
    for (size_t g = 0; g < sorted.size();) {
        const int64_t num = d.objs[static_cast<size_t>(sorted[g])].num;
        int32_t last_plain = -1, last_os = -1;
        size_t end = g;
        while (end < sorted.size() && d.objs[static_cast<size_t>(sorted[end])].num == num) end++;
        // A sound chain's newest entry decides where it names a definition the
        // scan found, and drops a number it marks free.
        const witness_entry* w = nullptr;
        while (wi < wn && d.witness.entries[wi].num < num) wi++;
        if (wi < wn && d.witness.entries[wi].num == num) w = &d.witness.entries[wi];
        const int32_t named = w ? witness_choice(d, keep, *w, sorted, g, end) : -1;
        for (size_t j = g; j < end; j++) {
            const int32_t pos = sorted[j];
            if (keep[static_cast<size_t>(pos)] == 2)
                last_plain = pos;
            else if (keep[static_cast<size_t>(pos)] == 1)
                last_os = pos;
            keep[static_cast<size_t>(pos)] = 0;
        }
        if (w && w->kind == witness_entry::free) {
            g = end;
            continue;
        }
        if (named >= 0)
            keep[static_cast<size_t>(named)] = 1;
        else if (last_plain >= 0)
            keep[static_cast<size_t>(last_plain)] = 1;
        else if (last_os >= 0)
            keep[static_cast<size_t>(last_os)] = 1;
        g = end;
    }
}

} // namespace

void select_effective_objs(doc& d) {
    d.max_obj_num = 0;
    const num_order by_num = sort_by_num(d.objs);
    const std::vector<int32_t>& sorted = by_num.sorted;
    // Candidates: 2 a plain definition, 1 an object-stream one, 0 neither
    // (containers and numbers out of range).
    // Reading the dictionaries for /ObjStm is the costly part: done in parts on threads,
    // with the dictionaries a few records ahead asked for early.
    std::vector<uint8_t> keep(d.objs.size());
    // Cross-reference streams: they hold their number like any definition, but
    // describe the input's own structure, which the output's table replaces, so the
    // one that wins its number is not kept (nor an older definition in its place).
    std::vector<uint8_t> structure(d.objs.size());
    const size_t n = d.objs.size();
    const int threads = threads_for(d.len);
    const size_t parts = threads > 1 ? static_cast<size_t>(threads) * 4 : 1;
    constexpr size_t ahead = 8;
    run_parallel(parts, threads, [&](size_t k) {
        for (size_t i = n / parts * k + n % parts * k / parts,
                    e = n / parts * (k + 1) + n % parts * (k + 1) / parts;
             i < e; i++) {
            if (i + ahead < e) {
                const obj& a = d.objs[i + ahead];
                if (!a.in_objstm && a.has_stream && a.dict_start >= 0)
                    __builtin_prefetch(d.data + a.dict_start);
            }
            const obj& o = d.objs[i];
            if (by_num.num[i] < 0)
                keep[i] = 0;
            else if (o.in_objstm)
                keep[i] = 1;
            else if (is_container(d, o))
                keep[i] = 0;
            else {
                keep[i] = 2;
                structure[i] = stream_type_is(d, o, "XRef");
            }
        }
    });
    const size_t wn = d.witness.sound ? d.witness.entries.size() : 0;
    if (by_num.distinct) {
        // One record per number, the usual case: it stays unless it is no candidate
        // or a sound chain marks its number free. The free numbers ascend with
        // the entries. Dense numbers are marked in a table by number; sparse ones
        // are looked up among the free numbers, so the memory follows the
        // records and entries, not the highest number.
        std::vector<int64_t> freed;
        for (size_t j = 0; j < wn; j++) {
            const witness_entry& w = d.witness.entries[j];
            if (w.kind == witness_entry::free && w.num >= 0 && w.num <= by_num.top)
                freed.push_back(w.num);
        }
        const bool dense = by_num.top <= 4 * static_cast<int64_t>(n) + 4096;
        if (!freed.empty() && dense) {
            std::vector<uint8_t> is_free(static_cast<size_t>(by_num.top) + 1);
            for (const int64_t f : freed) is_free[static_cast<size_t>(f)] = 1;
            for (size_t i = 0; i < n; i++)
                if (keep[i] && is_free[static_cast<size_t>(by_num.num[i])]) keep[i] = 0;
        } else if (!freed.empty()) {
            for (size_t i = 0; i < n; i++)
                if (keep[i] && std::binary_search(freed.begin(), freed.end(), by_num.num[i]))
                    keep[i] = 0;
        }
    } else {
        select_among_repeats(d, sorted, keep, wn);
    }
    for (size_t i = 0; i < n; i++)
        if (structure[i]) keep[i] = 0;
    const std::vector<int32_t> moved = keep_marked(d, keep);
    // The kept records keep their relative order: the number order of the table
    // before carries over.
    d.order.clear();
    d.order.reserve(d.objs.size());
    for (const int32_t pos : sorted) {
        const int32_t to = moved[static_cast<size_t>(pos)];
        if (to >= 0) d.order.push_back(to);
    }
    // The chain has decided all it could: its entries go now rather than with the doc.
    d.witness = xref_witness{};
    d.witness.tried = true;
}

bool locate_page_tree(doc& d, const char* path) {
    if (d.objs.empty()) {
        set_error(error_kind::not_pdf, "no PDF objects found — not a PDF: %s", path);
        return false;
    }
    d.catalog_num = d.root_num;
    if (d.root_num < 0 || !find_obj(d, d.root_num)) {
        d.catalog_num = search_catalog(d);
        if (d.catalog_num < 0) d.catalog_num = 1;
    }
    d.info_ref = d.info_num >= 0 && find_obj(d, d.info_num) ? d.info_num : -1;

    return walk_catalog(loaded_objects(d), d.catalog_num, d.pages);
}

bool walk_catalog(const page_objects& objs, int64_t catalog, std::vector<page_entry>& pages,
                  size_t stop_after) {
    const object_view cat = objs.find(catalog);
    int64_t root = -1;
    if (cat.present()) {
        const obj_kind t = obj_type(cat);
        if (t == obj_kind::page || t == obj_kind::pages)
            root = catalog;
        else if (cat.buf && cat.dict_start >= 0)
            root = pages_ref(text_range{cat.buf, cat.dict_start, cat.record_limit});
    }
    if (root < 0) {
        set_error(error_kind::damaged, "catalog (obj %ld) has no /Pages reference",
                  static_cast<long>(catalog));
        return false;
    }

    switch (resolve_pages(objs, root, pages, stop_after)) {
    case walk_result::ok:
        return true;
    case walk_result::inline_kid:
        set_error(error_kind::damaged,
                  "page tree uses inline page dictionaries in /Kids — pages must be indirect "
                  "objects");
        return false;
    case walk_result::broken:
        set_error(error_kind::damaged,
                  "could not resolve the page tree (obj %ld is not a /Pages or /Page object, or "
                  "tree is broken)",
                  static_cast<long>(root));
        return false;
    case walk_result::no_pages:
        break;
    }
    set_error(error_kind::damaged, "document has no pages");
    return false;
}

} // namespace folvane
