// An image XObject's dictionary read for the image method: size and samples,
// the colour space reduced to a gray rule, and the filter chain split at its codec.
#include "orient/image_dict.hpp"

#include "orient/objects.hpp"

#include "doc/dict.hpp"
#include "pages/pages.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace folvane {

namespace {

// The largest side an image may declare.
constexpr int64_t k_max_side = 1 << 20;
// How many references a value is followed through.
constexpr int k_max_hops = 4;
// The largest palette lookup stream read.
constexpr int64_t k_max_lookup = 4 * 256 * 2;

// A value with the buffer it was read from; stream is the object when the value
// is a stream's dictionary.
struct located {
    // Not owned: it points into the document or an object's own bytes, and the offsets in v count
    // from it. It is null when nothing was found.
    const uint8_t* buf = nullptr;
    dict_value v;
    const obj* stream = nullptr;
};

// v itself, or what the references it starts from lead to (kind none when broken).
located resolve(const doc& d, const uint8_t* buf, const dict_value& v) {
    // Each hop replaces both the buffer and the value, since the target may lie in another buffer
    // than the reference. The hop limit also ends references that form a circle; a value that is
    // still a reference then fails the callers' tests of kind.
    located at{buf, v, nullptr};
    for (int hop = 0; hop < k_max_hops && at.v.kind == val::reference; hop++) {
        int64_t num = 0, gen = 0;
        const obj* h = value_ref(at.buf, at.v, num, gen) ? find_obj(d, num) : nullptr;
        // Cleared first, so that every early return below gives kind none and not the unresolved
        // reference.
        at = located{};
        if (!h) return at;
        // A stream object ends the search: its value is the dictionary, and the object is kept so
        // that value_bytes can reach the data.
        if (h->has_stream) {
            region r;
            if (!dict_region(d.data, d.len, *h, r)) return at;
            lexer lx(r.buf, r.start, r.limit);
            at.buf = r.buf;
            at.v = read_value(lx);
            at.stream = h;
            return at;
        }
        lexer lx;
        // An object from an object stream has its value at the start of its own body. Others are
        // read from the document, after the "obj" keyword's three letters and up to endobj, or to
        // the document's end when that position is not usable.
        if (h->in_objstm) {
            if (!h->body || h->body_len <= 0) return at;
            lx = lexer(h->body, 0, h->body_len);
        } else {
            const int64_t limit =
                h->endobj_pos > 0 && h->endobj_pos <= d.len ? h->endobj_pos : d.len;
            if (h->obj_kw < 0 || h->obj_kw + 3 >= limit) return at;
            lx = lexer(d.data, h->obj_kw + 3, limit);
        }
        at.buf = lx.buf;
        at.v = read_value(lx);
    }
    return at;
}

// The value of key in the dictionary at, resolved; kind none when absent.
located get(const doc& d, const located& at, std::string_view key) {
    // An absent key, a value that is not a dictionary and a broken reference all look alike to the
    // caller: kind none.
    located out;
    if (at.v.kind != val::dict) return out;
    dict_value v;
    if (!dict_get(at.buf, at.v.first.start, at.v.end, key, v)) return out;
    return resolve(d, at.buf, v);
}

// At most 18 characters are accepted, so the number fits in 64 bits. When the key is absent or not
// an integer, out is left as it was, which lets callers set a default beforehand.
bool get_int(const doc& d, const located& at, std::string_view key, int64_t& out) {
    const located v = get(d, at, key);
    return v.v.kind == val::integer && v.v.first.end - v.v.first.start <= 18 &&
           value_int(v.buf, v.v, out);
}

// Anything but the keywords true and false, an absent key included, gives dflt.
bool get_bool(const doc& d, const located& at, std::string_view key, bool dflt) {
    const located v = get(d, at, key);
    if (v.v.kind != val::keyword) return dflt;
    const std::string_view t(reinterpret_cast<const char*>(v.buf + v.v.first.start),
                             static_cast<size_t>(v.v.first.end - v.v.first.start));
    return t == "true" ? true : t == "false" ? false : dflt;
}

bool name_in(const located& at, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (value_name_is(at.buf, at.v, n)) return true;
    return false;
}

// The i-th element of an array value, resolved (kind none past its end).
located element(const doc& d, const located& arr, int64_t i) {
    // The walk starts from the array's first element on each call, so this suits the short arrays
    // read here. A negative or too large i gives kind none.
    located out;
    if (arr.v.kind != val::array) return out;
    array_cursor c(arr.buf, arr.v);
    dict_value e;
    for (int64_t k = 0; c.next(e); k++)
        if (k == i) return resolve(d, arr.buf, e);
    return out;
}

int64_t array_size(const located& arr) {
    if (arr.v.kind != val::array) return 0;
    array_cursor c(arr.buf, arr.v);
    dict_value e;
    int64_t n = 0;
    while (c.next(e)) n++;
    return n;
}

// A colour space other than Indexed: its kind and component count.
bool base_space(const doc& d, const located& cs, space_kind& kind, int64_t& n) {
    // A space is either a bare name or an array that starts with its family name; both end up in
    // head.
    located head = cs;
    if (cs.v.kind == val::array) head = element(d, cs, 0);
    if (name_in(head, {"DeviceGray", "G", "CalGray"})) {
        kind = space_kind::gray, n = 1;
    } else if (name_in(head, {"DeviceRGB", "RGB", "CalRGB"})) {
        kind = space_kind::rgb, n = 3;
    } else if (name_in(head, {"DeviceCMYK", "CMYK"})) {
        kind = space_kind::cmyk, n = 4;
    } else if (name_in(head, {"Lab"})) {
        kind = space_kind::lab, n = 3;
    } else if (name_in(head, {"Separation"})) {
        kind = space_kind::tint, n = 1;
    } else if (name_in(head, {"DeviceN"})) {
        // DeviceN lists its colorant names in the second element, so their number is the component
        // count.
        kind = space_kind::tint, n = array_size(element(d, cs, 1));
    } else if (name_in(head, {"ICCBased"})) {
        // The profile itself is not read. The N entry of its stream dictionary picks the rule: 1
        // gray, 3 RGB, 4 CMYK, and others are refused.
        const located s = element(d, cs, 1);
        if (!s.stream || !get_int(d, s, "N", n)) return false;
        kind = n == 1 ? space_kind::gray : n == 3 ? space_kind::rgb : space_kind::cmyk;
        if (n != 1 && n != 3 && n != 4) return false;
    } else {
        return false;
    }
    // The upper limit matches the 32-byte component buffer in row_to_gray, so the two must change
    // together.
    return n >= 1 && n <= 32;
}

} // namespace

uint8_t space_gray(space_kind kind, const uint8_t* c, int64_t n) {
    switch (kind) {
    case space_kind::gray:
    case space_kind::lab:
        // For Lab the first component is the lightness, which serves as the gray directly.
        return c[0];
    case space_kind::rgb:
        // The weights add up to 256, so white stays 255 and the shift cannot exceed a byte. Pure
        // red gives 255 * 77 >> 8 = 76.
        return static_cast<uint8_t>((c[0] * 77 + c[1] * 150 + c[2] * 29) >> 8);
    case space_kind::cmyk: {
        // Black ink adds to the weighted colour inks, and the sum can pass 255, hence the clamp.
        // Full cyan alone gives ink 76 and gray 179; full black alone gives gray 0.
        const int ink = (c[0] * 77 + c[1] * 150 + c[2] * 29) / 256 + c[3];
        return static_cast<uint8_t>(255 - std::min(ink, 255));
    }
    case space_kind::tint:
    case space_kind::indexed: {
        // The strongest colorant decides, so inks 10, 200 and 0 give 255 - 200 = 55.
        int ink = 0;
        for (int64_t i = 0; i < n; i++) ink = std::max<int>(ink, c[i]);
        return static_cast<uint8_t>(255 - ink);
    }
    }
    return 0;
}

namespace {

// The bytes of a string value or of a (filtered) stream, at most max of them.
bool value_bytes(const doc& d, const located& v, int64_t max, std::string& out) {
    // The two sources treat max differently: a stream fails unless its decoding ends with ok under
    // that limit, while a string is simply cut at max bytes.
    if (v.stream) {
        const obj& s = *v.stream;
        if (s.stream_start < 0 || s.stream_end < s.stream_start || s.stream_end > d.len)
            return false;
        region r;
        if (!dict_region(d.data, d.len, s, r)) return false;
        const filter_chain c = read_filters(r.buf, r.start, r.limit);
        if (!c.known) return false;
        std::vector<uint8_t> hold;
        const uint8_t* stored = nullptr;
        int64_t stored_len = 0;
        // The filters work on what this call returns, not on the document's bytes directly,
        // because stored data may first need decrypting.
        if (!stored_stream_bytes(d, s, s.stream_end - s.stream_start, hold, stored, stored_len))
            return false;
        decoded_data dd;
        decode_limits lim;
        lim.max = max;
        if (decode_stream(c, stored, stored_len, lim, dd) != decode_status::ok) return false;
        out.assign(reinterpret_cast<const char*>(dd.block.get()), static_cast<size_t>(dd.len));
        return true;
    }
    if (v.v.kind == val::string || v.v.kind == val::hex_string) {
        // The string's own bytes through the lexer's escapes.
        out.clear();
        const uint8_t* b = v.buf;
        // Steps inside the delimiters, a parenthesis or angle bracket at each end.
        int64_t i = v.v.first.start + 1, end = v.v.end - 1;
        if (v.v.kind == val::hex_string) {
            // The first digit of a pair waiting for its second, or -1 when none is.
            int hi = -1;
            for (; i < end && static_cast<int64_t>(out.size()) < max; i++) {
                const int c = b[i];
                const int x = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
                // White space and other characters that are not hex digits are passed over without
                // breaking up a pair.
                if (x < 0) continue;
                if (hi < 0) {
                    hi = x;
                } else {
                    out.push_back(static_cast<char>(hi * 16 + x));
                    hi = -1;
                }
            }
            // An odd last digit counts as if a 0 followed: <4A7> gives the bytes 4A and 70.
            if (hi >= 0) out.push_back(static_cast<char>(hi * 16));
            return true;
        }
        for (; i < end && static_cast<int64_t>(out.size()) < max; i++) {
            uint8_t c = b[i];
            if (c == '\\' && i + 1 < end) {
                c = b[++i];
                // Up to three octal digits make one byte: \053 runs 0, 5, 5 * 8 + 3 = 43, a plus
                // sign. A value above 255 keeps its low eight bits.
                if (c >= '0' && c <= '7') {
                    int x = c - '0';
                    for (int k = 0; k < 2 && i + 1 < end && b[i + 1] >= '0' && b[i + 1] <= '7'; k++)
                        x = x * 8 + (b[++i] - '0');
                    c = static_cast<uint8_t>(x);
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 'r') {
                    c = '\r';
                } else if (c == 't') {
                    c = '\t';
                } else if (c == 'b') {
                    c = '\b';
                } else if (c == 'f') {
                    c = '\f';
                } else if (c == '\r' || c == '\n') {
                    // A backslash at a line's end joins the lines, so nothing is added, and a CR
                    // LF pair counts as one line end.
                    if (c == '\r' && i + 1 < end && b[i + 1] == '\n') i++;
                    continue;
                }
            }
            // Also reached by escapes not listed above, such as \( or \\, where the character
            // after the backslash stands for itself.
            out.push_back(static_cast<char>(c));
        }
        return true;
    }
    return false;
}

bool read_space(const doc& d, const located& cs, image_facts& f) {
    // An Indexed space is an array of its name, base space, highest index and lookup table. Other
    // spaces go straight to base_space.
    located head = cs.v.kind == val::array ? element(d, cs, 0) : cs;
    if (!name_in(head, {"Indexed", "I"})) return base_space(d, cs, f.space, f.components);
    space_kind base = space_kind::gray;
    int64_t n = 1, hival = 0;
    const located hv = element(d, cs, 2);
    // base_space does not accept Indexed, so a palette cannot rest on another palette. More than 4
    // base components are refused because c below holds 4.
    if (!base_space(d, element(d, cs, 1), base, n) || n > 4 || hv.v.kind != val::integer ||
        !value_int(hv.buf, hv.v, hival) || hival < 0 || hival > 255)
        return false;
    std::string table;
    if (!value_bytes(d, element(d, cs, 3), k_max_lookup, table)) return false;
    f.space = space_kind::indexed;
    f.components = 1;
    // hival is the highest index and not a count, so 255 makes 256 entries and 0 makes one.
    f.palette.assign(static_cast<size_t>(hival + 1), 0);
    for (int64_t i = 0; i <= hival; i++) {
        uint8_t c[4] = {0, 0, 0, 0};
        for (int64_t k = 0; k < n; k++) {
            // Entries lie one after another, n bytes each: with an RGB base, entry 2 takes bytes
            // 6, 7 and 8. Bytes missing from a short table count as 0.
            const size_t at = static_cast<size_t>(i * n + k);
            c[k] = at < table.size() ? static_cast<uint8_t>(table[at]) : 0;
        }
        // The palette is stored as gray already, so row_to_gray needs a single lookup per pixel
        // whatever the base space is.
        f.palette[static_cast<size_t>(i)] = space_gray(base, c, n);
    }
    return true;
}

void read_ccitt(const doc& d, const located& p, ccitt_params& c) {
    // Without a parameter dictionary, or for numbers absent from it, c keeps the values it came
    // with.
    if (p.v.kind != val::dict) return;
    get_int(d, p, "K", c.k);
    get_int(d, p, "Columns", c.columns);
    get_int(d, p, "Rows", c.rows);
    c.black_is_1 = get_bool(d, p, "BlackIs1", false);
    c.byte_align = get_bool(d, p, "EncodedByteAlign", false);
    c.end_of_line = get_bool(d, p, "EndOfLine", false);
}

// The text of a value: a resolved dictionary in place of a reference.
void append_text(const located& v, std::string& s) {
    // Copies the source text from the value's own buffer. The space after it keeps neighbouring
    // tokens apart in the rebuilt dictionary.
    s.append(reinterpret_cast<const char*>(v.buf + v.v.first.start),
             static_cast<size_t>(v.v.end - v.v.first.start));
    s.push_back(' ');
}

// The filters: the codec from the last, the others into a chain of the project's
// decoder (read from a dictionary rebuilt of their names and parameters).
bool read_chain(const doc& d, const located& dict, image_facts& f, const char*& why) {
    const located fl = get(d, dict, "Filter");
    const located parms = get(d, dict, "DecodeParms");
    // The two lists run in parallel, one parameter entry per filter, with an empty located where a
    // filter has none.
    std::vector<located> names, params;
    if (fl.v.kind == val::array) {
        for (int64_t i = 0, n = array_size(fl); i < n && i < 8; i++) {
            names.push_back(element(d, fl, i));
            params.push_back(parms.v.kind == val::array ? element(d, parms, i) : located{});
        }
    } else if (fl.v.kind == val::name) {
        names.push_back(fl);
        params.push_back(parms.v.kind == val::dict ? parms : located{});
    }
    if (!names.empty()) {
        const located& last = names.back();
        // A last filter that is no image codec leaves the image raw, and then it stays in the list
        // to be undone with the others.
        image_codec codec = image_codec::raw;
        if (name_in(last, {"DCTDecode", "DCT"})) codec = image_codec::dct;
        if (name_in(last, {"CCITTFaxDecode", "CCF"})) codec = image_codec::ccitt;
        if (name_in(last, {"JPXDecode"})) codec = image_codec::jpx;
        if (name_in(last, {"JBIG2Decode"})) codec = image_codec::jbig2;
        f.codec = codec;
        // Has to come before the pop below, which drops the codec's parameters.
        if (codec == image_codec::ccitt) read_ccitt(d, params.back(), f.ccitt);
        if (codec != image_codec::raw) {
            names.pop_back();
            params.pop_back();
        }
    }
    if (names.empty()) return true;
    // For [/ASCII85Decode /DCTDecode] without parameters the codec is dct and the text becomes <<
    // /Filter [ /ASCII85Decode ] /DecodeParms [ null ] >>. The null entries keep each parameter
    // dictionary at the index of its filter.
    std::string s = "<< /Filter [ ";
    for (const located& n : names) {
        if (n.v.kind != val::name) {
            why = "image filter is not readable";
            return false;
        }
        append_text(n, s);
    }
    s += "] /DecodeParms [ ";
    for (const located& p : params)
        if (p.v.kind == val::dict)
            append_text(p, s);
        else
            s += "null ";
    s += "] >>";
    f.prefix =
        read_filters(reinterpret_cast<const uint8_t*>(s.data()), 0, static_cast<int64_t>(s.size()));
    if (!f.prefix.known) {
        why = "image filter is not supported";
        return false;
    }
    return true;
}

} // namespace

bool read_image_facts(const doc& d, const obj& image, image_facts& f, const char*& why) {
    region r;
    // The offsets are checked against the document here because decode_image later points straight
    // at d.data + data_start.
    if (!image.has_stream || image.stream_start < 0 || image.stream_end < image.stream_start ||
        image.stream_end > d.len || !dict_region(d.data, d.len, image, r)) {
        why = "image has no stream data";
        return false;
    }
    f.data_start = image.stream_start;
    f.data_end = image.stream_end;
    // Only the address is kept, so the object must live as long as f is used.
    f.record = &image;
    lexer lx(r.buf, r.start, r.limit);
    const located dict{r.buf, read_value(lx), nullptr};
    if (dict.v.kind != val::dict) {
        why = "image has no dictionary";
        return false;
    }
    // These bounds carry later arithmetic: decode_image divides by the height, and the row and
    // image sizes stay well within 64 bits.
    if (!get_int(d, dict, "Width", f.width) || !get_int(d, dict, "Height", f.height) ||
        f.width < 1 || f.height < 1 || f.width > k_max_side || f.height > k_max_side) {
        why = "image size is missing or out of range";
        return false;
    }
    // Comes before the sample and colour entries, because their defaults depend on the codec found
    // here.
    if (!read_chain(d, dict, f, why)) return false;
    if (f.codec == image_codec::jpx) {
        why = "JPX image is not decoded";
        return false;
    }
    if (f.codec == image_codec::jbig2) {
        why = "JBIG2 image is not decoded";
        return false;
    }
    f.image_mask = get_bool(d, dict, "ImageMask", false);
    // A mask has one bit per sample, and its ColorSpace is not looked at.
    if (f.image_mask) {
        f.bpc = 1;
    } else {
        // Raw samples cannot be unpacked without a depth, so 0 is set for the check below to
        // refuse. JPEG and fax data may leave the entry out.
        if (!get_int(d, dict, "BitsPerComponent", f.bpc))
            f.bpc = f.codec == image_codec::raw ? 0 : 8;
        const located cs = get(d, dict, "ColorSpace");
        if (cs.v.kind == val::none && f.codec != image_codec::raw) {
            f.space = space_kind::gray; // the JPEG or fax data says
        } else if (!read_space(d, cs, f)) {
            why = "image colour space is not supported";
            return false;
        }
    }
    // Fax data is one bit per pixel whatever the dictionary states.
    if (f.codec == image_codec::ccitt) f.bpc = 1;
    if (f.bpc != 1 && f.bpc != 2 && f.bpc != 4 && f.bpc != 8 && f.bpc != 16) {
        why = "image bits per component is not supported";
        return false;
    }
    const located dec = get(d, dict, "Decode");
    if (dec.v.kind == val::array) {
        double lo = 0, hi = 0;
        // Only the first component's pair is compared, and the outcome holds for all components.
        // [1 0] gives lo 1 and hi 0, so inverted is set; [0 1], or no array at all, does not set
        // it.
        const located a = element(d, dec, 0), b = element(d, dec, 1);
        int64_t x = 0;
        if (value_number(a.buf, a.v, x)) lo = static_cast<double>(x);
        if (value_number(b.buf, b.v, x)) hi = static_cast<double>(x);
        // "[1 0]" and "[1.0 0.0]": the integer parts tell.
        f.inverted = lo > hi;
    }
    return true;
}

} // namespace folvane
