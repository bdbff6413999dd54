// Object streams: decodes each /ObjStm container and appends its objects
// as records whose text lives in blocks the document owns.
#include "crypt/security.hpp"
#include "doc/dict.hpp"
#include "doc/scan.hpp"
#include "load/load.hpp"
#include "load/objstm_index.hpp"
#include "util/parallel.hpp"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace folvane {

namespace {

static_assert(objstm_max_objects - 1 <= max_objstm_index);

// The integer value of a key of the container's dictionary [lo, hi), or -1 when
// it has none (negative values also give -1).
int64_t dict_int(const uint8_t* b, int64_t lo, int64_t hi, const char* name) {
    dict_value v;
    int64_t n;
    return dict_get(b, lo, hi, name, v) && value_int(b, v, n) && n >= 0 ? n : -1;
}

// One container's decoded text and the records it gives, made on any thread and
// joined to the doc in table order afterwards.
struct expansion {
    size_t at = 0;                    // the container's place in the table
    std::unique_ptr<uint8_t[]> block; // decoded text, which the records point into
    std::vector<obj> records;         // its objects, in the container's order
    int64_t retry_cap = 0;            // > 0: decode again from this capacity
};

// Decodes the container's stream data into e.block, from a capacity of cap bytes
// (0: the first one); null when it cannot be decoded. *out_len is the decoded
// length. With once, a lack of room that a larger block would cure stops the
// attempts and sets e.retry_cap instead: the caller then decodes the container on
// its own, so that only one large attempt is in memory at a time.
const uint8_t* decode_container(const doc& d, const obj& o, int64_t hi, int64_t* out_len,
                                expansion& e, int64_t cap, bool once) {
    const int64_t L = o.stream_end - o.stream_start;
    if (L < 0 || L > objstm_max_stored) return nullptr;
    decode_limits lim = objstm_limits;
    lim.first = cap;
    // A filter outside the standard five leaves the bytes as they are stored.
    filter_chain filters = read_filters(d.data, o.dict_start, hi);
    if (!filters.known) filters = filter_chain{};
    // An encrypted file's container is decrypted with its own number's key first.
    const uint8_t* stored = d.data + o.stream_start;
    int64_t stored_len = L;
    std::string plain;
    if (!stream_plaintext(d.crypt.get(), o.num, o.gen, stored, stored_len, plain)) return nullptr;
    decoded_data out;
    int64_t retry = 0;
    const decode_status r =
        decode_stream(filters, stored, stored_len, lim, out, once ? &retry : nullptr);
    if (r != decode_status::ok) {
        if (retry > 0) e.retry_cap = retry;
        return nullptr;
    }
    e.block = std::move(out.block);
    *out_len = out.len;
    return e.block.get();
}

// Appends to out the usable entries of the container o, decoded into e.block (from
// a decoding capacity of cap bytes, 0 for the first; see decode_container for once).
void expand_one(const doc& d, const obj& o, expansion& e, int64_t cap, bool once,
                std::vector<obj>& out) {
    const int64_t hi = o.stream_kw > 0 ? o.stream_kw : d.len;
    // /N and /First come from the dictionary alone, so they are read before
    // the data is decoded.
    const int64_t N = dict_int(d.data, o.dict_start, hi, "N");
    if (N < 1 || N > objstm_max_objects) return;
    const int64_t F = dict_int(d.data, o.dict_start, hi, "First");
    if (F < 0) return;

    int64_t D = 0;
    const uint8_t* data = decode_container(d, o, hi, &D, e, cap, once);
    if (!data || F > D) return;

    std::vector<objstm_entry> entries;
    if (!objstm_entries(data, D, F, N, entries)) return;
    for (const objstm_entry& x : entries) {
        obj r;
        r.num = x.num;
        r.in_objstm = true;
        r.body = data + x.start;
        r.body_len = x.length;
        r.objstm_num = o.num;
        r.objstm_index = x.index;
        out.push_back(r);
    }
}

} // namespace

bool stream_type_is(const doc& d, const obj& o, std::string_view type) {
    if (o.in_objstm || !o.has_stream || o.dict_start < 0 || type.empty()) return false;
    const int64_t hi = o.stream_kw > 0 ? o.stream_kw : d.len;
    // A name reads as type only where those bytes, or an escape, stand: most stream
    // dictionaries are passed over without reading their entries.
    const uint8_t* at = d.data + o.dict_start;
    const auto n = static_cast<size_t>(hi - o.dict_start);
    bool maybe = std::memchr(at, '#', n) != nullptr;
    for (const uint8_t* p = at; !maybe && p;) {
        p = static_cast<const uint8_t*>(std::memchr(p, type[0], n - static_cast<size_t>(p - at)));
        if (!p) break;
        maybe = static_cast<size_t>(at + n - p) >= type.size() &&
                std::memcmp(p, type.data(), type.size()) == 0;
        p++;
    }
    if (!maybe) return false;
    dict_value v;
    return dict_get(d.data, o.dict_start, hi, "Type", v) && value_name_is(d.data, v, type);
}

bool is_objstm(const doc& d, const obj& o) {
    return stream_type_is(d, o, "ObjStm");
}

bool is_container(const doc& d, const obj& o) {
    if (o.in_objstm || !o.has_stream || o.dict_start < 0) return false;
    // A sound chain's compressed entries name their object streams whatever
    // /Type these have.
    return d.witness.is_container(o.num) || is_objstm(d, o);
}

void expand_objstms(doc& d) {
    // The containers are decoded on the threads, each into its own block, then
    // their records are appended in table order, as one walk over the table would.
    const size_t n = d.objs.size();
    const int threads = threads_for(d.len);
    if (threads <= 1) {
        // On one thread the records go straight into the table.
        for (size_t i = 0; i < n; i++) {
            const obj o = d.objs[i]; // the table grows below
            if (!is_container(d, o)) continue;
            expansion e;
            const size_t before = d.objs.size();
            expand_one(d, o, e, 0, false, d.objs);
            if (d.objs.size() > before) d.blocks.push_back(std::move(e.block));
        }
        return;
    }
    const size_t parts = static_cast<size_t>(threads) * 16;
    auto part = [&](size_t k) { return n / parts * k + n % parts * k / parts; };
    std::vector<std::vector<expansion>> done(parts);
    run_parallel(parts, threads, [&](size_t k) {
        for (size_t i = part(k); i < part(k + 1); i++) {
            const obj& o = d.objs[i];
            if (!is_container(d, o)) continue;
            expansion& e = done[k].emplace_back();
            e.at = i;
            expand_one(d, o, e, 0, true, e.records);
        }
    });
    for (auto& list : done) {
        for (expansion& e : list) {
            // Decodings that need a larger block than the first are made here,
            // one at a time.
            if (e.retry_cap > 0) {
                const obj o = d.objs[e.at];
                expand_one(d, o, e, e.retry_cap, false, e.records);
            }
            if (e.records.empty()) continue;
            d.blocks.push_back(std::move(e.block));
            d.objs.insert(d.objs.end(), e.records.begin(), e.records.end());
            std::vector<obj>().swap(e.records);
        }
        std::vector<expansion>().swap(list);
    }
}

} // namespace folvane
