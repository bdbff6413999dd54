// One loaded document and the turns asked of it: the only code that reaches
// into the loaded document, the rotation lookup and the writer.
#include "session.hpp"

#include "doc/doc.hpp"
#include "error.hpp"
#include "load/answers_check.hpp"
#include "load/chain_objects.hpp"
#include "load/encryption.hpp"
#include "load/identity.hpp"
#include "load/load.hpp"
#include "load/locate.hpp"
#include "orient/objects.hpp"
#include "orient/orient.hpp"
#include "pages/boxes.hpp"
#include "pages/loaded_objects.hpp"
#include "pages/pages.hpp"
#include "sys/files.hpp"
#include "sys/input.hpp"
#include "sys/input_map.hpp"
#include "util/parallel.hpp"
#include "write/update.hpp"
#include "write/write.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace folvane {

// What an incremental reading keeps: the open input, its chain, the objects read.
struct lazy_input {
    std::string path;
    std::unique_ptr<file_source> src;
    xref_result x;
    std::unique_ptr<object_locator> loc;
    std::unique_ptr<chain_objects> objs; // what the chain reading read, for the page values
    read_input as_read;
};

struct session::state {
    std::unique_ptr<lazy_input> lazy; // set by load_incremental; outlives d's texts
    doc d;
    loaded_objects loaded{d};
    // The objects the page values are read from: the chain reading's or the loaded table.
    const page_objects& objects() const {
        if (lazy) return *lazy->objs;
        return loaded;
    }
    // The changes in the order recorded, as the writer takes them; for an
    // object named twice the last one counts.
    std::vector<out_entry> edits;
    // The latest recorded value by object number, for rotation() and
    // changes(): brought up to date from edits[folded..] on the first
    // question after a turn, so that a session that turns once and writes
    // never pays for it. Two vectors sorted by number, one value each: the
    // newest values in recent, kept small so that a fold after a single turn
    // is cheap, and merged into settled when it grows.
    mutable std::vector<out_entry> settled;
    mutable std::vector<out_entry> recent;
    mutable size_t folded = 0;
    // settled is edits itself (sorted by number, each once), not held apart.
    mutable bool settled_is_edits = false;
    // The boxes of page-tree nodes read so far, for size() and shape().
    mutable box_cache boxes;
    // After load_incremental(): the whole file, loaded the first time orient()
    // judges a scanned image (the image reader takes a loaded document).
    mutable std::unique_ptr<doc> image_doc;
    mutable bool image_doc_tried = false;

    // a and b sorted by number with one entry each, merged into one such
    // list; b's value wins where both name a number.
    static std::vector<out_entry> merged(const std::vector<out_entry>& a,
                                         const std::vector<out_entry>& b) {
        std::vector<out_entry> out;
        out.reserve(a.size() + b.size());
        size_t i = 0, j = 0;
        while (i < a.size() || j < b.size()) {
            if (j == b.size() || (i < a.size() && a[i].num < b[j].num)) {
                out.push_back(a[i++]);
            } else {
                if (i < a.size() && a[i].num == b[j].num) i++;
                out.push_back(b[j++]);
            }
        }
        return out;
    }

    // Brings settled and recent up to date with edits.
    void fold() const {
        if (folded == edits.size()) return;
        if (settled_is_edits) {
            settled.assign(edits.begin(), edits.begin() + static_cast<ptrdiff_t>(folded));
            settled_is_edits = false;
        }
        auto by_num = [](const out_entry& a, const out_entry& b) { return a.num < b.num; };
        auto ascending = [](const out_entry& a, const out_entry& b) { return a.num >= b.num; };
        // The first turn of pages in number order, each once (a whole document
        // turned, commonly): the list itself serves, with no copy.
        if (folded == 0 &&
            std::adjacent_find(edits.begin(), edits.end(), ascending) == edits.end()) {
            folded = edits.size();
            settled_is_edits = true;
            return;
        }
        std::vector<out_entry> next(edits.begin() + static_cast<ptrdiff_t>(folded), edits.end());
        folded = edits.size();
        // By number, the last recorded value of each kept.
        if (!std::is_sorted(next.begin(), next.end(), by_num))
            std::stable_sort(next.begin(), next.end(), by_num);
        size_t kept = 0;
        for (size_t i = 0; i < next.size(); i++) {
            if (kept && next[kept - 1].num == next[i].num)
                next[kept - 1] = next[i];
            else
                next[kept++] = next[i];
        }
        next.resize(kept);
        recent = recent.empty() ? std::move(next) : merged(recent, next);
        if (recent.size() > 4096 || recent.size() > settled.size()) {
            settled = settled.empty() ? std::move(recent) : merged(settled, recent);
            recent.clear();
            recent.shrink_to_fit();
        }
    }

    // The settled values.
    const std::vector<out_entry>& sorted() const { return settled_is_edits ? edits : settled; }

    // The entry for num in a sorted list, or null.
    static const out_entry* find(const std::vector<out_entry>& v, int64_t num) {
        auto it = std::lower_bound(v.begin(), v.end(), num,
                                   [](const out_entry& e, int64_t n) { return e.num < n; });
        return it != v.end() && it->num == num ? &*it : nullptr;
    }

    // The recorded value of object num, or -1.
    int64_t recorded(int64_t num) const {
        if (edits.empty()) return -1;
        fold();
        const out_entry* e = find(recent, num);
        if (!e) e = find(sorted(), num);
        return e ? e->value : -1;
    }

    // How many object numbers have a recorded value.
    int64_t distinct() const {
        fold();
        auto n = static_cast<int64_t>(sorted().size());
        for (const out_entry& e : recent)
            if (!find(sorted(), e.num)) n++;
        return n;
    }
};

namespace {

// Pages from which a turn works out its values, and describe() its answers, on threads.
constexpr size_t k_turn_parallel_from = 16384;
constexpr size_t k_describe_parallel_from = 16384;

void set_out_of_range(int32_t page, int32_t count) {
    set_error(error_kind::argument, "page %d out of range (document has %d pages)", page, count);
}

// True when every listed page is in 1..count; else false with the first page out
// of range named.
bool all_in_range(std::span<const int32_t> pages, int32_t count) {
    for (const int32_t p : pages) {
        if (p < 1 || p > count) {
            set_out_of_range(p, count);
            return false;
        }
    }
    return true;
}

} // namespace

template <class Page>
void session::record(size_t n, Page page_at, turn_mode mode, int32_t degrees) {
    if (n == 0) return;
    // Every new value first, from the rotations before this call; then recorded.
    // Once the recorded values are folded, rotation() only reads, so a long
    // list is worked out in runs on threads, each run's changes in order.
    s_->fold();
    const auto value_of = [&](int32_t page, out_entry& e) {
        const int64_t now = rotation(page);
        const int64_t value =
            mode == turn_mode::by ? add_rotation(now, degrees) : reduce_rotation(degrees);
        e = {s_->d.pages[static_cast<size_t>(page - 1)].num, value};
        return value != now;
    };
    std::vector<out_entry> next;
    const int threads =
        n >= k_turn_parallel_from ? threads_for_items(s_->d.len, static_cast<int64_t>(n)) : 1;
    if (threads <= 1) {
        next.reserve(n);
        out_entry e;
        for (size_t i = 0; i < n; i++)
            if (value_of(page_at(i), e)) next.push_back(e);
    } else {
        const size_t runs = static_cast<size_t>(threads) * 4;
        std::vector<std::vector<out_entry>> got(runs);
        run_parallel(runs, threads, [&](size_t r) {
            const size_t from = n * r / runs, to = n * (r + 1) / runs;
            std::vector<out_entry>& out = got[r];
            out.reserve(to - from);
            out_entry e;
            for (size_t i = from; i < to; i++)
                if (value_of(page_at(i), e)) out.push_back(e);
        });
        size_t total = 0;
        for (const auto& g : got) total += g.size();
        next.reserve(total);
        for (const auto& g : got) next.insert(next.end(), g.begin(), g.end());
    }
    std::vector<out_entry>& edits = s_->edits;
    if (edits.empty())
        edits = std::move(next);
    else
        edits.insert(edits.end(), next.begin(), next.end());
}

session::session() = default;

session::~session() {
    set_password({});
    has_password_ = false;
}

void session::set_password(std::string_view password) {
    volatile char* p = password_.data();
    for (size_t i = 0; i < password_.size(); i++) p[i] = 0;
    password_.clear();
    password_.shrink_to_fit();
    password_.assign(password);
    has_password_ = true;
}

bool session::encrypted() const {
    return s_ && static_cast<bool>(s_->d.crypt);
}

bool session::load(const char* path) {
    s_.reset();
    auto s = std::make_unique<state>();
    if (!doc_load(path, s->d, has_password_ ? &password_ : nullptr, mapped_)) return false;
    s_ = std::move(s);
    return true;
}

bool session::changed_underneath() const {
    return s_ && s_->d.changed_underneath();
}

bool session::mapped_input_fault(const void* addr) {
    return input_fault(addr);
}

bool session::load_incremental(const char* path, int32_t pages_needed) {
    s_.reset();
    auto s = std::make_unique<state>();
    auto lz = std::make_unique<lazy_input>();
    lz->path = path;
    lz->src = file_source::open(path);
    if (!lz->src) {
        set_error(error_kind::io_open, "cannot open %s", path);
        return false;
    }
    xref_options opt;
    opt.check_offsets = false; // each object read is checked instead
    lz->x = read_xref(*lz->src, opt);
    const xref_result& x = lz->x;
    std::string why;
    if (x.problem != xref_problem::none || !x.chain_complete || x.sections.empty())
        why = x.detail.empty() ? "the chain of sections is incomplete" : x.detail;
    const bool encrypted = x.trailer.encrypt.found;
    std::shared_ptr<const security> crypt;
    if (why.empty()) {
        lz->loc = std::make_unique<object_locator>(*lz->src, x, encrypted);
        lz->objs = std::make_unique<chain_objects>(x);
        if (encrypted) {
            if (!open_lazy_security(*lz->src, x, *lz->loc, has_password_ ? &password_ : nullptr,
                                    crypt))
                return false;
            if (crypt->keyed()) lz->loc->set_security(crypt);
        }
        if (!lazy_pages(*lz->loc, x, *lz->objs, s->d, why, pages_needed) && why.empty())
            why = "no page tree";
        else if (s->d.pages.empty() && why.empty())
            why = "no pages";
    }
    if (!why.empty() && lz->loc && lz->loc->refused_encrypted()) {
        set_error(error_kind::password,
                  "encrypted PDF: password needed (%s); only pages that are plain "
                  "objects can be turned without the password",
                  why.c_str());
        return false;
    }
    if (!why.empty()) {
        set_error(error_kind::damaged,
                  "cross-reference data is damaged (%s); rotate without --incremental",
                  why.c_str());
        return false;
    }
    const int64_t len = lz->src->size();
    const int64_t t = std::min<int64_t>(len, 1024);
    std::span<const uint8_t> tail = lz->src->read(len - t, t);
    if (static_cast<int64_t>(tail.size()) != t) {
        set_error(error_kind::input_changed, "cannot read %s", path);
        return false;
    }
    lz->as_read.len = len;
    lz->as_read.tail.assign(tail.begin(), tail.end());
    s->d.crypt = std::move(crypt);
    s->lazy = std::move(lz);
    s_ = std::move(s);
    return true;
}

namespace {

// True when every /MediaBox and /CropBox key in the text is followed by a direct array
// holding no reference: the boxes the chain reading can answer without reading more.
bool boxes_direct(const uint8_t* b, int64_t n) {
    const std::string_view text(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    for (const std::string_view key :
         {std::string_view("/MediaBox"), std::string_view("/CropBox")}) {
        for (size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, p + 1)) {
            size_t q = p + key.size();
            while (q < text.size() &&
                   (text[q] == ' ' || text[q] == '\0' || (text[q] >= 0x09 && text[q] <= 0x0D)))
                q++;
            if (q >= text.size() || text[q] != '[') return false;
            const size_t close = text.find(']', q);
            if (close == std::string_view::npos) return false;
            if (text.substr(q, close - q).find('R') != std::string_view::npos) return false;
        }
    }
    return true;
}

} // namespace

bool session::load_answers(const char* path) {
    // The chain reading first, kept only when nothing gives a doubt about its answers.
    if (load_incremental(path)) {
        const lazy_input& lz = *s_->lazy;
        bool sure = !s_->d.crypt && !lz.x.trailer.encrypt.found;
        for (const auto& [num, o] : lz.loc->objects()) {
            if (!sure) break;
            if (!o->text || o->text_len < 0 || !boxes_direct(o->text, o->text_len)) sure = false;
            // The full reading drops cross-reference streams: one the walk read is absent there.
            const std::string_view text(reinterpret_cast<const char*>(o->text),
                                        static_cast<size_t>(std::max<int64_t>(o->text_len, 0)));
            if (text.find("/XRef") != std::string_view::npos) sure = false;
        }
        if (sure) {
            auto whole = file_source::open(path);
            sure = whole && chain_accounts_for_file(path, *whole, lz.x) &&
                   whole->size() == lz.as_read.len;
        }
        if (sure) return true;
    }
    return load(path);
}

const char* session::last_error() {
    return folvane::last_error();
}

error_kind session::last_error_kind() {
    return folvane::last_error_kind();
}

int32_t session::page_count() const {
    return s_ ? static_cast<int32_t>(s_->d.pages.size()) : 0;
}

int64_t session::rotation(int32_t page) const {
    int32_t count = page_count();
    if (page < 1 || page > count) {
        set_out_of_range(page, count);
        return -1;
    }
    const page_entry& p = s_->d.pages[static_cast<size_t>(page - 1)];
    int64_t r = s_->recorded(p.num);
    return r >= 0 ? r : effective_rotation(s_->objects(), p);
}

namespace {

page_shape shape_of(const box_num& w, const box_num& h) {
    return w > h ? page_shape::landscape : h > w ? page_shape::portrait : page_shape::neither;
}

// The size of page p (in range) turned by rot, its boxes read through cache.
page_size size_of(const page_objects& d, const page_entry& p, int64_t rot, box_cache& cache) {
    page_size out;
    box_num w, h;
    if (!displayed_size(d, p, rot, cache, w, h)) return out;
    char text[box_text_size];
    out.known = true;
    out.width.assign(text, static_cast<size_t>(format_box_num(w, text)));
    out.height.assign(text, static_cast<size_t>(format_box_num(h, text)));
    out.shape = shape_of(w, h);
    return out;
}

} // namespace

page_size session::size(int32_t page) const {
    const int64_t rot = rotation(page);
    if (rot < 0) return {};
    return size_of(s_->objects(), s_->d.pages[static_cast<size_t>(page - 1)], rot, s_->boxes);
}

bool session::describe(std::span<const int32_t> pages, std::span<page_facts> out) const {
    if (!all_in_range(pages, page_count())) return false;
    const size_t n = std::min(pages.size(), out.size());
    if (n == 0) return true;
    // Each page's dictionary lies anywhere in the file, so a long list waits on
    // memory page by page: it is worked out in runs on threads, each with its
    // own cache of the boxes read (the answers are the same either way).
    s_->fold();
    const auto facts = [&](size_t i, box_cache& cache) {
        out[i].rotation = rotation(pages[i]);
        out[i].size = size_of(s_->objects(), s_->d.pages[static_cast<size_t>(pages[i] - 1)],
                              out[i].rotation, cache);
    };
    // A test that runs threads on small inputs has them here too.
    const size_t from = threads_forced() ? 0 : k_describe_parallel_from;
    const int threads = n >= from ? threads_for(s_->d.len) : 1;
    if (threads <= 1) {
        for (size_t i = 0; i < n; i++) facts(i, s_->boxes);
        return true;
    }
    const size_t runs = static_cast<size_t>(threads) * 2;
    run_parallel(runs, threads, [&](size_t r) {
        box_cache cache;
        for (size_t i = n * r / runs, to = n * (r + 1) / runs; i < to; i++) facts(i, cache);
    });
    return true;
}

bool session::orient(std::span<const int32_t> pages, std::span<page_orientation> out) const {
    if (!all_in_range(pages, page_count())) return false;
    const size_t n = std::min(pages.size(), out.size());
    if (n == 0) return true;
    s_->fold();
    const doc& d = s_->d;
    const auto entry = [&](size_t i) -> const page_entry& {
        return d.pages[static_cast<size_t>(pages[i] - 1)];
    };
    if (s_->lazy) {
        // The locator reads on demand and is not shared between threads.
        located_objects objs(*s_->lazy->loc, *s_->lazy->src);
        const std::function<const doc*()> image_doc = [this]() -> const doc* {
            if (!s_->image_doc_tried) {
                s_->image_doc_tried = true;
                auto full = std::make_unique<doc>();
                if (doc_load(s_->lazy->path.c_str(), *full, has_password_ ? &password_ : nullptr))
                    s_->image_doc = std::move(full);
                clear_error();
            }
            return s_->image_doc.get();
        };
        for (size_t i = 0; i < n; i++)
            out[i] = orient_page(objs, s_->objects(), entry(i), rotation(pages[i]), image_doc);
        return true;
    }
    doc_objects objs(d);
    const std::function<const doc*()> image_doc = [&d]() { return &d; };
    // Each page reads and decodes its own content: a few pages make a run worth a thread.
    constexpr size_t k_pages_a_run = 4;
    const int threads =
        threads_forced() ? thread_budget()
                         : static_cast<int>(std::min<size_t>(static_cast<size_t>(thread_budget()),
                                                             n / k_pages_a_run));
    // The pages on threads share the memory a page's decoding may take.
    content_limits lim;
    lim.max_decoded = std::clamp<int64_t>((int64_t{48} << 20) / std::max(threads, 1),
                                          int64_t{4} << 20, lim.max_decoded);
    if (threads <= 1) {
        for (size_t i = 0; i < n; i++)
            out[i] = orient_page(objs, s_->objects(), entry(i), rotation(pages[i]), image_doc, lim);
        return true;
    }
    const size_t runs = std::min(n, static_cast<size_t>(threads) * 4);
    run_parallel(runs, threads, [&](size_t r) {
        for (size_t i = n * r / runs, to = n * (r + 1) / runs; i < to; i++)
            out[i] = orient_page(objs, s_->objects(), entry(i), rotation(pages[i]), image_doc, lim);
    });
    return true;
}

page_shape session::shape(int32_t page) const {
    if (page < 1 || page > page_count()) return page_shape::neither;
    box_num w, h;
    if (!displayed_size(s_->objects(), s_->d.pages[static_cast<size_t>(page - 1)], rotation(page),
                        s_->boxes, w, h))
        return page_shape::neither;
    return shape_of(w, h);
}

int64_t session::page_object(int32_t page) const {
    const int32_t count = page_count();
    if (page < 1 || page > count) {
        set_out_of_range(page, count);
        return -1;
    }
    return s_->d.pages[static_cast<size_t>(page - 1)].num;
}

bool session::turn(std::span<const int32_t> pages, turn_mode mode, int32_t degrees) {
    const int32_t count = page_count();
    for (int32_t page : pages) {
        if (page < 1 || page > count) {
            set_out_of_range(page, count);
            return false;
        }
    }
    record(
        pages.size(), [&](size_t i) { return pages[i]; }, mode, degrees);
    return true;
}

void session::turn_all(turn_mode mode, int32_t degrees) {
    record(
        static_cast<size_t>(page_count()), [](size_t i) { return static_cast<int32_t>(i) + 1; },
        mode, degrees);
}

int64_t session::changes() const {
    if (!s_) return 0;
    return s_->distinct();
}

bool session::unchanged(const char* path) const {
    if (!s_ || !s_->d.facts.from_file || !path) return false;
    input_stat st;
    if (!path_facts(path, st) || st.type != input_type::regular) return false;
    input_facts now;
    record_file(now, st);
    const input_facts& was = s_->d.facts;
    return now.dev == was.dev && now.ino == was.ino && now.size == was.size &&
           now.mtime_ns == was.mtime_ns && now.ctime_ns == was.ctime_ns;
}

int64_t session::max_object_number() const {
    return s_ ? s_->d.max_obj_num : 0;
}

namespace {

// False with the error text set when d is encrypted and its permissions withhold
// turning pages from the password it was opened with.
bool may_turn(const doc& d) {
    if (d.encrypted && !d.crypt) {
        set_error(error_kind::encrypted,
                  "encrypted PDF: its cross-reference data does not say how it is encrypted, so "
                  "it is not turned");
        return false;
    }
    const char* name = "";
    if (!d.crypt || d.crypt->allows(right::assemble, name)) return true;
    set_error(error_kind::encrypted,
              "encrypted PDF: its permissions withhold the right to %s, which turning pages "
              "needs; the owner password grants it",
              name);
    return false;
}

// Writes the loaded encrypted d with the turns as an incremental update of its bytes:
// the update built over the bytes in memory, written after them.
bool write_encrypted(const doc& d, const destination& to, const std::vector<out_entry>& edits) {
    memory_source src(d.data, d.len);
    xref_options opt;
    opt.check_offsets = false;
    const xref_result x = read_xref(src, opt);
    if (x.problem != xref_problem::none || !x.chain_complete || x.sections.empty()) {
        set_error(error_kind::damaged,
                  "cannot turn this encrypted file: its cross-reference data is damaged (%s), "
                  "and an encrypted file is written only as an incremental update",
                  x.detail.empty() ? "the chain of sections is incomplete" : x.detail.c_str());
        return false;
    }
    object_locator loc(src, x, true);
    loc.set_security(d.crypt.shared());
    // The update rewrites the objects the chain names: each must be the page object the
    // reading found under that number (a damaged file may define a number twice).
    for (const out_entry& e : edits) {
        const obj* o = find_obj(d, e.num);
        const located* l = loc.get(e.num);
        const bool same = o && l && o->in_objstm == l->compressed &&
                          (l->compressed ? o->objstm_num == l->stream_num : o->offset == l->offset);
        if (!same) {
            set_error(error_kind::damaged,
                      "cannot turn this encrypted file: its cross-reference data and its objects "
                      "disagree on object %lld, and an encrypted file is written only as an "
                      "incremental update",
                      static_cast<long long>(e.num));
            return false;
        }
    }
    std::vector<uint8_t> bytes;
    std::string why;
    if (!build_update(src, x, loc, edits.data(), static_cast<int64_t>(edits.size()), bytes, why)) {
        set_error(error_kind::damaged, "cannot turn incrementally: %s", why.c_str());
        return false;
    }
    return write_doc_appended(d, to, bytes);
}

} // namespace

bool session::write(const destination& to, write_form form) const {
    if (s_ && !s_->edits.empty() && !may_turn(s_->d)) return false;
    if (form == write_form::incremental) {
        if (!s_ || !s_->lazy) {
            set_error(error_kind::argument, "no document read for an incremental update");
            return false;
        }
        const state& st = *s_;
        lazy_input& lz = *st.lazy;
        std::vector<uint8_t> bytes;
        if (!st.edits.empty()) {
            std::string why;
            if (!build_update(*lz.src, lz.x, *lz.loc, st.edits.data(),
                              static_cast<int64_t>(st.edits.size()), bytes, why)) {
                set_error(error_kind::damaged, "cannot turn incrementally: %s", why.c_str());
                return false;
            }
        }
        return write_update(lz.path.c_str(), lz.as_read, bytes, to);
    }
    if (!s_) {
        set_error(error_kind::argument, "no document loaded");
        return false;
    }
    const state& st = *s_;
    if (st.edits.empty()) return copy_input(st.d, to);
    if (st.d.crypt) return write_encrypted(st.d, to, st.edits);
    return write_doc(st.d, to, st.edits.data(), static_cast<int64_t>(st.edits.size()));
}

output_group::output_group(size_t files) : staged_(std::make_unique<staged_output[]>(files)) {}
output_group::~output_group() = default;

staged_output* output_group::slot(size_t i) {
    return &staged_[i];
}

int64_t output_group::size(size_t i) const {
    return staged_[i].size();
}

bool output_group::sync(size_t i) {
    return staged_[i].sync();
}

bool output_group::place(size_t i) {
    return staged_[i].place();
}

void output_group::close(size_t first, size_t last) {
    for (size_t i = first; i < last; i++) {
        const staged_output& f = staged_[i];
        if (!f.placed()) continue;
        bool synced = false; // its directory, with an earlier file's
        for (size_t j = first; j < i && !synced; j++)
            synced = staged_[j].placed() && staged_[j].same_directory(f);
        if (!synced) f.sync_directory();
    }
    for (size_t i = first; i < last; i++) staged_[i].discard();
}

namespace {

file_facts facts_from(const input_stat& st) {
    file_facts f;
    f.kind = st.type == input_type::regular     ? file_kind::regular
             : st.type == input_type::block     ? file_kind::block
             : st.type == input_type::directory ? file_kind::directory
                                                : file_kind::stream;
    f.dev = st.dev;
    f.ino = st.ino;
    return f;
}

} // namespace

bool facts_of_path(const char* path, file_facts& out) {
    input_stat st;
    if (!path_facts(path, st)) return false;
    out = facts_from(st);
    return true;
}

bool facts_of_descriptor(int fd, file_facts& out) {
    input_stat st;
    if (!input_facts_of(fd, st)) return false;
    out = facts_from(st);
    return true;
}

const char* reason_text(int cause) {
    return reason_of(cause);
}

} // namespace folvane
