// Content-stream reading for orientation: operators taken from the project's
// lexer, the graphics state followed through q/Q, cm and the forms drawn.
//
// The grammar read, over the decoded bytes of a content stream:
//
//   content      = { operand | operator | inline-image }
//   operand      = number | name | string | hex string | array | dictionary
//   array        = "[" { operand } "]"          the strings of a TJ array count
//   dictionary   = "<<" { token } ">>"          passed over token by token
//   operator     = keyword                      (true, false, null included: harmless)
//   inline-image = "BI" { operand } "ID" space { byte } "EI"
//                                               EI after a space and before a space,
//                                               a delimiter or the end
//
// Operators acted on: q Q cm BT Tm Tf Tz Tj TJ ' " Do. Every other operator drops
// the operands before it. Of the operands the last six numbers, the last name and
// the last string or array are kept, whatever stands before them. Text positioning
// (Td, TD, T*, TL, Ts) moves text without turning it, so it plays no part.
//
// A glyph is one byte of a shown string, two for a composite (Type0) font. Its
// direction is the text-space x axis taken to default user space through the
// text matrix and the CTM, scaled by the font size and horizontal scaling (whose
// signs flip it). Glyphs of vertical writing stand upright in the same frame, so
// that axis serves them too.
#include "orient/content.hpp"

#include "filters/decode.hpp"
#include "util/mem_search.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace folvane {

namespace {

struct matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m then n: a point p goes to (p m) n.
matrix times(const matrix& m, const matrix& n) {
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

// The value of a number token; digits beyond what a double holds change nothing.
double number_value(const uint8_t* b, const token& t) {
    int64_t i = t.start;
    bool negative = false;
    if (i < t.end && (b[i] == '+' || b[i] == '-')) negative = b[i++] == '-';
    double v = 0;
    for (; i < t.end && b[i] >= '0' && b[i] <= '9'; i++)
        if (v < 1e300) v = v * 10 + (b[i] - '0');
    if (i < t.end && b[i] == '.') {
        double place = 0.1;
        for (i++; i < t.end && b[i] >= '0' && b[i] <= '9'; i++, place /= 10)
            if (place > 1e-30) v += place * (b[i] - '0');
    }
    return negative ? -v : v;
}

// The bytes a string token stands for.
int64_t string_bytes(const uint8_t* b, const token& t) {
    if (t.kind == tok::hex_string) {
        int64_t digits = 0;
        for (int64_t i = t.start + 1; i < t.end - 1; i++)
            if (lex_detail::hex_digit(b[i]) >= 0) digits++;
        return (digits + 1) / 2;
    }
    int64_t n = 0;
    const int64_t end = t.end - 1; // the closing parenthesis
    for (int64_t i = t.start + 1; i < end; i++) {
        if (b[i] != '\\') {
            n++;
            continue;
        }
        if (++i >= end) break;
        const uint8_t c = b[i];
        if (c == '\r') { // a line continuation stands for nothing
            if (i + 1 < end && b[i + 1] == '\n') i++;
            continue;
        }
        if (c == '\n') continue;
        if (c >= '0' && c <= '7')
            for (int k = 0; k < 2 && i + 1 < end && b[i + 1] >= '0' && b[i + 1] <= '7'; k++) i++;
        n++;
    }
    return n;
}

// The name token t without its '/', "#xx" escapes decoded.
std::string name_text(const uint8_t* b, const token& t) {
    std::string s;
    for (int64_t i = t.start + 1; i < t.end; i++) {
        uint8_t c = b[i];
        if (c == '#' && i + 2 < t.end) {
            const int hi = lex_detail::hex_digit(b[i + 1]), lo = lex_detail::hex_digit(b[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<uint8_t>(hi * 16 + lo);
                i += 2;
            }
        }
        s.push_back(static_cast<char>(c));
    }
    return s;
}

// The quarter of direction (x, y), 0..3 counterclockwise, or -1 when it lies more
// than 20 degrees from every quarter (or is degenerate).
int quarter_of(double x, double y) {
    constexpr double k_ratio = 2.7474774; // 1 / tan(20 degrees)
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (ax > k_ratio * ay) return x > 0 ? 0 : 2;
    if (ay > k_ratio * ax) return y > 0 ? 1 : 3;
    return -1;
}

// Six numbers of an array value, as a matrix.
bool read_matrix(const value_text& t, matrix& m) {
    lexer lx(t.buf, t.start, t.limit);
    const dict_value v = read_value(lx);
    if (v.kind != val::array) return false;
    array_cursor it(t.buf, v);
    double n[6];
    int count = 0;
    dict_value e;
    while (it.next(e)) {
        if (count == 6 || (e.kind != val::integer && e.kind != val::real)) return false;
        n[count++] = number_value(t.buf, e.first);
    }
    if (count != 6) return false;
    m = {n[0], n[1], n[2], n[3], n[4], n[5]};
    return true;
}

struct graphics {
    matrix ctm;
    double font_size = 1;
    double hscale = 1;
    bool two_byte = false;
};

// One content stream being read: the page's, or a form's.
struct frame {
    std::unique_ptr<uint8_t[]> block; // a form's decoded data
    lexer lx;
    value_text res;
    bool has_res = false;
    size_t base = 0;      // saved states below this belong to the drawer of the form
    int64_t overflow = 0; // q beyond max_saved not yet closed, at entry
};

enum class xobject_kind : uint8_t { other, form, image };

struct xobject_ref {
    xobject_kind kind = xobject_kind::other;
    int64_t num = -1;
};

// The data of stream num, whose dictionary is dict, decoded into out: at most
// stored_max of its stored bytes taken, at most budget decoded. False when its
// filters are not known or it does not decode; one that would pass the budget
// marks the tally cut.
bool decode_content(orient_objects& objs, int64_t num, const value_text& dict, int64_t stored_max,
                    int64_t budget, decoded_data& out, text_tally& t) {
    const filter_chain chain = read_filters(dict.buf, dict.start, dict.limit);
    std::vector<uint8_t> hold;
    const uint8_t* raw = nullptr;
    int64_t raw_len = 0;
    if (!chain.known || !objs.stream_data(num, stored_max, hold, raw, raw_len)) return false;
    decode_limits dl;
    dl.max = budget;
    const decode_status st = decode_stream(chain, raw, raw_len, dl, out);
    if (st == decode_status::too_large) t.cut = true;
    return st == decode_status::ok;
}

class reader {
  public:
    reader(orient_objects& objs, const content_limits& lim, text_tally& t)
        : objs_(objs), lim_(lim), t_(t), budget_(lim.max_decoded) {}

    void run(const uint8_t* data, int64_t len, const value_text* res);

  private:
    orient_objects& objs_;
    const content_limits& lim_;
    text_tally& t_;
    int64_t budget_;
    graphics gs_;
    matrix tm_;
    std::vector<graphics> saved_;
    int64_t overflow_ = 0;
    std::vector<frame> frames_;
    std::unordered_set<int64_t> forms_seen_;
    std::unordered_map<std::string, bool> fonts_;
    std::unordered_map<std::string, xobject_ref> xobjects_;
    // The entries of a resource category (/Font, /XObject) of one resources
    // dictionary, read once: a name is then found in constant time, however
    // many names the content asks for.
    struct category {
        value_text where;
        std::unordered_map<std::string, dict_value> entries;
    };
    std::unordered_map<std::string, category> categories_;

    // Operands.
    double nums_[6] = {};
    int nnum_ = 0;
    token name_{};
    bool has_name_ = false;
    int64_t glyphs_ = -1; // of the last string or array, -1 for none
    int array_depth_ = 0;
    int64_t array_glyphs_ = 0;

    void push_number(double v) {
        if (nnum_ == 6) {
            for (int i = 1; i < 6; i++) nums_[i - 1] = nums_[i];
            nnum_ = 5;
        }
        nums_[nnum_++] = v;
    }
    void clear() {
        nnum_ = 0;
        has_name_ = false;
        glyphs_ = -1;
    }
    bool last_matrix(matrix& m) const {
        if (nnum_ < 6) return false;
        m = {nums_[0], nums_[1], nums_[2], nums_[3], nums_[4], nums_[5]};
        return true;
    }
    int64_t glyphs_in(int64_t bytes) const { return gs_.two_byte ? bytes / 2 : bytes; }
    void show(int64_t glyphs);
    void op(const uint8_t* b, const token& t);
    void skip_inline_image(lexer& lx);
    std::string cache_key(const frame& f, const std::string& name) const;
    bool lookup(const frame& f, std::string_view category, const std::string& name,
                value_text& where, dict_value& v);
    bool font_two_byte(const frame& f, const std::string& name);
    xobject_ref xobject(const frame& f, const std::string& name);
    void draw(const frame& f, const std::string& name);
    void enter_form(const frame& f, int64_t num, const value_text& dict);
    void leave_frame();
};

void reader::show(int64_t glyphs) {
    if (glyphs <= 0) return;
    const double s = gs_.font_size * gs_.hscale;
    const matrix& c = gs_.ctm;
    const double x = s * (tm_.a * c.a + tm_.b * c.c), y = s * (tm_.a * c.b + tm_.b * c.d);
    const int q = quarter_of(x, y);
    if (q < 0)
        t_.skew += glyphs;
    else
        t_.by_turn[q] += glyphs;
}

std::string reader::cache_key(const frame& f, const std::string& name) const {
    const uint8_t* at = f.has_res ? f.res.buf + f.res.start : nullptr;
    std::string key(reinterpret_cast<const char*>(&at), sizeof at);
    key += name;
    return key;
}

bool reader::lookup(const frame& f, std::string_view kind, const std::string& name,
                    value_text& where, dict_value& v) {
    if (!f.has_res) return false;
    const std::string key = cache_key(f, std::string(kind));
    auto it = categories_.find(key);
    if (it == categories_.end()) {
        category c;
        if (dict_lookup(objs_, f.res, kind, c.where)) {
            dict_cursor cur(c.where.buf, c.where.start, c.where.limit);
            dict_entry e;
            while (cur.next(e)) c.entries[name_text(c.where.buf, e.key)] = e.value; // last wins
        }
        it = categories_.emplace(key, std::move(c)).first;
    }
    const auto found = it->second.entries.find(name);
    if (found == it->second.entries.end()) return false;
    where = it->second.where;
    v = found->second;
    return true;
}

bool reader::font_two_byte(const frame& f, const std::string& name) {
    const std::string key = cache_key(f, name);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    bool two = false;
    value_text fonts, font;
    dict_value v, subtype;
    if (lookup(f, "Font", name, fonts, v) && resolve_value(objs_, fonts, v, font) &&
        dict_get(font.buf, font.start, font.limit, "Subtype", subtype))
        two = value_name_is(font.buf, subtype, "Type0");
    fonts_.emplace(key, two);
    return two;
}

xobject_ref reader::xobject(const frame& f, const std::string& name) {
    const std::string key = cache_key(f, name);
    auto it = xobjects_.find(key);
    if (it != xobjects_.end()) return it->second;
    xobject_ref r;
    value_text all, dict;
    dict_value v, subtype;
    int64_t num = 0, gen = 0;
    bool is_stream = false;
    if (lookup(f, "XObject", name, all, v) && value_ref(all.buf, v, num, gen) &&
        objs_.text(num, dict, is_stream) && is_stream &&
        dict_get(dict.buf, dict.start, dict.limit, "Subtype", subtype)) {
        r.num = num;
        r.kind = value_name_is(dict.buf, subtype, "Form")    ? xobject_kind::form
                 : value_name_is(dict.buf, subtype, "Image") ? xobject_kind::image
                                                             : xobject_kind::other;
    }
    xobjects_.emplace(key, r);
    return r;
}

void reader::draw(const frame& f, const std::string& name) {
    const xobject_ref r = xobject(f, name);
    if (r.kind == xobject_kind::image) {
        t_.images++;
        const matrix& m = gs_.ctm;
        const double area = std::fabs(m.a * m.d - m.b * m.c);
        if (std::isfinite(area) && (t_.image_num < 0 || area > t_.image_area)) {
            t_.image_num = r.num;
            t_.image_at = image_placement{m.a, m.b, m.c, m.d, m.e, m.f};
            t_.image_area = area;
        }
        return;
    }
    if (r.kind != xobject_kind::form) return;
    if (forms_seen_.count(r.num)) return; // each form once a page: no cycle, no blowup
    if (static_cast<int>(frames_.size()) > lim_.max_form_depth ||
        static_cast<int>(forms_seen_.size()) >= lim_.max_forms) {
        t_.cut = true;
        return;
    }
    forms_seen_.insert(r.num);
    value_text dict;
    bool is_stream = false;
    if (objs_.text(r.num, dict, is_stream) && is_stream) enter_form(f, r.num, dict);
}

void reader::enter_form(const frame& f, int64_t num, const value_text& dict) {
    decoded_data out;
    if (budget_ <= 0 || !decode_content(objs_, num, dict, lim_.max_decoded, budget_, out, t_))
        return;
    budget_ -= out.len;
    frame next;
    next.lx = lexer(out.block.get(), 0, out.len);
    next.block = std::move(out.block);
    value_text res;
    if (dict_lookup(objs_, dict, "Resources", res)) {
        next.res = res;
        next.has_res = true;
    } else {
        next.res = f.res;
        next.has_res = f.has_res;
    }
    // The form is drawn inside a saved state, with its matrix on the CTM.
    saved_.push_back(gs_);
    next.base = saved_.size();
    next.overflow = overflow_;
    overflow_ = 0;
    value_text mt;
    matrix m;
    if (dict_lookup(objs_, dict, "Matrix", mt) && read_matrix(mt, m)) gs_.ctm = times(m, gs_.ctm);
    frames_.push_back(std::move(next));
}

void reader::leave_frame() {
    // Operands never outlive the stream they were read from.
    clear();
    array_depth_ = 0;
    frame& f = frames_.back();
    if (f.base > 0) {
        gs_ = saved_[f.base - 1];
        saved_.resize(f.base - 1);
        overflow_ = f.overflow;
    }
    frames_.pop_back();
}

void reader::skip_inline_image(lexer& lx) {
    // The data starts after one space byte and ends at an "EI" between spaces.
    const uint8_t* b = lx.buf;
    for (int64_t p = lx.pos + 1; p + 2 <= lx.limit; p++) {
        const void* hit = find_bytes(b + p, static_cast<size_t>(lx.limit - p), "EI", 2);
        if (!hit) break;
        p = static_cast<const uint8_t*>(hit) - b;
        if (lex_space(b[p - 1]) && (p + 2 == lx.limit || !lex_regular(b[p + 2]))) {
            lx.pos = p + 2;
            return;
        }
    }
    lx.pos = lx.limit;
}

void reader::op(const uint8_t* b, const token& t) {
    const std::string_view k(reinterpret_cast<const char*>(b + t.start),
                             static_cast<size_t>(t.end - t.start));
    frame& f = frames_.back();
    matrix m;
    if (k == "Tj" || k == "'" || k == "\"" || k == "TJ") {
        if (glyphs_ > 0) show(glyphs_);
    } else if (k == "Tf") {
        if (nnum_ > 0) gs_.font_size = nums_[nnum_ - 1];
        gs_.two_byte = has_name_ && font_two_byte(f, name_text(b, name_));
    } else if (k == "Tm") {
        if (last_matrix(m)) tm_ = m;
    } else if (k == "cm") {
        if (last_matrix(m)) gs_.ctm = times(m, gs_.ctm);
    } else if (k == "q") {
        if (static_cast<int>(saved_.size()) < lim_.max_saved)
            saved_.push_back(gs_);
        else
            overflow_++;
    } else if (k == "Q") {
        if (overflow_ > 0) {
            overflow_--;
        } else if (saved_.size() > f.base) {
            gs_ = saved_.back();
            saved_.pop_back();
        }
    } else if (k == "BT") {
        tm_ = matrix{};
    } else if (k == "Tz") {
        if (nnum_ > 0) gs_.hscale = nums_[nnum_ - 1] / 100;
    } else if (k == "Do") {
        if (has_name_) draw(f, name_text(b, name_));
    } else if (k == "ID") {
        skip_inline_image(f.lx);
    }
    clear();
}

void reader::run(const uint8_t* data, int64_t len, const value_text* res) {
    frame page;
    page.lx = lexer(data, 0, len);
    if (res) {
        page.res = *res;
        page.has_res = true;
    }
    frames_.push_back(std::move(page));
    while (!frames_.empty()) {
        lexer& lx = frames_.back().lx;
        const uint8_t* b = lx.buf;
        const token t = lx.next_code();
        switch (t.kind) {
        case tok::end:
        case tok::unterminated:
            leave_frame();
            break;
        case tok::integer:
        case tok::real:
            if (array_depth_ == 0) push_number(number_value(b, t));
            break;
        case tok::name:
            name_ = t;
            has_name_ = true;
            break;
        case tok::string:
        case tok::hex_string:
            if (array_depth_ > 0)
                array_glyphs_ += glyphs_in(string_bytes(b, t));
            else
                glyphs_ = glyphs_in(string_bytes(b, t));
            break;
        case tok::array_open:
            if (array_depth_++ == 0) array_glyphs_ = 0;
            break;
        case tok::array_close:
            if (array_depth_ > 0 && --array_depth_ == 0) glyphs_ = array_glyphs_;
            break;
        case tok::keyword:
            array_depth_ = 0; // an operator ends any array left open
            op(b, t);
            break;
        default: // dictionaries, strays, comments
            break;
        }
    }
}

// The decoded data of content stream num appended to parts, within the budget.
void add_stream(orient_objects& objs, int64_t num, int64_t& budget,
                std::vector<decoded_data>& parts, text_tally& t) {
    value_text dict;
    bool is_stream = false;
    if (budget <= 0 || !objs.text(num, dict, is_stream) || !is_stream) return;
    decoded_data d;
    if (!decode_content(objs, num, dict, budget, budget, d, t)) return;
    budget -= d.len;
    parts.push_back(std::move(d));
}

} // namespace

void read_content(orient_objects& objs, const uint8_t* data, int64_t len, const value_text* res,
                  const content_limits& lim, text_tally& t) {
    reader r(objs, lim, t);
    r.run(data, len, res);
}

void read_page(orient_objects& objs, const value_text& page, const content_limits& lim,
               text_tally& t) {
    int64_t budget = lim.max_decoded;
    std::vector<decoded_data> parts;
    dict_value v;
    if (dict_get(page.buf, page.start, page.limit, "Contents", v)) {
        int64_t num = 0, gen = 0;
        value_text list;
        if (value_ref(page.buf, v, num, gen)) {
            bool is_stream = false;
            if (objs.text(num, list, is_stream) && !is_stream) {
                // A reference to an array of streams.
                lexer lx(list.buf, list.start, list.limit);
                v = read_value(lx);
            } else {
                add_stream(objs, num, budget, parts, t);
                list = page;
            }
        } else {
            list = page;
        }
        if (v.kind == val::array) {
            array_cursor it(list.buf, v);
            dict_value e;
            while (it.next(e))
                if (value_ref(list.buf, e, num, gen)) add_stream(objs, num, budget, parts, t);
        }
    }
    // The resources: the page's own, else the nearest ancestor's.
    constexpr int k_max_ancestors = 64;
    value_text node = page, res;
    bool found = false;
    for (int i = 0; i <= k_max_ancestors; i++) {
        if (dict_lookup(objs, node, "Resources", res)) {
            found = true;
            break;
        }
        dict_value parent;
        int64_t num = 0, gen = 0;
        bool is_stream = false;
        if (!dict_get(node.buf, node.start, node.limit, "Parent", parent) ||
            !value_ref(node.buf, parent, num, gen) || !objs.text(num, node, is_stream) || is_stream)
            break;
    }
    // One stream is read where it was decoded; several are read as one, a space
    // between them.
    std::vector<uint8_t> joined;
    const uint8_t* data = nullptr;
    int64_t len = 0;
    if (parts.size() == 1) {
        data = parts[0].block.get();
        len = parts[0].len;
    } else if (parts.size() > 1) {
        for (decoded_data& p : parts) {
            joined.insert(joined.end(), p.block.get(), p.block.get() + p.len);
            joined.push_back('\n');
            p = decoded_data{};
        }
        data = joined.data();
        len = static_cast<int64_t>(joined.size());
    }
    content_limits rest = lim;
    rest.max_decoded = budget;
    read_content(objs, data, len, found ? &res : nullptr, rest, t);
}

} // namespace folvane
