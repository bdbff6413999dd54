// Trailer reading: the last startxref, the chain of cross-reference streams
// and the trailers after a classic section give /Root, /Info and /Encrypt.
#include "doc/dict.hpp"
#include "doc/scan.hpp"
#include "load/chain.hpp"
#include "load/identity.hpp"
#include "load/load.hpp"
#include "load/source.hpp"
#include "load/xref.hpp"
#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>

#include <cstring>

namespace folvane {

namespace {

// The trailer walk reads at most this many sections: each reads its dictionary
// over the rest of the file, closed or not.
constexpr int k_max_hops = 32;

// The trailer walk's first search for startxref: the tail it normally stands in.
constexpr int64_t k_tail = 65536;

// A forward search whose answers are reused while the asked-for start stays
// at or before the last answer. The starts asked for only grow, so every
// byte is searched at most once however many trailers there are.
struct next_cache {
    const char* kw;
    int64_t from = -1;   // the start the cached search ran from, -1 before any
    int64_t result = -1; // its answer, -1 for none up to the end of file
};

// The first whole keyword c.kw at or after p, or -1.
int64_t next_kw(const doc& d, next_cache& c, int64_t p) {
    if (c.from >= 0 && c.from <= p && (c.result < 0 || c.result >= p)) return c.result;
    c.from = p;
    c.result = find_kw(d.data, d.len, p, c.kw);
    return c.result;
}

// The object number that a /Root or /Info value names: a reference, or a bare
// integer as damaged trailers hold; -1 for any other value and for a number that
// wrapped negative.
int64_t ref_num(const uint8_t* b, const dict_value& v) {
    int64_t num, gen;
    if (!value_ref(b, v, num, gen) && !value_int(b, v, num)) return -1;
    return num >= 0 ? num : -1;
}

// The /Root and /Info of a trailer written as keys and values without "<<" at
// [p, e): read while names and their values follow each other.
void bare_trailer(doc& d, int64_t p, int64_t e, int64_t& root, int64_t& info) {
    lexer lx(d.data, p, e);
    for (;;) {
        const token k = lx.next_code();
        if (k.kind != tok::name) return;
        const dict_value v = read_value(lx);
        if (name_is(d.data, k, "Root"))
            root = ref_num(d.data, v);
        else if (name_is(d.data, k, "Info"))
            info = ref_num(d.data, v);
        else if (name_is(d.data, k, "Encrypt"))
            d.encrypted = true;
    }
}

// Every whole "trailer" at or after q with the dictionary after it, read up to
// the next "startxref" or "trailer" (so that unclosed dictionaries do not run on
// into the next one). Each trailer's /Root and /Info replace the earlier ones;
// an /Encrypt in any of them marks the document. The count of trailers, up to 2.
int trailer_scan(doc& d, int64_t q) {
    next_cache sx{"startxref"}, next{"trailer"};
    int count = 0;
    for (int64_t t = next_kw(d, next, q), following; t >= 0; t = following) {
        following = next_kw(d, next, t + 1);
        if (count < 2) count++;
        const int64_t p = skip_ws(d.data, t + 7, d.len);
        if (p >= d.len) continue;
        int64_t e = next_kw(d, sx, p);
        if (e < 0) e = d.len;
        if (following >= 0 && following < e) e = following;
        int64_t root = -1, info = -1;
        if (d.data[p] != '<') {
            // Keys and values without "<<", as damaged writers leave them.
            bare_trailer(d, p, e, root, info);
            if (root >= 0) d.root_num = root;
            if (info >= 0) d.info_num = info;
            continue;
        }
        // One pass over the entries; of repeated keys the last counts, as in dict_get.
        dict_cursor c(d.data, p, e);
        token k;
        while (c.next_key(k)) {
            if (name_is(d.data, k, "Root"))
                root = ref_num(d.data, c.value());
            else if (name_is(d.data, k, "Info"))
                info = ref_num(d.data, c.value());
            else if (name_is(d.data, k, "Encrypt"))
                d.encrypted = true;
            else if (name_is(d.data, k, "ID"))
                offer_id(d, c.value(), true); // the last trailer's /ID wins, as for /Root
            else if (name_is(d.data, k, "Prev") || name_is(d.data, k, "XRefStm"))
                d.witness.wanted = true; // updates, or a hybrid file's stream
        }
        if (root >= 0) d.root_num = root;
        if (info >= 0) d.info_num = info;
    }
    return count;
}

} // namespace

const witness_entry* xref_witness::find(int64_t num) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), num,
                                     [](const witness_entry& e, int64_t n) { return e.num < n; });
    return it != entries.end() && it->num == num ? &*it : nullptr;
}

int64_t xref_witness::next_start(int64_t pos, int64_t limit) const {
    const auto it = std::upper_bound(starts.begin(), starts.end(), pos);
    return it == starts.end() || *it > limit ? limit : *it;
}

bool xref_witness::is_container(int64_t num) const {
    return std::binary_search(containers.begin(), containers.end(), num);
}

// Keeps the chain as the witness when every in-use entry's offset holds the header
// the scan found for it (white space and comments before it allowed), and every
// compressed entry's object stream has an in-use entry; else drops it.
static void confirm(doc& d) {
    xref_witness& w = d.witness;
    // The scan's records, in file order here: their offsets ascend.
    const auto plain = std::partition_point(d.objs.begin(), d.objs.end(),
                                            [](const obj& o) { return !o.in_objstm; });
    // Offsets mostly ascend with the numbers: the search starts from the previous
    // entry's record and gallops, which finds what a binary search over all finds.
    auto hint = d.objs.begin();
    const witness_entry* container = nullptr; // the last object stream looked up
    for (const witness_entry& e : w.entries) {
        bool ok = true;
        if (e.kind == witness_entry::in_use) {
            // The first header at or after the offset, with only white space and
            // comments before it, must be the object the entry names.
            const auto before = [](const obj& o, int64_t x) { return o.offset < x; };
            auto lo = d.objs.begin(), hi = plain;
            if (hint != plain && hint->offset < e.x) {
                // Forward from the hint in doubling steps to a record at or past x.
                lo = hint + 1;
                ptrdiff_t step = 1;
                while (plain - lo >= step && (lo + step - 1)->offset < e.x) {
                    lo += step;
                    step *= 2;
                }
                hi = plain - lo >= step ? lo + step : plain;
            } else if (hint == d.objs.begin() || (hint - 1)->offset < e.x) {
                lo = hi = hint; // the hint is the answer
            } else {
                hi = hint;
            }
            const auto it = std::lower_bound(lo, hi, e.x, before);
            hint = it;
            ok = e.x > 0 && it != plain && it->num == e.num && it->gen == e.y;
            int64_t p = e.x;
            while (ok && p < it->offset) {
                if (is_pdf_ws(d.data[p])) {
                    p++;
                } else if (d.data[p] == '%') {
                    while (p < it->offset && d.data[p] != '\n' && d.data[p] != '\r') p++;
                } else {
                    ok = false;
                }
            }
        } else if (e.kind == witness_entry::compressed) {
            // Neighbouring entries mostly name the same object stream.
            if (!container || container->num != e.x) container = w.find(e.x);
            ok = container && container->kind == witness_entry::in_use;
        }
        if (!ok) {
            w = xref_witness{};
            w.tried = true;
            return;
        }
    }
    w.sound = true;
}

// Sorts v and drops repeats. The values mostly come in a few ascending runs (one per
// kind of object, or per section): those are merged rather than sorted.
static void sort_unique(std::vector<int64_t>& v) {
    constexpr size_t k_max_runs = 16;
    std::vector<size_t> ends; // where each run but the last ends
    for (size_t i = 1; i < v.size() && ends.size() < k_max_runs; i++)
        if (v[i] < v[i - 1]) ends.push_back(i);
    if (ends.size() >= k_max_runs) {
        std::sort(v.begin(), v.end());
    } else {
        for (size_t r = 0; r < ends.size(); r++) {
            const size_t next = r + 1 < ends.size() ? ends[r + 1] : v.size();
            std::inplace_merge(v.begin(), v.begin() + static_cast<ptrdiff_t>(ends[r]),
                               v.begin() + static_cast<ptrdiff_t>(next));
        }
    }
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

namespace {

// Reads the chain into d.witness: its entries, starts and object streams, and
// the /Info a stream names that the trailer walk did not reach. False when the
// chain does not parse. Reads only the input and the trailers' findings.
bool read_witness(doc& d) {
    if (!d.data || d.len <= 0) return false;
    memory_source src(d.data, d.len);
    // The offsets are checked against the scan's headers afterwards (confirm).
    xref_options opt;
    opt.check_offsets = false;
    const xref_result r = read_xref(src, opt);
    if (r.problem != xref_problem::none) return false;
    xref_witness& w = d.witness;

    // One pass: the reserved room of starts and containers that stays unused is
    // never touched.
    w.entries.resize(r.entries.size());
    w.starts.reserve(r.entries.size() + 2 * r.sections.size());
    w.containers.reserve(r.entries.size());
    for (size_t i = 0; i < r.entries.size(); i++) {
        const xref_entry& e = r.entries[i];
        witness_entry& o = w.entries[i];
        o.num = e.num;
        o.kind = e.kind == xref_kind::in_use       ? witness_entry::in_use
                 : e.kind == xref_kind::compressed ? witness_entry::compressed
                                                   : witness_entry::free;
        o.x = e.kind == xref_kind::in_use ? e.offset() : e.stream();
        o.y = e.kind == xref_kind::in_use ? e.gen() : e.index();
        if (o.kind == witness_entry::in_use) {
            w.starts.push_back(o.x);
        } else if (o.kind == witness_entry::compressed) {
            // Runs of one object stream are common: one copy of each run is enough.
            if (w.containers.empty() || w.containers.back() != o.x) w.containers.push_back(o.x);
        }
    }
    for (const xref_section& s : r.sections) {
        if (s.start >= 0) w.starts.push_back(s.start);
        if (s.form == xref_form::hybrid && s.stream_offset >= 0)
            w.starts.push_back(s.stream_offset);
    }
    sort_unique(w.starts);
    sort_unique(w.containers);
    // The newest section's /Info, where the trailer walk did not reach it.
    if (d.info_num < 0 && r.trailer.info.found && r.trailer.info.section == 0 &&
        r.trailer.info.num >= 0)
        d.info_num = r.trailer.info.num;
    // The newest /Root the chain names, where the trailers the walk read name none (an
    // update whose trailer lost it): an older section supplies it, as the chain
    // reading takes it, before the catalog is searched for.
    if (d.root_num < 0 && r.trailer.root.found && r.trailer.root.kind == val::reference &&
        r.trailer.root.num >= 1)
        d.root_num = r.trailer.root.num;
    return true;
}

} // namespace

void read_witness_early(doc& d) {
    xref_witness& w = d.witness;
    if (w.tried || w.read) return;
    w.read_ok = read_witness(d);
    w.read = true;
}

void load_witness(doc& d) {
    xref_witness& w = d.witness;
    if (w.tried) return;
    w.tried = true;
    const bool ok = w.read ? w.read_ok : read_witness(d);
    if (ok) confirm(d);
}

// True when "Encrypt" occurs in b[0, n) with its 'y' in [from, to): candidates
// are found by their 'y' with memchr, which runs far faster than memmem.
bool holds_encrypt(const uint8_t* b, int64_t n, int64_t from = 4, int64_t to = INT64_MAX) {
    const int64_t end = std::min(to, n - 2);
    for (int64_t i = std::max<int64_t>(from, 4); i < end;) {
        const void* hit = std::memchr(b + i, 'y', static_cast<size_t>(end - i));
        if (!hit) return false;
        i = static_cast<const uint8_t*>(hit) - b;
        if (std::memcmp(b + i - 4, "Encrypt", 7) == 0) return true;
        i++;
    }
    return false;
}

// holds_encrypt over the whole file, in parts on threads for a large one.
bool file_holds_encrypt(const uint8_t* b, int64_t n) {
    const int threads = threads_for(n);
    if (threads <= 1) return holds_encrypt(b, n);
    const int64_t parts = int64_t{threads} * 4;
    std::atomic<bool> found{false};
    run_parallel(static_cast<size_t>(parts), threads, [&](size_t k) {
        const auto at = [&](int64_t j) { return n / parts * j + n % parts * j / parts; };
        const auto i = static_cast<int64_t>(k);
        if (!found.load(std::memory_order_relaxed) && holds_encrypt(b, n, at(i), at(i + 1)))
            found.store(true, std::memory_order_relaxed);
    });
    return found.load();
}

void consult_witness(doc& d) {
    if (d.witness.tried) return;
    bool want = d.witness.wanted;
    // Several definitions of one number: the chain may name which one counts.
    const int64_t dense = 8 * static_cast<int64_t>(d.objs.size()) + 4096;
    std::vector<uint8_t> seen;
    // A header before the "endobj" of an object ahead of it may be text of that
    // object: the chain says which headers are objects (streams ask for it as
    // their ends are found).
    int64_t reach = -1;
    for (size_t i = 0; !want && i < d.objs.size(); i++) {
        const obj& o = d.objs[i];
        const int64_t num = o.num;
        if (!o.in_objstm) {
            if (o.offset < reach) want = true;
            if (!o.has_stream) reach = std::max<int64_t>(reach, o.endobj_pos);
        }
        if (num >= dense) {
            want = true;
        } else if (!want) {
            if (static_cast<size_t>(num) >= seen.size()) seen.resize(static_cast<size_t>(num) + 1);
            want = seen[static_cast<size_t>(num)]++ != 0;
        }
    }
    if (want) load_witness(d);
}

void find_encryption(doc& d) {
    const uint8_t* b = d.data;
    if (d.encrypted || !b || d.len < 7 || !file_holds_encrypt(b, d.len)) return;
    // Every trailer dictionary, read as trailer_scan reads them.
    next_cache sx{"startxref"}, next{"trailer"};
    for (int64_t t = next_kw(d, next, 0), following; t >= 0; t = following) {
        following = next_kw(d, next, t + 1);
        const int64_t p = skip_ws(b, t + 7, d.len);
        if (p >= d.len || b[p] != '<') continue;
        int64_t e = next_kw(d, sx, p);
        if (e < 0) e = d.len;
        if (following >= 0 && following < e) e = following;
        dict_cursor c(b, p, e);
        token k;
        while (c.next_key(k))
            if (name_is(b, k, "Encrypt")) {
                d.encrypted = true;
                return;
            }
    }
    // Every cross-reference stream's dictionary.
    for (const obj& o : d.objs) {
        if (!o.has_stream || o.dict_start < 0 || o.stream_kw <= o.dict_start) continue;
        if (!holds_encrypt(b + o.dict_start, o.stream_kw - o.dict_start)) continue;
        dict_value v;
        if (dict_get(b, o.dict_start, o.stream_kw, "Type", v) && value_name_is(b, v, "XRef") &&
            dict_get(b, o.dict_start, o.stream_kw, "Encrypt", v)) {
            d.encrypted = true;
            return;
        }
    }
}

// Follows startxref to a classic section (then reads its trailers) or along
// cross-reference-stream dictionaries by /Prev, for at most k_max_hops sections.
// A section already read ends the walk: reading it again changes nothing (its
// /Root counts only while root_num is negative, /Encrypt is never reset) and
// leads around the same cycle.
static void walk_chain(doc& d) {
    const uint8_t* data = d.data;
    const int64_t len = d.len;
    if (!data || len <= 0) return;
    memory_source src(data, len);
    const startxref_at sx = find_startxref(src, chain_syntax::words, k_tail);
    if (!sx.has_offset) return;
    chain_walk walk(src, chain_syntax::words, k_tail, {.max_sections = k_max_hops});
    walk.run(sx.offset, [&](const chain_step& s, int64_t& next) {
        if (s.kind == section_kind::table) {
            // A newer stream's /Root stays over the older table's; its /Info and
            // /ID are the newest version's, named or not.
            const int64_t root = d.root_num, info = d.info_num;
            const input_facts ids = d.facts;
            if (trailer_scan(d, s.start + 4) > 1 || s.index > 0) d.witness.wanted = true;
            if (root >= 0) d.root_num = root;
            if (s.index > 0) {
                d.info_num = info;
                d.facts = ids;
            }
            return false;
        }
        // "N G obj": the numbers are passed over, not used.
        int64_t pos = s.start;
        while (pos < len && is_digit(data[pos])) pos++;
        pos = skip_ws(data, pos, len);
        if (pos < len && is_digit(data[pos])) {
            parse_int_at(data, len, &pos);
            pos = skip_ws(data, pos, len);
        }
        if (!kw_at(data, pos, len, "obj")) return false;
        d.witness.wanted = true;

        // The cross-reference stream's dictionary.
        int64_t root = -1, info = -1;
        next = -1;
        dict_cursor c(data, pos + 3, len);
        token k;
        while (c.next_key(k)) {
            if (name_is(data, k, "Prev")) {
                if (!value_int(data, c.value(), next)) next = -1;
            } else if (name_is(data, k, "Root")) {
                root = ref_num(data, c.value());
            } else if (name_is(data, k, "Info")) {
                info = ref_num(data, c.value());
            } else if (name_is(data, k, "Encrypt")) {
                d.encrypted = true;
            } else if (name_is(data, k, "ID") && s.index == 0) {
                offer_id(d, c.value(), false); // the newest stream's only, as for /Info
            }
        }
        if (d.root_num < 0 && root >= 0) d.root_num = root;
        // /Info describes the newest version: an update that dropped it dropped it.
        if (s.index == 0 && info >= 0) d.info_num = info;
        return next >= 0;
    });
}

void read_trailers(doc& d) {
    walk_chain(d);
    // A chain that names neither: every trailer of the file, the last naming each
    // winning, as readers rebuild a damaged file.
    if (d.root_num < 0 && d.info_num < 0 && d.data && d.len > 0) trailer_scan(d, 0);
}

} // namespace folvane
