// Page boxes: reading a /MediaBox or /CropBox array as exact decimals,
// resolving one level of indirect objects, and the displayed page size.
#include "pages/boxes.hpp"

#include "doc/dict.hpp"
#include "pages/pages.hpp"

#include <algorithm>
#include <utility>

namespace folvane {

namespace {

constexpr box_wide k_scale = [] {
    box_wide s = 1;
    for (int i = 0; i < box_fraction_digits; i++) s *= 10;
    return s;
}();

// Nineteen integer digits fit in a box_wide scaled by 10^18 with room to
// subtract two of them (below 2 * 10^37, where the type holds 1.7 * 10^38).
constexpr int k_max_int_digits = 19;

// A value together with the buffer it was read from.
struct located {
    const uint8_t* buf = nullptr;
    dict_value v;
};

// The value object num holds (its text after "obj", or its object-stream
// text), or a value of kind none.
located referenced_value(const page_objects& d, int64_t num) {
    located out;
    const object_view h = d.find(num);
    if (!h.present() || h.has_stream || h.value_start < 0) return out;
    lexer lx(h.buf, h.value_start, h.value_limit);
    out.buf = lx.buf;
    out.v = read_value(lx);
    return out;
}

// The exact value of an integer or real token. False for other tokens and for
// more than k_max_int_digits integer digits.
bool parse_num(const uint8_t* buf, const dict_value& v, box_num& out) {
    if (v.kind != val::integer && v.kind != val::real) return false;
    int64_t i = v.first.start;
    const int64_t end = v.first.end;
    bool negative = false;
    if (i < end && (buf[i] == '+' || buf[i] == '-')) negative = buf[i++] == '-';
    box_wide whole = 0;
    int digits = 0;
    for (; i < end && buf[i] >= '0' && buf[i] <= '9'; i++) {
        if (whole == 0 && buf[i] == '0') continue;
        if (++digits > k_max_int_digits) return false;
        whole = whole * 10 + (buf[i] - '0');
    }
    box_wide frac = 0, place = k_scale;
    if (i < end && buf[i] == '.') {
        for (i++; i < end && buf[i] >= '0' && buf[i] <= '9'; i++) {
            if (place == 1) continue;
            place /= 10;
            frac += place * (buf[i] - '0');
        }
    }
    box_wide value = whole * k_scale + frac;
    out.v = negative ? -value : value;
    return true;
}

// The rectangle of the four-number array v (direct), as read_box describes.
bool parse_rect(const uint8_t* buf, const dict_value& v, const page_objects& d, box_cache& refs,
                box_rect& out) {
    if (v.kind != val::array) return false;
    array_cursor it(buf, v);
    box_num n[4];
    int count = 0;
    dict_value e;
    while (it.next(e)) {
        if (count == 4) return false;
        int64_t num = 0, gen = 0;
        if (value_ref(buf, e, num, gen) ? !refs.held_number(d, num, n[count])
                                        : !parse_num(buf, e, n[count]))
            return false;
        count++;
    }
    if (count != 4) return false;
    if (n[0].v == 0 && n[1].v == 0 && n[2].v == 0 && n[3].v == 0) return false;
    if (n[2] < n[0]) std::swap(n[0], n[2]);
    if (n[3] < n[1]) std::swap(n[1], n[3]);
    out = box_rect{n[0], n[1], n[2], n[3]};
    return true;
}

// The box the page has (own true: its own, read already into out), else that of
// the node named by from (0 for none).
bool effective_box(const page_objects& d, bool own, int64_t from, bool crop, box_cache& nodes,
                   box_rect& out) {
    return own || (from > 0 && nodes.node_box(d, from, crop, out));
}

} // namespace

bool read_box(const page_objects& d, const object_view& o, std::string_view key, box_cache& refs,
              box_rect& out) {
    region r;
    if (!view_dict(o, r)) return false;
    dict_value v;
    if (!dict_get(r.buf, r.start, r.limit, key, v)) return false;
    int64_t num = 0, gen = 0;
    if (value_ref(r.buf, v, num, gen)) return refs.held_rect(d, num, out);
    return parse_rect(r.buf, v, d, refs, out);
}

int read_box_keys(const page_objects& d, const object_view& o, box_cache& refs, box_rect* media_out,
                  box_rect* crop_out) {
    region r;
    if (!view_dict(o, r)) return 0;
    // Most nodes hold neither box: a byte search over the region, as the
    // /Rotate lookup makes, passes over them without lexing a long /Kids
    // array (a name with a #xx escape may spell "Box" otherwise, so '#'
    // means look closer).
    const std::string_view text(reinterpret_cast<const char*>(r.buf) + r.start,
                                static_cast<size_t>(r.limit - r.start));
    if (text.find("Box") == text.npos && text.find('#') == text.npos) return 0;
    // The last occurrence of a key counts, as dict_get takes it.
    dict_value media, crop;
    bool have_media = false, have_crop = false;
    dict_cursor cur(r.buf, r.start, r.limit);
    dict_entry e;
    while (cur.next(e)) {
        const dict_value key{val::name, e.key, e.key.end};
        if (value_name_is(r.buf, key, "MediaBox")) {
            media = e.value;
            have_media = true;
        } else if (value_name_is(r.buf, key, "CropBox")) {
            crop = e.value;
            have_crop = true;
        }
    }
    auto readable = [&](const dict_value& v, box_rect* out) {
        box_rect box;
        int64_t num = 0, gen = 0;
        const bool ok = value_ref(r.buf, v, num, gen) ? refs.held_rect(d, num, box)
                                                      : parse_rect(r.buf, v, d, refs, box);
        if (ok && out) *out = box;
        return ok;
    };
    return (have_media && readable(media, media_out) ? box_media : 0) |
           (have_crop && readable(crop, crop_out) ? box_crop : 0);
}

bool box_cache::held_rect(const page_objects& d, int64_t num, box_rect& out) {
    auto it = rects_.find(num);
    if (it == rects_.end()) {
        entry e{false, {}};
        located held = referenced_value(d, num);
        e.ok = held.buf && parse_rect(held.buf, held.v, d, *this, e.box);
        it = rects_.emplace(num, e).first;
    }
    if (it->second.ok) out = it->second.box;
    return it->second.ok;
}

bool box_cache::held_number(const page_objects& d, int64_t num, box_num& out) {
    auto it = numbers_.find(num);
    if (it == numbers_.end()) {
        std::pair<bool, box_num> e{false, {}};
        located held = referenced_value(d, num);
        e.first = held.buf && parse_num(held.buf, held.v, e.second);
        it = numbers_.emplace(num, e).first;
    }
    if (it->second.first) out = it->second.second;
    return it->second.first;
}

bool box_cache::node_box(const page_objects& d, int64_t num, bool crop, box_rect& out) {
    auto& map = crop ? crop_ : media_;
    auto it = map.find(num);
    if (it == map.end()) {
        entry e{false, {}};
        const object_view node = d.find(num);
        e.ok = node.present() && read_box(d, node, crop ? "CropBox" : "MediaBox", *this, e.box);
        it = map.emplace(num, e).first;
    }
    if (it->second.ok) out = it->second.box;
    return it->second.ok;
}

bool displayed_size(const page_objects& d, const page_entry& p, int64_t rotation, box_cache& nodes,
                    box_num& width, box_num& height) {
    const object_view page = d.find(p.num);
    box_rect media, crop;
    // The page's own boxes in one pass over its dictionary.
    const int own = page.present() ? read_box_keys(d, page, nodes, &media, &crop) : 0;
    if (!effective_box(d, own & box_media, p.media_from, false, nodes, media)) return false;
    box_rect shown = media;
    if (effective_box(d, own & box_crop, p.crop_from, true, nodes, crop)) {
        box_rect cut{std::max(crop.x1, media.x1), std::max(crop.y1, media.y1),
                     std::min(crop.x2, media.x2), std::min(crop.y2, media.y2)};
        if (cut.x1 < cut.x2 && cut.y1 < cut.y2) shown = cut;
    }
    width.v = shown.x2.v - shown.x1.v;
    height.v = shown.y2.v - shown.y1.v;
    if (rotation == 90 || rotation == 270) std::swap(width, height);
    return true;
}

int format_box_num(box_num n, char* buf) {
    char digits[box_text_size];
    int len = 0;
    const bool negative = n.v < 0;
    box_wide mag = negative ? -n.v : n.v;
    box_wide whole = mag / k_scale;
    // The fraction is below the scale and fits 64 bits: its digits need no wide
    // division, nor do the whole part's while it fits too (every real page size).
    uint64_t frac = static_cast<uint64_t>(mag - whole * k_scale);
    // Fraction digits, most significant first, trailing zeros dropped.
    char fd[box_fraction_digits];
    int flen = 0;
    if (frac != 0) {
        for (int i = box_fraction_digits - 1; i >= 0; i--) {
            fd[i] = static_cast<char>('0' + static_cast<int>(frac % 10));
            frac /= 10;
        }
        flen = box_fraction_digits;
        while (flen > 0 && fd[flen - 1] == '0') flen--;
    }
    while (whole > static_cast<box_wide>(UINT64_MAX)) {
        digits[len++] = static_cast<char>('0' + static_cast<int>(whole % 10));
        whole /= 10;
    }
    uint64_t small = static_cast<uint64_t>(whole);
    do {
        digits[len++] = static_cast<char>('0' + static_cast<int>(small % 10));
        small /= 10;
    } while (small != 0);
    int out = 0;
    if (negative) buf[out++] = '-';
    while (len > 0) buf[out++] = digits[--len];
    if (flen > 0) {
        buf[out++] = '.';
        for (int i = 0; i < flen; i++) buf[out++] = fd[i];
    }
    buf[out] = '\0';
    return out;
}

} // namespace folvane
