// Object access for the orientation reader: texts and stream data from the
// loaded document's table, or read through the lazy locator.
#include "orient/objects.hpp"

#include "crypt/security.hpp"

#include "load/locate.hpp"
#include "load/source.hpp"
#include "pages/pages.hpp"

#include <algorithm>
#include <string>

namespace folvane {

// Finds the text and the stream bytes of an object by its number, in a loaded document or through
// a locator. dict_lookup finds a key and hands its value to resolve_value, which calls text on the
// given source when the value is a reference. Offsets in a value_text count from its own buf,
// which may be the whole file or one object's body, so they mean nothing with another buffer. Both
// sources check for encryption before they hand out stream bytes.
bool doc_objects::text(int64_t num, value_text& out, bool& is_stream) {
    const obj* o = find_obj(d_, num);
    if (!o) return false;
    is_stream = o->has_stream;
    if (o->has_stream) {
        region r;
        if (!dict_region(d_.data, d_.len, *o, r)) return false;
        out = value_text{r.buf, r.start, r.limit};
        return true;
    }
    if (o->in_objstm) {
        if (!o->body || o->body_len <= 0) return false;
        out = value_text{o->body, 0, o->body_len};
        return true;
    }
    if (o->obj_kw < 0 || !d_.data) return false;
    // Without a usable endobj position the text runs to the end of the file, so the limit may lie
    // well past the value.
    const int64_t limit = o->endobj_pos > 0 && o->endobj_pos <= d_.len ? o->endobj_pos : d_.len;
    // Skips the three letters of the obj keyword.
    const int64_t start = o->obj_kw + 3;
    if (start >= limit) return false;
    out = value_text{d_.data, start, limit};
    return true;
}

namespace {

// An encrypted file's stream data, decrypted whole with its object's key into hold;
// false when it is larger than max (a part does not decrypt) or does not decrypt,
// and when no password gave the key.
bool decrypted(const security& crypt, int64_t num, int64_t gen, const uint8_t* stored, int64_t n,
               int64_t max, std::vector<uint8_t>& hold, const uint8_t*& data, int64_t& len) {
    std::string plain;
    if (n > max || !stream_plaintext(&crypt, num, gen, stored, n, plain)) return false;
    hold.assign(stored, stored + n);
    data = hold.data();
    len = n;
    return true;
}

// A null crypt means there is nothing to decrypt, and a file may be encrypted yet keep its streams
// plain.
bool needs_decrypting(const security* crypt) {
    return crypt && !crypt->streams_plain();
}

} // namespace

bool stored_stream_bytes(const doc& d, const obj& o, int64_t max, std::vector<uint8_t>& hold,
                         const uint8_t*& data, int64_t& len) {
    if (!o.has_stream || o.in_objstm || !d.data) return false;
    const int64_t start = o.stream_start, end = std::min<int64_t>(o.stream_end, d.len);
    if (start < 0 || end < start) return false;
    // The full length is passed, not one cut to max, so that a longer stream is refused. With max
    // 4096, 5000 stored bytes fail here, while an unencrypted stream yields its first 4096.
    if (needs_decrypting(d.crypt.get()))
        return decrypted(*d.crypt.get(), o.num, o.gen, d.data + start, end - start, max, hold, data,
                         len);
    // Points into the document's own bytes and leaves hold untouched, so data is valid only while
    // they are.
    data = d.data + start;
    len = std::min(end - start, max);
    return true;
}

bool doc_objects::stream_data(int64_t num, int64_t max, std::vector<uint8_t>& hold,
                              const uint8_t*& data, int64_t& len) {
    const obj* o = find_obj(d_, num);
    return o && stored_stream_bytes(d_, *o, max, hold, data, len);
}

bool located_objects::text(int64_t num, value_text& out, bool& is_stream) {
    const located* o = loc_.get(num);
    if (!o || !o->text) return false;
    is_stream = o->has_stream;
    out = value_text{o->text, 0, o->text_len};
    return true;
}

bool located_objects::stream_data(int64_t num, int64_t max, std::vector<uint8_t>& hold,
                                  const uint8_t*& data, int64_t& len) {
    const located* o = loc_.get(num);
    if (!o || !o->has_stream || o->data_start < 0 || o->data_end < o->data_start) return false;
    const int64_t want = std::min(o->data_end - o->data_start, max);
    const std::span<const uint8_t> s = src_.read(o->data_start, want);
    // A short read fails the call instead of returning fewer bytes.
    if (static_cast<int64_t>(s.size()) != want) return false;
    // The span holds only want bytes, but the full length goes along with want as the maximum: a
    // stream that was cut short is longer than want and is refused before the span could be read
    // past its end.
    if (needs_decrypting(loc_.crypt()))
        return decrypted(*loc_.crypt(), o->num, o->gen, s.data(), o->data_end - o->data_start, want,
                         hold, data, len);
    hold.assign(s.begin(), s.end());
    // data points into hold, so the caller must not change hold while using it.
    data = hold.data();
    len = want;
    return true;
}

bool resolve_value(orient_objects& objs, const value_text& t, const dict_value& v,
                   value_text& out) {
    int64_t num = 0, gen = 0;
    if (value_ref(t.buf, v, num, gen)) {
        bool is_stream = false;
        // A reference to a stream fails even though its dictionary was read, and out may already
        // be set then. If the object's text is itself a reference, it is returned as it stands.
        return objs.text(num, out, is_stream) && !is_stream;
    }
    if (v.kind == val::none || v.kind == val::bad) return false;
    out = value_text{t.buf, v.first.start, v.end};
    return true;
}

bool dict_lookup(orient_objects& objs, const value_text& t, std::string_view key, value_text& out) {
    dict_value v;
    return dict_get(t.buf, t.start, t.limit, key, v) && resolve_value(objs, t, v, out);
}

} // namespace folvane
