// The lazy object locator: plain objects read at their cross-reference offsets, objects
// of object streams taken out of the decoded stream, and the small page-tree document.
#include "load/locate.hpp"

#include "doc/dict.hpp"
#include "doc/lexer.hpp"
#include "doc/scan.hpp"
#include "error.hpp"
#include "load/chain_objects.hpp"
#include "load/load.hpp"
#include "load/objstm_index.hpp"
#include "pages/pages.hpp"
#include "util/mem_search.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace folvane {

namespace {

constexpr int64_t k_first_window = 1024;           // a page dictionary's usual size, with room
constexpr int64_t k_max_object = int64_t{1} << 28; // the largest object text read

// The first "endobj" at or after from in b[0, n) that stands as a whole word, or -1.
int64_t find_endobj(const uint8_t* b, int64_t from, int64_t n) {
    for (int64_t p = from; p + 6 <= n; p++) {
        const void* hit = find_bytes(b + p, static_cast<size_t>(n - p), "endobj", 6);
        if (!hit) return -1;
        p = static_cast<const uint8_t*>(hit) - b;
        if ((p + 6 == n || !lex_regular(b[p + 6])) && (p == 0 || !lex_regular(b[p - 1]))) return p;
    }
    return -1;
}

// The integer value of the top-level key name of the dictionary in b[lo, hi) when it
// is at least min, or -1.
int64_t dict_int_at_least(const uint8_t* b, int64_t lo, int64_t hi, const char* name, int64_t min) {
    dict_value v;
    int64_t n;
    if (!dict_get(b, lo, hi, name, v) || !value_int(b, v, n) || n < min) return -1;
    return n;
}

} // namespace

object_locator::object_locator(byte_source& src, const xref_result& x, bool encrypted)
    : src_(src), x_(x), encrypted_(encrypted) {}

bool object_locator::fail(const char* format, long long a, long long b) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, a, b);
    why_ = buf;
    return false;
}

const located* object_locator::get(int64_t num) {
    auto it = objs_.find(num);
    if (it != objs_.end()) return it->second;
    const xref_entry* e = x_.find(num);
    if (!e || e->kind == xref_kind::free) {
        fail("object %lld has no cross-reference entry", num);
        return nullptr;
    }
    located o;
    o.num = num;
    o.gen = e->gen();
    bool ok = e->kind == xref_kind::in_use ? read_plain(o, *e) : read_compressed(o, *e);
    if (!ok) return nullptr;
    located* p = &records_.emplace_back(o);
    objs_.emplace(num, p);
    return p;
}

const uint8_t* object_locator::keep(const uint8_t* b, int64_t n) {
    static const uint8_t empty = 0;
    if (n <= 0) return &empty;
    if (block_size_ - block_used_ < n) {
        block_size_ = std::max<int64_t>(n, int64_t{1} << 20);
        blocks_.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(block_size_)));
        block_used_ = 0;
    }
    uint8_t* at = blocks_.back().get() + block_used_;
    std::memcpy(at, b, static_cast<size_t>(n));
    block_used_ += n;
    return at;
}

int64_t object_locator::next_start(int64_t offset) {
    if (!starts_built_) {
        // Offsets mostly ascend with the numbers; the few that do not (objects an update
        // rewrote at the end) are set aside, sorted and merged back in.
        std::vector<int64_t> aside;
        for (const xref_entry& e : x_.entries) {
            if (e.kind != xref_kind::in_use) continue;
            while (!starts_.empty() && starts_.back() > e.offset()) {
                aside.push_back(starts_.back());
                starts_.pop_back();
            }
            starts_.push_back(e.offset());
        }
        if (!aside.empty()) {
            std::sort(aside.begin(), aside.end());
            std::vector<int64_t> all(starts_.size() + aside.size());
            std::merge(starts_.begin(), starts_.end(), aside.begin(), aside.end(), all.begin());
            starts_.swap(all);
        }
        starts_built_ = true;
    }
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return it == starts_.end() ? src_.size() : std::min(*it, src_.size());
}

bool object_locator::read_plain(located& o, const xref_entry& e) {
    object_header h;
    if (!header_matches(src_, e.offset(), o.num, e.gen(), &h))
        return fail("object %lld: offset %lld does not hold its header", o.num, e.offset());
    o.offset = h.start;
    // The object ends before the next object the chain names.
    const int64_t size = next_start(e.offset());
    if (h.body > size) return fail("object %lld: runs into the next object", o.num);
    for (int64_t want = k_first_window;; want *= 2) {
        const int64_t len = std::min(want, size - h.body);
        std::span<const uint8_t> s = src_.read(h.body, len);
        if (static_cast<int64_t>(s.size()) < len) return fail("object %lld: read error", o.num);
        // Read in place: nothing else reads the source until the text is copied out.
        const uint8_t* b = s.data();
        const int64_t n = len;
        const bool whole = h.body + n >= size || want > k_max_object;
        lexer lx(b, 0, n);
        token t = lx.next_code();
        int64_t from = 0, to = -1;
        if (t.kind == tok::dict_open) {
            const int64_t close = dict_end(b, t.start, n);
            if (close < 0 && !whole) continue;
            // A dictionary that never closes cannot be rewritten into an update
            // that reads back the same: the full rewrite repairs such files.
            if (close < 0) return fail("object %lld: its dictionary does not close", o.num);
            from = t.start;
            lexer after(b, close < 0 ? n : close + 2, n);
            token k = after.next_code();
            if (close >= 0 && keyword_is(b, k, "stream")) {
                o.has_stream = true;
                to = k.start;
            } else {
                // The dictionary holds no "endobj" but in its strings and comments.
                to = find_endobj(b, close + 2, n);
                if (to < 0 && !whole) continue;
                if (to >= 0) {
                    o.end = h.body + to + 6;
                } else {
                    // No endobj before the next object: the object ends with its
                    // dictionary, as the full reading repairs it.
                    to = close + 2;
                    o.end = h.body + to;
                }
            }
            o.dict_start = h.body + t.start;
        } else {
            to = find_endobj(b, 0, n);
            if (to < 0 && !whole) continue;
            if (to < 0) return fail("object %lld: no endobj", o.num);
            o.end = h.body + to + 6;
        }
        o.text_start = h.body + from;
        o.limit = h.body + to;
        o.text = keep(b + from, to - from);
        o.text_len = to - from;
        break;
    }
    if (o.has_stream) {
        // The object's end lies after its data: the extent says where the data ends.
        stream_extent ext;
        offset_lookup offsets = [this](int64_t num, int64_t gen) -> int64_t {
            const xref_entry* le = x_.find(num);
            if (!le || le->kind != xref_kind::in_use || le->gen() != gen) return -1;
            return le->offset();
        };
        if (!read_stream_extent(src_, h, offsets, ext) || ext.data_end > size)
            return fail("object %lld: its stream data cannot be found", o.num);
        o.data_start = ext.data_start;
        o.data_end = ext.data_end;
        for (int64_t want = k_first_window;; want *= 2) {
            const int64_t len = std::min(want, size - ext.data_end);
            std::span<const uint8_t> s = src_.read(ext.data_end, len);
            if (static_cast<int64_t>(s.size()) < len) return fail("object %lld: read error", o.num);
            int64_t p = find_endobj(s.data(), 0, len);
            if (p >= 0) {
                o.end = ext.data_end + p + 6;
                break;
            }
            if (ext.data_end + len >= size || want > k_max_object)
                return fail("object %lld: no endobj after its stream", o.num);
        }
    }
    return true;
}

const object_locator::decoded* object_locator::stream_text(int64_t num) {
    auto it = streams_.find(num);
    if (it != streams_.end()) return it->second.get();
    const xref_entry* e = x_.find(num);
    if (!e || e->kind != xref_kind::in_use) {
        fail("object stream %lld has no in-use entry", num);
        return nullptr;
    }
    object_header h;
    if (!header_matches(src_, e->offset(), num, e->gen(), &h)) {
        fail("object stream %lld: offset %lld does not hold its header", num, e->offset());
        return nullptr;
    }
    stream_extent ext;
    offset_lookup offsets = [this](int64_t n, int64_t g) -> int64_t {
        const xref_entry* le = x_.find(n);
        if (!le || le->kind != xref_kind::in_use || le->gen() != g) return -1;
        return le->offset();
    };
    // As for any stream the chain names: its data ends before the next object it names.
    if (!read_stream_extent(src_, h, offsets, ext) || ext.data_end > next_start(e->offset())) {
        fail("object stream %lld: its data cannot be found", num);
        return nullptr;
    }
    std::span<const uint8_t> ds = src_.read(ext.dict_start, ext.dict_end - ext.dict_start);
    std::vector<uint8_t> dict(ds.begin(), ds.end());
    const int64_t dl = static_cast<int64_t>(dict.size());
    const int64_t N = dict_int_at_least(dict.data(), 0, dl, "N", 1);
    const int64_t F = dict_int_at_least(dict.data(), 0, dl, "First", 0);
    // A filter outside the standard five leaves the bytes as they are stored.
    filter_chain filters = read_filters(dict.data(), 0, dl);
    if (!filters.known) filters = filter_chain{};
    const int64_t L = ext.data_end - ext.data_start;
    if (N < 1 || N > objstm_max_objects || F < 0 || L < 0 || L > objstm_max_stored) {
        fail("object stream %lld: /N, /First or its length out of range", num);
        return nullptr;
    }
    std::span<const uint8_t> s = src_.read(ext.data_start, L);
    if (static_cast<int64_t>(s.size()) < L) {
        fail("object stream %lld: read error", num);
        return nullptr;
    }
    // Decoded straight from the source's span: nothing reads the source meanwhile.
    // An encrypted file's stream is decrypted with its own number's key first.
    const uint8_t* stored = s.data();
    int64_t stored_len = L;
    std::string plain;
    if (!stream_plaintext(crypt_.get(), num, e->gen(), stored, stored_len, plain)) {
        fail("object stream %lld: its data does not decrypt", num);
        return nullptr;
    }
    decoded_data text;
    switch (decode_stream(filters, stored, stored_len, objstm_limits, text)) {
    case decode_status::ok:
        break;
    case decode_status::too_large:
        fail("object stream %lld: too large when decoded", num);
        return nullptr;
    case decode_status::failed:
        fail("object stream %lld: its data does not decode", num);
        return nullptr;
    }
    auto d = std::make_unique<decoded>();
    d->data = std::move(text);
    if (F > d->data.len) {
        fail("object stream %lld: /First beyond its data", num);
        return nullptr;
    }
    // The same entries as the full reading takes from the stream, read once for all
    // the objects asked of it.
    d->index_ok = objstm_entries(d->data.block.get(), d->data.len, F, N, d->entries);
    for (size_t i = 0; i < d->entries.size(); i++) d->last[d->entries[i].num] = i;
    const decoded* out = d.get();
    streams_.emplace(num, std::move(d));
    return out;
}

bool object_locator::read_compressed(located& o, const xref_entry& e) {
    o.compressed = true;
    o.stream_num = e.stream();
    if (encrypted_ && !crypt_) {
        refused_encrypted_ = true;
        return fail("object %lld lies in object stream %lld of an encrypted file, which cannot be "
                    "read without the password",
                    o.num, e.stream());
    }
    const decoded* text = stream_text(e.stream());
    if (!text) return false;
    if (!text->index_ok) return fail("object stream %lld: its index does not parse", e.stream());
    // The entry at the index the chain gives, where it holds the number, as the full
    // reading chooses among several definitions; else the last definition of the number
    // in the stream. The entries ascend by index.
    const auto at = std::lower_bound(
        text->entries.begin(), text->entries.end(), static_cast<int64_t>(e.index()),
        [](const objstm_entry& x, int64_t index) { return x.index < index; });
    const objstm_entry* x = nullptr;
    if (at != text->entries.end() && at->index == static_cast<int64_t>(e.index()) &&
        at->num == o.num) {
        x = &*at;
    } else if (const auto it = text->last.find(o.num); it != text->last.end()) {
        x = &text->entries[it->second];
    }
    if (x) {
        o.text = text->data.block.get() + x->start;
        o.text_len = x->length;
        return true;
    }
    return fail("object %lld is not in object stream %lld", o.num, e.stream());
}

namespace {

// The object numbers the page walk may ask for after reading o's text: the catalog's
// /Pages, a node's /Kids, an indirect /Rotate and the objects a /MediaBox or /CropBox
// is held in (the box or its numbers), in the order they stand, the kids into kids
// when it is given. True when the text has a /Kids key.
bool follow_refs(const located& o, std::vector<int64_t>& out,
                 std::vector<int64_t>* kids = nullptr) {
    const uint8_t* b = o.text;
    const int64_t n = o.text_len;
    if (!b || n <= 0) return false;
    std::vector<int64_t>& kid_out = kids ? *kids : out;
    bool has_kids = false;
    // The same top-level entries the page walk reads, through the same lookup.
    dict_cursor c(b, 0, n);
    token k;
    while (c.next_key(k)) {
        if (name_is(b, k, "Pages") || name_is(b, k, "Rotate")) {
            const dict_value v = c.value();
            int64_t num, gen;
            if ((value_ref(b, v, num, gen) || (name_is(b, k, "Pages") && value_int(b, v, num))) &&
                num >= 1)
                out.push_back(num);
        } else if (name_is(b, k, "MediaBox") || name_is(b, k, "CropBox")) {
            const dict_value v = c.value();
            int64_t num, gen;
            if (value_ref(b, v, num, gen)) {
                if (num >= 1) out.push_back(num);
            } else if (v.kind == val::array) {
                array_cursor a(b, v);
                dict_value e;
                while (a.next(e))
                    if (value_ref(b, e, num, gen) && num >= 1) out.push_back(num);
            }
        } else if (name_is(b, k, "Kids")) {
            has_kids = true;
            c.elements([&](const dict_value& e) {
                int64_t num, gen;
                if (value_ref(b, e, num, gen) && num > 0) kid_out.push_back(num);
            });
        }
    }
    return has_kids;
}

// Each object number once (only numbers with an entry can be read), no more objects
// than the table has entries: a flag a number while the numbers are dense, a set
// when they are sparse.
class number_marks {
  public:
    explicit number_marks(const xref_result& x)
        : top_(x.entries.empty() ? 0 : x.entries.back().num),
          dense_(top_ <= int64_t{4} * static_cast<int64_t>(x.entries.size()) + 65536),
          cap_(x.entries.size() + 1) {
        if (dense_) seen_.assign(static_cast<size_t>(top_) + 1, 0);
    }
    // True the first time r is marked, while there is room.
    bool mark(int64_t r) {
        if (r < 1 || r > top_ || count_ >= cap_) return false;
        if (dense_) {
            if (seen_[static_cast<size_t>(r)]) return false;
            seen_[static_cast<size_t>(r)] = 1;
        } else if (!sparse_.insert(r).second) {
            return false;
        }
        count_++;
        return true;
    }

  private:
    int64_t top_;
    bool dense_;
    size_t cap_;
    size_t count_ = 0;
    std::vector<uint8_t> seen_;
    std::unordered_set<int64_t> sparse_;
};

// Reads every object reachable from the catalog through follow_refs, breadth first.
// The reason the first object failed is kept in first_failure: the walk decides
// whether the object was needed.
void read_reachable(object_locator& loc, const xref_result& x, int64_t root,
                    std::string& first_failure) {
    number_marks marks(x);
    if (!marks.mark(root)) return;
    std::vector<int64_t> queue{root};
    std::vector<int64_t> refs;
    for (size_t i = 0; i < queue.size(); i++) {
        const located* o = loc.get(queue[i]);
        if (!o) {
            if (first_failure.empty()) first_failure = loc.why();
            continue;
        }
        refs.clear();
        follow_refs(*o, refs);
        for (int64_t r : refs)
            if (marks.mark(r)) queue.push_back(r);
    }
}

// Reads objects depth first in the order the page walk meets them, each node's other
// references (an indirect /Rotate, the catalog's /Pages) before its kids, and stops
// once `pages` kids without /Kids have been read. True when it stopped early, with
// the numbers referred to but not read in unread; false when the tree ended first
// (everything reachable was read) or an object failed to read.
bool read_until(object_locator& loc, const xref_result& x, int64_t root, int64_t pages,
                std::vector<int64_t>& unread) {
    number_marks marks(x);
    if (!marks.mark(root)) return false;
    struct item {
        int64_t num;
        bool kid;
    };
    std::vector<item> stack{{root, false}};
    std::vector<int64_t> refs;
    std::vector<int64_t> kids;
    int64_t leaves = 0;
    while (!stack.empty()) {
        const item it = stack.back();
        stack.pop_back();
        const located* o = loc.get(it.num);
        if (!o) return false;
        refs.clear();
        kids.clear();
        const bool has_kids = follow_refs(*o, refs, &kids);
        if (it.kid && !has_kids && ++leaves >= pages) {
            // The page's own indirect /Rotate is read; what is left on the stack the
            // walk meets only after this page.
            for (int64_t r : refs)
                if (marks.mark(r) && !loc.get(r)) return false;
            for (const item& rest : stack) unread.push_back(rest.num);
            return true;
        }
        for (size_t k = kids.size(); k-- > 0;)
            if (marks.mark(kids[k])) stack.push_back({kids[k], true});
        for (size_t k = refs.size(); k-- > 0;)
            if (marks.mark(refs[k])) stack.push_back({refs[k], false});
    }
    return false;
}

// The document facts the chain reading gives, the page walk's own aside.
void set_facts(const chain_objects& objs, const xref_result& x, doc& d) {
    d.root_num = x.trailer.root.num;
    const trailer_value& info = x.trailer.info;
    d.info_num = info.found && info.kind == val::reference ? info.num : -1;
    d.catalog_num = d.root_num;
    d.info_ref = d.info_num >= 0 && objs.find(d.info_num).present() ? d.info_num : -1;
    d.max_obj_num = objs.max_num();
}

} // namespace

bool lazy_pages(object_locator& loc, const xref_result& x, chain_objects& objs, doc& d,
                std::string& why, int64_t stop_after) {
    const trailer_value& root = x.trailer.root;
    if (!root.found || root.kind != val::reference || root.num < 1) {
        why = "the trailer names no /Root";
        return false;
    }
    if (root.num > (x.entries.empty() ? 0 : x.entries.back().num)) {
        why = "the catalog has no cross-reference entry";
        return false;
    }
    if (stop_after > 0) {
        std::vector<int64_t> unread;
        if (read_until(loc, x, root.num, stop_after, unread)) {
            objs.take(loc, unread);
            std::vector<page_entry> found;
            if (objs.find(root.num).present() &&
                walk_catalog(objs, root.num, found, static_cast<size_t>(stop_after)) &&
                static_cast<int64_t>(found.size()) == stop_after) {
                objs.settle();
                d.pages = std::move(found);
                set_facts(objs, x, d);
                return true;
            }
        }
        // Whatever the early stop could not settle, the whole reading does.
    }
    std::string first_failure;
    read_reachable(loc, x, root.num, first_failure);
    objs.take(loc);
    if (!objs.find(root.num).present()) {
        why = first_failure.empty() ? "the catalog cannot be read" : first_failure;
        return false;
    }
    if (!walk_catalog(objs, root.num, d.pages)) {
        why = first_failure.empty() ? last_error() : first_failure;
        return false;
    }
    set_facts(objs, x, d);
    return true;
}

} // namespace folvane
