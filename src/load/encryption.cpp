// Opening the security handler: the /Encrypt value of the newest trailer (a
// dictionary there, or the plain object it names) and the first /ID string.
#include "load/encryption.hpp"

#include "crypt/string_value.hpp"
#include "doc/dict.hpp"
#include "error.hpp"
#include "load/source.hpp"

#include <vector>

namespace folvane {

namespace {

// The first string of the /ID array b[0, n), or empty.
std::string first_id(const uint8_t* b, int64_t n) {
    std::string out;
    if (!b || n <= 0) return out;
    lexer lx(b, 0, n);
    const dict_value v = read_value(lx);
    if (v.kind != val::array) return out;
    array_cursor items(b, v);
    dict_value e;
    if (items.next(e) && (e.kind == val::string || e.kind == val::hex_string))
        string_bytes_of(b, e.first, out);
    return out;
}

bool not_found() {
    set_error(error_kind::encrypted, "encrypted PDF: its /Encrypt dictionary cannot be read");
    return false;
}

// The bytes [v.start, v.end) of src, copied.
std::vector<uint8_t> value_bytes(byte_source& src, const trailer_value& v) {
    std::vector<uint8_t> out;
    if (!v.found || v.start < 0 || v.end <= v.start || v.end - v.start > (int64_t{1} << 24))
        return out;
    std::span<const uint8_t> s = src.read(v.start, v.end - v.start);
    out.assign(s.begin(), s.end());
    return out;
}

} // namespace

bool open_security(const uint8_t* b, int64_t n, const uint8_t* id, int64_t id_len,
                   const std::string* password, std::shared_ptr<const security>& out,
                   bool unkeyed) {
    std::unique_ptr<security> s;
    std::string why;
    const security::status st = security::open(b, 0, n, first_id(id, id_len), password, s, why);
    if (st == security::status::ok || (st == security::status::password_needed && unkeyed && s)) {
        out = std::move(s);
        return true;
    }
    switch (st) {
    case security::status::ok:
        return true;
    case security::status::password_needed:
    case security::status::wrong_password:
        set_error(error_kind::password, "encrypted PDF: %s", why.c_str());
        return false;
    case security::status::unsupported:
        break;
    }
    set_error(error_kind::encrypted, "encrypted PDF: %s", why.c_str());
    return false;
}

namespace {

// open_security into d.crypt.
bool open_into(doc& d, const uint8_t* b, int64_t n, const std::vector<uint8_t>& id,
               const std::string* password) {
    std::shared_ptr<const security> s;
    if (!open_security(b, n, id.data(), static_cast<int64_t>(id.size()), password, s)) return false;
    d.crypt = std::move(s);
    return true;
}

} // namespace

bool open_doc_security(doc& d, const std::string* password) {
    memory_source src(d.data, d.len);
    xref_options opt;
    opt.check_offsets = false;
    const xref_result x = read_xref(src, opt);
    const trailer_value& enc = x.trailer.encrypt;
    const std::vector<uint8_t> id = value_bytes(src, x.trailer.id);
    // An /Encrypt that only an older trailer, or a trailer off a damaged chain, names
    // does not apply (qpdf and poppler read such files as plain): the document is read
    // without a handler, and the writer refuses to turn it.
    if (!enc.found) return true;
    if (enc.kind == val::dict) {
        const std::vector<uint8_t> b = value_bytes(src, enc);
        return open_into(d, b.data(), static_cast<int64_t>(b.size()), id, password);
    }
    if (enc.kind != val::reference) return not_found();
    // The object it names, as the scan found it last: a plain object.
    const obj* found = nullptr;
    for (const obj& o : d.objs)
        if (o.num == enc.num && !o.in_objstm && o.obj_kw >= 0) found = &o;
    if (!found) return not_found();
    const int64_t lo = found->dict_start >= 0 ? found->dict_start : found->obj_kw + 3;
    const int64_t hi = found->stream_kw > lo    ? found->stream_kw
                       : found->endobj_pos > lo ? found->endobj_pos
                                                : d.len;
    return open_into(d, d.data + lo, hi - lo, id, password);
}

bool open_lazy_security(byte_source& src, const xref_result& x, object_locator& loc,
                        const std::string* password, std::shared_ptr<const security>& out) {
    const trailer_value& enc = x.trailer.encrypt;
    const std::vector<uint8_t> id = value_bytes(src, x.trailer.id);
    if (enc.kind == val::dict) {
        const std::vector<uint8_t> b = value_bytes(src, enc);
        return open_security(b.data(), static_cast<int64_t>(b.size()), id.data(),
                             static_cast<int64_t>(id.size()), password, out, !password);
    }
    if (enc.kind != val::reference) return not_found();
    const located* o = loc.get(enc.num);
    if (!o || o->compressed) return not_found();
    return open_security(o->text, o->text_len, id.data(), static_cast<int64_t>(id.size()), password,
                         out, !password);
}

} // namespace folvane
