// Tests of the cross-reference reader: every form of section, the tolerances and the
// damage it judges, hostile chains, the byte sources, predictors and the corpus.
#include "filters/predictor.hpp"
#include "load/source.hpp"
#include "load/xref.hpp"
#include "support/encode.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace folvane;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// k_asan tells whether the build runs under AddressSanitizer, and is read where a test limits its
// time: the limit is 60 seconds then and 5 otherwise. One compiler family defines a macro for the
// sanitizer, the other answers through __has_feature, so both are asked.
constexpr bool k_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The inner #if is nested and not joined with && to the test above it, because a preprocessor
// without __has_feature would fail to parse the call even when the first half is false.
constexpr bool k_asan = true;
#else
constexpr bool k_asan = false;
#endif
#else
constexpr bool k_asan = false;
#endif

// ---------------------------------------------------------------------------
// Building files

std::string zlib(const std::string& raw) {
    // compressBound gives the worst-case size, so compress2 has room for any input. n goes in as
    // the capacity and comes back as the length written, which the resize below cuts to. The
    // output starts with the zlib header byte 0x78, the letter x, and a damage case further down
    // relies on that.
    uLongf n = compressBound(raw.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
              raw.size(), 9);
    out.resize(n);
    return out;
}

// An entry as a test states it: kind letter n (in use), c (compressed) or f (free).
struct want_entry {
    int64_t num;
    char kind;
    // What x and y hold depends on the kind: for n the offset and the generation, for c the number
    // of the object stream and the index in it, for f the next free number and the generation. So
    // {3, 'c', 5, 0} is object 3 at index 0 of object stream 5.
    int64_t x;
    int64_t y;
    // Comparing all four fields lets a test hold two whole vectors of entries against each other
    // with one EXPECT_EQ.
    bool operator==(const want_entry&) const = default;
};

// Used by the test framework when a comparison fails and by describe below; {3, 'c', 5, 0} prints
// as 3c5/0.
std::ostream& operator<<(std::ostream& os, const want_entry& e) {
    return os << e.num << e.kind << e.x << "/" << e.y;
}

// Turns a result into the form the tests write by hand. The order of the entries is kept, so a
// comparison with an expected list checks the reader's ordering as well as its values.
std::vector<want_entry> entries_of(const xref_result& r) {
    std::vector<want_entry> out;
    for (const xref_entry& e : r.entries) {
        const char k = e.kind == xref_kind::in_use ? 'n' : e.kind == xref_kind::free ? 'f' : 'c';
        out.push_back({e.num, k, e.x, static_cast<int64_t>(e.y)});
    }
    return out;
}

// A file grown object by object; offsets are remembered by number.
struct builder {
    // The header line is nine bytes long, so the first object added stands at offset 9. Several
    // damage cases write 9 or 10 as a literal offset and depend on this.
    std::string s = "%PDF-1.5\n";
    std::map<int64_t, int64_t> at;

    int64_t pos() const { return static_cast<int64_t>(s.size()); }
    // The offset is taken before the text is appended. Writing a number a second time replaces its
    // remembered offset, so a test that still needs the older one must save it, or build its
    // entries, before the second call.
    int64_t obj(int64_t num, const std::string& body, int64_t gen = 0) {
        at[num] = pos();
        s += std::to_string(num) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
        return at[num];
    }
    // The three objects of a one-page document: catalog 1, pages 2, page 3.
    void basic() {
        // With the nine-byte header line, objects 1, 2 and 3 stand at offsets 9, 58 and 115 and
        // the text ends at 184. Offsets this small fit the two-byte fields that some stream cases
        // use.
        obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    }
    // The section offset is written as given, without a check, so damage tests can pass a wrong
    // one. The result is a copy: the builder stays as it was and can grow further.
    std::string finish(int64_t section) {
        return s + "startxref\n" + std::to_string(section) + "\n%%EOF\n";
    }
};

using line_format = std::function<std::string(int64_t off, int64_t gen, char type)>;

// Gives the classic 20-byte entry: ten digits, a space, five digits, a space, the type letter and
// a two-byte line end. Offset 58 in use becomes "0000000058 00000 n" and CR LF.
std::string std_line(int64_t off, int64_t gen, char type) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010lld %05lld %c\r\n", static_cast<long long>(off),
                  static_cast<long long>(gen), type);
    return buf;
}

// A classic section for entries (kind 'n' or 'f'), one subsection per run of
// consecutive numbers, and its trailer; returns the "xref" offset.
int64_t add_table(builder& b, std::vector<want_entry> es, const std::string& trailer,
                  const line_format& fmt = std_line) {
    // The runs below are found by comparing neighbours, so the entries must be in ascending order
    // first. es is a copy, and the caller's list keeps its order.
    std::sort(es.begin(), es.end(),
              [](const want_entry& a, const want_entry& c) { return a.num < c.num; });
    // Taken before the keyword is appended, since this is the offset that startxref or a later
    // /Prev must name.
    const int64_t x = b.pos();
    b.s += "xref\n";
    // j moves to one past the last number of the run that starts at i. Numbers 0, 1, 2, 3, 7, 8
    // give the subsections "0 4" and "7 2". An empty list writes no subsection at all, just the
    // keyword and the trailer, which the chain tests use for short links.
    for (size_t i = 0; i < es.size();) {
        size_t j = i + 1;
        while (j < es.size() && es[j].num == es[j - 1].num + 1) j++;
        b.s += std::to_string(es[i].num) + " " + std::to_string(j - i) + "\n";
        for (size_t k = i; k < j; k++) b.s += fmt(es[k].x, es[k].y, es[k].kind);
        i = j;
    }
    b.s += "trailer\n<< " + trailer + " >>\n";
    return x;
}

// In-use entries for the numbers given, at the offsets the builder recorded, and the
// free head of the list.
std::vector<want_entry> in_use(const builder& b, std::vector<int64_t> nums, bool with_zero = true) {
    std::vector<want_entry> es;
    // Object 0 heads the list of free objects, and 65535 is its customary generation. Callers pass
    // false when no section of their file lists object 0, so that the expected entries leave it
    // out too.
    if (with_zero) es.push_back({0, 'f', 0, 65535});
    // at() throws for a number the builder has not written, so a mistyped number stops the test
    // and does not turn into offset 0. Since it gives the latest offset recorded, the call belongs
    // before any update that writes the same object again.
    for (int64_t n : nums) es.push_back({n, 'n', b.at.at(n), 0});
    return es;
}

// PNG-encodes rows of width cols with the given row types (cycled).
std::string png_encode(const std::string& raw, int64_t cols, const std::vector<int>& types) {
    std::string out;
    // PNG takes the row above the first one as zeros, so the first row needs no special case in
    // the loop.
    std::string prev(static_cast<size_t>(cols), '\0');
    for (size_t r = 0; r * cols < raw.size(); r++) {
        std::string row = raw.substr(r * cols, static_cast<size_t>(cols));
        // A last row cut short by the end of raw is filled up with zeros, so each encoded row is
        // one type byte and cols data bytes long.
        row.resize(static_cast<size_t>(cols), '\0');
        const int t = types[r % types.size()];
        out += static_cast<char>(t);
        for (int64_t i = 0; i < cols; i++) {
            const int x = static_cast<uint8_t>(row[i]);
            // The neighbours come from the raw row and not from the encoded one, because the
            // decoder has already restored them when it reaches this byte. The left neighbour is
            // one byte back, which is right for pixels of one byte only.
            const int a = i > 0 ? static_cast<uint8_t>(row[i - 1]) : 0;
            const int up = static_cast<uint8_t>(prev[i]);
            const int c = i > 0 ? static_cast<uint8_t>(prev[i - 1]) : 0;
            // Type 0 keeps this zero, and so does a type that PNG does not have. Passing 5
            // therefore writes the bytes as they are under a row type no decoder should know,
            // which is how the bad-row case is made.
            int pred = 0;
            if (t == 1) pred = a;
            if (t == 2) pred = up;
            if (t == 3) pred = (a + up) / 2;
            if (t == 4) {
                // The Paeth predictor estimates a + up - c and takes the neighbour nearest to it,
                // with ties going to a, then up, then c. For a = 10, up = 20, c = 15 the estimate
                // is 15, the distances are 5, 5 and 0, and c is used.
                const int p = a + up - c, pa = std::abs(p - a), pb = std::abs(p - up),
                          pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? up : c;
            }
            // The difference is kept modulo 256. For x = 3 and pred = 5 it is 254, and the
            // decoder's 254 + 5 = 259 wraps back to 3.
            out += static_cast<char>((x - pred) & 0xFF);
        }
        prev = row;
    }
    return out;
}

// A row of a cross-reference stream: type, field 2, field 3. A type-1 row whose
// field 2 is -1 locates the stream itself.
struct srow {
    int64_t num;
    // Type 0 is a free object, type 1 one in use at offset f2 with generation f3, and type 2 one
    // in object stream f2 at index f3. Another number can be given to see what the reader does
    // with a type it does not know.
    int64_t type;
    int64_t f2;
    int64_t f3;
};

struct stream_style {
    // The defaults describe an ordinary Flate stream with an /Index, so a test names just the
    // members in which it differs. The widths are the bytes of the type, field 2 and field 3; a
    // width of 0 leaves that field out of each row.
    std::vector<int> w = {1, 4, 2};
    // This is the text written into the dictionary and has no effect on the data. What is done to
    // the data is set by flate and wrap, so a damage case can name a filter that does not fit the
    // bytes.
    std::string filter = "/Filter /FlateDecode";
    bool flate = true;
    int predictor = 0; // 0: none; 12: PNG (row types below); 2: TIFF
    std::vector<int> png_types = {2};
    bool index = true;       // write /Index runs; else /Size covers 0..n-1
    std::string length = ""; // /Length as written; "" for the right one
    // Applied to the (deflated, when flate) data last, for filters named before Flate.
    std::string (*wrap)(const std::string&) = nullptr;
};

// A cross-reference stream object num for rows, with extra dictionary entries;
// returns its offset.
int64_t add_xref_stream(builder& b, int64_t num, std::vector<srow> rows, const std::string& extra,
                        const stream_style& st = {}) {
    // As in add_table, the runs written to /Index need ascending numbers, and the rows must follow
    // in that same order because a row does not carry its own number.
    std::sort(rows.begin(), rows.end(), [](const srow& a, const srow& c) { return a.num < c.num; });
    // The stream's own offset must be known before its rows are encoded, since a row with f2 = -1
    // stands for the stream itself. Nothing may be appended to b between here and the object's
    // header.
    const int64_t self = b.pos();
    std::string raw, index;
    for (size_t i = 0; i < rows.size();) {
        size_t j = i + 1;
        while (j < rows.size() && rows[j].num == rows[j - 1].num + 1) j++;
        // Each run ends in a space, so numbers 1 to 4 come out as "/Index [1 4 ]". The damage
        // cases search for exactly that text, space included.
        index += std::to_string(rows[i].num) + " " + std::to_string(j - i) + " ";
        i = j;
    }
    for (const srow& r : rows) {
        // The fields are written high byte first, each in its own width: offset 58 in two bytes is
        // 0 and 58. A value wider than its field keeps its low bytes.
        const int64_t f[3] = {r.type, r.type == 1 && r.f2 < 0 ? self : r.f2, r.f3};
        // A byte position of 8 or more lies beyond a 64-bit value and is written as 0, because
        // shifting by 64 bits or more is undefined. That matters for the case with a 9-byte field.
        for (int k = 0; k < 3; k++)
            for (int i = st.w[k] - 1; i >= 0; i--)
                raw += static_cast<char>(i >= 8 ? 0 : (f[k] >> (8 * i)) & 0xFF);
    }
    const int64_t cols = st.w[0] + st.w[1] + st.w[2];
    std::string parms;
    // The dictionary says 12 whatever the row types are, because in a PNG predictor each row's own
    // type byte decides how it is decoded. /Columns must be the full row width without that type
    // byte.
    if (st.predictor == 12) {
        raw = png_encode(raw, cols, st.png_types);
        parms = " /DecodeParms << /Predictor 12 /Columns " + std::to_string(cols) + " >>";
    } else if (st.predictor == 2) {
        // TIFF prediction replaces each byte by its difference from the byte to its left and
        // leaves the first byte of each row alone. The row 1, 0, 9, 0 becomes 1, 255, 9, 247. The
        // differences are read from raw, which is not changed until the whole copy is done.
        std::string enc = raw;
        for (size_t r = 0; r < raw.size(); r += static_cast<size_t>(cols))
            for (int64_t i = cols - 1; i >= 1; i--)
                enc[r + i] = static_cast<char>(raw[r + i] - raw[r + i - 1]);
        raw = enc;
        parms = " /DecodeParms << /Predictor 2 /Columns " + std::to_string(cols) + " >>";
    }
    // The data is built from the inside out: rows, predictor, Flate, then wrap. A /Filter array
    // lists the decoding order, which is the reverse, so the filter that wrap applies has to be
    // named first.
    std::string data = st.flate ? zlib(raw) : raw;
    if (st.wrap) data = st.wrap(data);
    std::string dict = "<< /Type /XRef /W [" + std::to_string(st.w[0]) + " " +
                       std::to_string(st.w[1]) + " " + std::to_string(st.w[2]) + "]";
    if (st.index) dict += " /Index [" + index + "]";
    // With neither Flate nor a wrapper the data is plain, and the filter text is left out even
    // though st.filter still holds its default.
    if (st.flate || st.wrap) dict += " " + st.filter;
    // A filter string that brings its own /DecodeParms (an array for a chain) keeps them.
    if (st.filter.find("/DecodeParms") != std::string::npos) parms.clear();
    dict += parms + " /Length " + (st.length.empty() ? std::to_string(data.size()) : st.length) +
            " " + extra + " >>";
    // Recorded like any other object, so that in_use and a later table can list the stream by its
    // number.
    b.at[num] = self;
    b.s += std::to_string(num) + " 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\n";
    return self;
}

// Rows for the objects the builder recorded, in use at their offsets.
std::vector<srow> rows_for(const builder& b, std::vector<int64_t> nums) {
    std::vector<srow> rows;
    // The generation is written as 0, so this suits objects built with the default generation. A
    // number that was not built throws here.
    for (int64_t n : nums) rows.push_back({n, 1, b.at.at(n), 0});
    return rows;
}

// ---------------------------------------------------------------------------
// Reading through both sources

std::string describe(const trailer_value& v) {
    // A value that was not found is shown as a dash and its other fields are ignored, so two
    // readings do not differ over fields that mean nothing.
    if (!v.found) return "-";
    return std::to_string(static_cast<int>(v.kind)) + "@" + std::to_string(v.start) + ".." +
           std::to_string(v.end) + ":" + std::to_string(v.num) + "," + std::to_string(v.gen) + "#" +
           std::to_string(v.section);
}

// Everything a result holds, as text.
std::string describe(const xref_result& r) {
    std::ostringstream os;
    // The text takes in positions, counts, the verdict and its wording, so comparing two of these
    // strings compares the whole of two readings, and a failure shows which part differs.
    os << "startxref " << r.startxref_pos << " " << r.startxref << "\n";
    for (const xref_section& s : r.sections)
        os << "section " << s.offset << " " << s.start << " " << static_cast<int>(s.form) << " "
           << s.dict_start << " " << s.dict_end << " " << s.stream_offset << " " << s.stream_num
           << " " << s.entries << " " << s.prev << "\n";
    for (const want_entry& e : entries_of(r)) os << e << " ";
    os << "\ntrailer " << describe(r.trailer.root) << " " << describe(r.trailer.info) << " "
       << describe(r.trailer.encrypt) << " " << describe(r.trailer.id) << " "
       << describe(r.trailer.size) << "\n";
    os << "problem " << static_cast<int>(r.problem) << " " << r.detail << " bad " << r.bad_entries
       << " complete " << r.chain_complete << " checked " << r.offsets_checked;
    return os.str();
}

// The bytes read from memory, and from a file through pread with small blocks and
// the smallest windows: both readings must agree in every detail.
xref_result read_both(const std::string& bytes, xref_options opt = {}) {
    // The memory reading is the one returned and so the one the tests examine. The file reading
    // serves as a check on it and must come out the same, including the problem and its detail on
    // a damaged file.
    memory_source m(reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<int64_t>(bytes.size()));
    xref_result a = read_xref(m, opt);
    const std::string path = fixture::write_temp("xref.pdf", bytes);
    // Blocks of 64 bytes are smaller than a typical table or dictionary, so tokens and entries
    // fall across block edges and the code that joins blocks is exercised by every test that comes
    // through here.
    auto f = file_source::open(path.c_str(), 64);
    EXPECT_TRUE(f);
    // The failed expectation above has already marked the test, and without a file there is
    // nothing to compare, so the caller goes on with the memory reading.
    if (!f) return a;
    xref_options small = opt;
    // This forces the reader to widen its windows as it goes, while the first reading keeps the
    // caller's setting. A result that depended on the window size would show up as a difference.
    small.window = 1;
    const xref_result b = read_xref(*f, small);
    EXPECT_EQ(describe(a), describe(b));
    return a;
}

// The order is that of r.sections, newest first: a stream update over an old table gives stream,
// then table.
std::vector<xref_form> forms(const xref_result& r) {
    std::vector<xref_form> out;
    for (const xref_section& s : r.sections) out.push_back(s.form);
    return out;
}

// ---------------------------------------------------------------------------
// Each form of section

struct form_case {
    const char* name;
    std::string bytes;
    // The entries expected after all sections are merged, one per number and ascending, and not
    // the list any single section holds. The forms that follow are listed newest first.
    std::vector<want_entry> entries;
    std::vector<xref_form> forms;
};

std::vector<form_case> form_cases() {
    using F = xref_form;
    std::vector<form_case> cs;
    {
        builder b;
        b.basic();
        // in_use serves twice here, as the table's content and as the expected result, so the
        // reader must give back exactly what was written.
        const int64_t x = add_table(b, in_use(b, {1, 2, 3}), "/Size 4 /Root 1 0 R");
        cs.push_back({"one table", b.finish(x), in_use(b, {1, 2, 3}), {F::table}});
    }
    {
        builder b;
        b.basic();
        b.obj(7, "(seven)");
        b.obj(8, "(eight)");
        // The missing numbers 4 to 6 split the table into the subsections "0 4" and "7 2". They
        // must be absent from the result too, not appear as free entries, although /Size 9 covers
        // them.
        const auto es = in_use(b, {1, 2, 3, 7, 8});
        const int64_t x = add_table(b, es, "/Size 9 /Root 1 0 R");
        cs.push_back({"subsections with a gap", b.finish(x), es, {F::table}});
    }
    {
        // An update moves 2, frees 3 (generation 1 next time) and adds 5.
        builder b;
        b.basic();
        b.obj(4, "(four)");
        // Kept before object 2 is written again below, because that call replaces its offset in
        // b.at. Since old[0] is object 0, old[n] is object n here.
        const auto old = in_use(b, {1, 2, 3, 4});
        const int64_t x0 = add_table(b, old, "/Size 5 /Root 1 0 R");
        b.s += "startxref\n" + std::to_string(x0) + "\n%%EOF\n";
        const int64_t moved = b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        const int64_t five = b.obj(5, "(five)");
        // The free entries form a list: 0 points to 3, and 3 points back to 0 as its end. Objects
        // 1 and 4 are not mentioned, so their entries must come from the older table through
        // /Prev.
        const int64_t x1 = add_table(
            b, {{0, 'f', 3, 65535}, {2, 'n', moved, 0}, {3, 'f', 0, 1}, {5, 'n', five, 0}},
            "/Size 6 /Root 1 0 R /Prev " + std::to_string(x0));
        cs.push_back({"update overrides and frees",
                      b.finish(x1),
                      {{0, 'f', 3, 65535},
                       {1, 'n', old[1].x, 0},
                       {2, 'n', moved, 0},
                       {3, 'f', 0, 1},
                       {4, 'n', old[4].x, 0},
                       {5, 'n', five, 0}},
                      {F::table, F::table}});
    }
    // Cross-reference streams in their styles; each lists itself as object 4.
    const auto stream_case = [&](const char* name, const stream_style& st) {
        builder b;
        b.basic();
        // Objects 0 to 4 are all given, without a gap. The case without /Index needs this, since
        // there the rows are numbered 0, 1, 2 and so on up to /Size.
        auto rows = rows_for(b, {1, 2, 3});
        rows.push_back({0, 0, 0, 65535});
        rows.push_back({4, 1, -1, 0});
        const int64_t x = add_xref_stream(b, 4, rows, "/Size 5 /Root 1 0 R", st);
        auto es = in_use(b, {1, 2, 3, 4});
        if (st.w[2] < 2) es[0].y = 255; // a one-byte field holds the generation's low byte
        cs.push_back({name, b.finish(x), es, {F::stream}});
    };
    stream_case("stream, no filter", {.w = {1, 2, 2}, .flate = false});
    stream_case("stream, Flate", {});
    stream_case("stream, Flate with PNG Up rows", {.w = {1, 2, 1}, .predictor = 12});
    stream_case("stream, Flate with every PNG row type",
                {.w = {1, 3, 1}, .predictor = 12, .png_types = {0, 1, 2, 3, 4}});
    stream_case("stream, TIFF predictor", {.w = {1, 2, 1}, .predictor = 2});
    stream_case("stream, /Fl in an array", {.filter = "/Filter [/Fl]"});
    stream_case("stream, /Size without /Index", {.index = false});
    // /ASCIIHexDecode comes first in the array because the hex digits are the outer layer: the
    // data was deflated and then written as hex.
    stream_case("stream, hex over Flate",
                {.filter = "/Filter [/ASCIIHexDecode /FlateDecode]", .wrap = encode::hex});
    stream_case("stream, hex alone",
                {.filter = "/Filter /AHx", .flate = false, .wrap = encode::hex});
    // The null stands for the base-85 filter, which takes no parameters, and the predictor belongs
    // to Flate in second place. /Columns 4 is the row width 1 + 2 + 1. As the filter text brings
    // its own /DecodeParms, add_xref_stream leaves out the ones it would have written.
    stream_case("stream, base-85 over Flate with PNG rows",
                {.w = {1, 2, 1},
                 .filter = "/Filter [/A85 /Fl] /DecodeParms [null << /Predictor 12 /Columns 4 >>]",
                 .predictor = 12,
                 .wrap = encode::base85});
    stream_case("stream, LZW", {.filter = "/Filter /LZWDecode",
                                .flate = false,
                                .wrap = [](const std::string& r) { return encode::lzw(r); }});
    stream_case("stream, run-length",
                {.filter = "/Filter /RL", .flate = false, .wrap = encode::run_length});
    // Eight bytes is the widest field that the reader accepts; the same field with nine bytes is
    // among the damage cases.
    stream_case("stream, 8-byte offsets", {.w = {1, 8, 2}});
    {
        // Without a type field every row is in use; without a generation field it is 0.
        builder b;
        b.basic();
        // No row is written for object 0. With a type width of 0 each row counts as type 1, so it
        // would be read as an object in use at offset 0.
        auto rows = rows_for(b, {1, 2, 3});
        rows.push_back({4, 1, -1, 0});
        const int64_t x =
            add_xref_stream(b, 4, rows, "/Size 5 /Root 1 0 R", {.w = {0, 3, 0}, .predictor = 12});
        cs.push_back({"stream, type and generation widths 0",
                      b.finish(x),
                      in_use(b, {1, 2, 3, 4}, false),
                      {F::stream}});
    }
    {
        // The page lives in object stream 5, at index 0.
        builder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        const std::string page = "<< /Type /Page /Parent 2 0 R >>";
        // The stream's data starts with the pair "3 0 ", meaning that object 3 begins at 0 from
        // /First. Those are four bytes, hence /First 4 and the 4 added to the page's length.
        b.obj(5, "<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(4 + page.size()) +
                     " >>\nstream\n3 0 " + page + "\nendstream");
        auto rows = rows_for(b, {1, 2, 5});
        // Object 3 has no header of its own in the file, so it is located through stream 5 at
        // index 0, and checking it needs an in-use entry for object 5.
        rows.push_back({3, 2, 5, 0});
        rows.push_back({6, 1, -1, 0});
        const int64_t x = add_xref_stream(b, 6, rows, "/Size 7 /Root 1 0 R");
        cs.push_back({"stream, an object in an object stream",
                      b.finish(x),
                      {{1, 'n', b.at[1], 0},
                       {2, 'n', b.at[2], 0},
                       {3, 'c', 5, 0},
                       {5, 'n', b.at[5], 0},
                       {6, 'n', b.at[6], 0}},
                      {F::stream}});
    }
    {
        // A row of an unknown type stands for nothing: the older entry stays.
        builder b;
        b.basic();
        const int64_t x0 = add_table(b, in_use(b, {1, 2, 3}), "/Size 4 /Root 1 0 R");
        b.s += "startxref\n" + std::to_string(x0) + "\n%%EOF\n";
        // The new dictionary names no /Root. The test that runs these cases expects root 1 for all
        // of them, so this one also shows that the root is taken from the older table when the
        // newest section is silent.
        const int64_t x1 = add_xref_stream(b, 4, {{3, 7, 99, 0}, {4, 1, -1, 0}},
                                           "/Size 5 /Prev " + std::to_string(x0));
        cs.push_back({"stream over a table, an unknown row type",
                      b.finish(x1),
                      in_use(b, {1, 2, 3, 4}),
                      {F::stream, F::table}});
    }
    {
        // A table update over a stream.
        builder b;
        b.basic();
        auto rows = rows_for(b, {1, 2, 3});
        rows.push_back({4, 1, -1, 0});
        const int64_t x0 = add_xref_stream(b, 4, rows, "/Size 5 /Root 1 0 R");
        b.s += "startxref\n" + std::to_string(x0) + "\n%%EOF\n";
        b.obj(5, "(five)");
        const int64_t x1 =
            add_table(b, {{5, 'n', b.at[5], 0}}, "/Size 6 /Root 1 0 R /Prev " + std::to_string(x0));
        cs.push_back({"table over a stream",
                      b.finish(x1),
                      in_use(b, {1, 2, 3, 4, 5}, false),
                      {F::table, F::stream}});
    }
    {
        // Hybrid: the table leaves 3 free for the stream, which puts it in object
        // stream 5; the table's in-use entry for 2 wins over the stream's.
        builder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        const std::string page = "<< /Type /Page /Parent 2 0 R >>";
        b.obj(5, "<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(4 + page.size()) +
                     " >>\nstream\n3 0 " + page + "\nendstream");
        // The row for object 2 gives offset 9999, which lies outside the file. If it won over the
        // table's entry, the file would be judged unsound, so the wrong order of merging cannot
        // pass unnoticed.
        const int64_t xs = add_xref_stream(b, 6, {{2, 1, 9999, 0}, {3, 2, 5, 0}, {6, 1, -1, 0}},
                                           "/Size 8", {.length = "7 0 R"});
        // The stream's /Length is object 7, which only the table locates.
        const size_t d = b.s.find(">>\nstream\n", static_cast<size_t>(xs)) + 10;
        // d is the first byte of the stream's data: the text searched for is ten bytes long, and
        // 10 was added to step over it. The length can be measured only now that the stream is
        // written, which is why it is an object placed after it.
        b.obj(7, std::to_string(b.s.find("\nendstream", d) - d));
        // Entry 3 is marked free so that a reader that knows tables alone sees no such object,
        // while one that follows /XRefStm finds it in the stream.
        const int64_t x = add_table(b,
                                    {{0, 'f', 0, 65535},
                                     {1, 'n', b.at[1], 0},
                                     {2, 'n', b.at[2], 0},
                                     {3, 'f', 0, 0},
                                     {5, 'n', b.at[5], 0},
                                     {6, 'n', b.at[6], 0},
                                     {7, 'n', b.at[7], 0}},
                                    "/Size 8 /Root 1 0 R /XRefStm " + std::to_string(xs));
        cs.push_back({"hybrid with an indirect stream length",
                      b.finish(x),
                      {{0, 'f', 0, 65535},
                       {1, 'n', b.at[1], 0},
                       {2, 'n', b.at[2], 0},
                       {3, 'c', 5, 0},
                       {5, 'n', b.at[5], 0},
                       {6, 'n', b.at[6], 0},
                       {7, 'n', b.at[7], 0}},
                      {F::hybrid}});
    }
    // The order of the cases matters to other tests: the damage cases are built from the first
    // one, a single good table, and the next-but-one test takes the last one as its hybrid file.
    return cs;
}

TEST(XrefForms, EachFormIsReadWhole) {
    for (const form_case& c : form_cases()) {
        SCOPED_TRACE(c.name);
        const xref_result r = read_both(c.bytes);
        // sound() asks for more than the lack of a problem: the offsets must have been checked
        // against the object headers too. All the offsets in these files therefore have to be
        // true.
        EXPECT_TRUE(r.sound()) << r.detail;
        EXPECT_TRUE(r.chain_complete);
        EXPECT_EQ(entries_of(r), c.entries);
        EXPECT_EQ(forms(r), c.forms);
        EXPECT_EQ(r.trailer.root.num, 1);
    }
}

TEST(XrefForms, HybridSectionRecordsItsStream) {
    const form_case c = form_cases().back();
    const xref_result r = read_both(c.bytes);
    ASSERT_EQ(r.sections.size(), 1u);
    const xref_section& s = r.sections[0];
    EXPECT_EQ(s.stream_num, 6);
    EXPECT_EQ(c.bytes.compare(static_cast<size_t>(s.stream_offset), 8, "6 0 obj\n"), 0);
    EXPECT_EQ(c.bytes.compare(static_cast<size_t>(s.dict_start), 2, "<<"), 0);
    // dict_end is one past the closing brackets, so the two bytes before it are the brackets
    // themselves.
    EXPECT_EQ(c.bytes.compare(static_cast<size_t>(s.dict_end) - 2, 2, ">>"), 0);
    // Counts the rows read, seven in the table and three in the stream, and not the seven entries
    // that are left once 2, 3 and 6, which stand in both, are merged.
    EXPECT_EQ(s.entries, 7 + 3);
    // -1 stands for a section without /Prev, which no real offset can be.
    EXPECT_EQ(s.prev, -1);
}

// ---------------------------------------------------------------------------
// Tolerances: each file holds the basic document, read as sound with its entries.

TEST(XrefTolerance, OddEntriesAndOffsetsAreRead) {
    struct row {
        const char* name;
        line_format fmt;
    };
    // Makes a line_format out of a printf format. The returned function keeps the pointer f, which
    // is fine for the string literals passed below because they last for the whole run. Each
    // format must take the offset, the generation and the type in that order.
    const auto line = [](const char* f) {
        return [f](int64_t o, int64_t g, char t) {
            char buf[64];
            std::snprintf(buf, sizeof buf, f, static_cast<long long>(o), static_cast<long long>(g),
                          t);
            return std::string(buf);
        };
    };
    // The entries made here differ in length, 19 or 21 bytes or much more, so they can be read
    // only one by one and not by multiplying an index by 20. Each table must still give the same
    // four entries.
    const row rows[] = {
        {"CR LF", line("%010lld %05lld %c\r\n")},
        {"space LF", line("%010lld %05lld %c \n")},
        {"space CR", line("%010lld %05lld %c \r")},
        {"LF LF", line("%010lld %05lld %c\n\n")},
        {"19 bytes", line("%010lld %05lld %c\n")},
        {"21 bytes", line("%010lld %05lld %c \r\n")},
        {"short numbers", line("%lld %lld %c\n")},
        {"wide spacing", line("%010lld   %05lld\t%c\r\n")},
        {"words after the type", line("%010lld %05lld %c don't panic\n")},
        {"letters glued to the type", line("%010lld %05lld %cxx\n")},
        {"blank lines between", line("\n\n%010lld %05lld %c \n")},
        {"comment glued to the type", line("%010lld %05lld %c%% note\n")},
        {"form feed and tab before", line("\f\t%010lld %05lld %c\r\n")},
        {"eleven digits", line("0%010lld %05lld %c\r\n")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        builder b;
        b.basic();
        const int64_t x = add_table(b, in_use(b, {1, 2, 3}), "/Size 4 /Root 1 0 R", r.fmt);
        const xref_result res = read_both(b.finish(x));
        EXPECT_TRUE(res.sound()) << res.detail;
        EXPECT_EQ(entries_of(res), in_use(b, {1, 2, 3}));
    }
}

TEST(XrefTolerance, OffsetsBeforeHeadersAndSections) {
    struct row {
        const char* name;
        std::string before_two; // bytes before object 2's header, where its entry points
        int64_t section_shift;  // startxref this much before "xref" (white space there)
    };
    const row rows[] = {
        {"white space before a header", "  \r\n", 0},
        {"a comment before a header", "% note\n", 0},
        {"white space before xref", "", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        builder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The entry for object 2 will point here, before the extra bytes, while b.at[2] becomes
        // the offset of the header after them.
        const int64_t two = b.pos();
        b.s += r.before_two;
        b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        // These two line ends are what the shifted startxref points at in the last row: two bytes
        // before the keyword.
        b.s += "\n\n";
        const int64_t x = add_table(b, {{0, 'f', 0, 65535}, {1, 'n', b.at[1], 0}, {2, 'n', two, 0}},
                                    "/Size 3 /Root 1 0 R");
        const xref_result res = read_both(b.finish(x - r.section_shift));
        EXPECT_TRUE(res.sound()) << res.detail;
        ASSERT_EQ(res.sections.size(), 1u);
        // start is where the keyword really stands, and offset is the number that led there. In
        // the row with a shift of 2 they differ by 2, and in the others they are equal.
        EXPECT_EQ(res.sections[0].start, x);
        EXPECT_EQ(res.sections[0].offset, x - r.section_shift);
    }
}

// ---------------------------------------------------------------------------
// Damage: each file is read as far as it goes and judged not sound, for its reason.

struct damage_case {
    const char* name;
    std::string bytes;
    xref_problem problem;
};

// The basic document with a table whose text is edited by f.
std::string edited_table(const std::function<void(builder&, std::string& table)>& f,
                         const std::string& trailer = "/Size 4 /Root 1 0 R") {
    // The table is cut off the builder before f runs and put back afterwards, so f may look up
    // b.at and change the table's length freely. It must not append to b, as the section offset x
    // was fixed before and the table would no longer stand there.
    builder b;
    b.basic();
    const int64_t x = add_table(b, in_use(b, {1, 2, 3}), trailer);
    std::string table = b.s.substr(static_cast<size_t>(x));
    b.s.resize(static_cast<size_t>(x));
    f(b, table);
    b.s += table;
    return b.finish(x);
}

// The basic document with a cross-reference stream object 4 whose dictionary gets
// extra and whose rows are the basic ones.
std::string basic_stream(const std::string& extra, const stream_style& st = {},
                         std::vector<srow> more = {}) {
    // The rows cover objects 1 to 4, so the dictionary reads "/Index [1 4 ]" unless more adds
    // rows. Object 0 is not listed. A case without /Size in extra and without /Index leaves the
    // number of rows unstated.
    builder b;
    b.basic();
    auto rows = rows_for(b, {1, 2, 3});
    rows.push_back({4, 1, -1, 0});
    rows.insert(rows.end(), more.begin(), more.end());
    const int64_t x = add_xref_stream(b, 4, rows, "/Root 1 0 R " + extra, st);
    return b.finish(x);
}

// Replaces the first occurrence of from in s.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    const size_t p = s.find(from);
    // A text that is not found fails the test. Without this a change to the builder could leave a
    // damage case undamaged and testing nothing.
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

// Object 2's entry moved by delta bytes, or set to offset when it is given.
std::string entry_moved(int64_t delta, int64_t offset = -1) {
    builder b;
    b.basic();
    auto es = in_use(b, {1, 2, 3});
    // es[0] is object 0, so es[2] is object 2. Offset 0 is itself one of the values tested, so -1
    // has to be the default that means no offset was given.
    es[2].x = offset >= 0 ? offset : es[2].x + delta;
    // add_table is an argument here and runs before finish copies the text, so the copy already
    // holds the table.
    return b.finish(add_table(b, es, "/Size 4 /Root 1 0 R"));
}

std::vector<damage_case> damage_cases() {
    using P = xref_problem;
    std::vector<damage_case> cs;
    const std::string good = form_cases()[0].bytes;
    // The keyword and its line end are ten bytes, so head stops just where the offset belongs and
    // each of the next cases can write its own ending.
    const size_t sx = good.rfind("startxref\n") + 10;
    const std::string head = good.substr(0, sx);
    cs.push_back({"no startxref", replace(good, "startxref", "startxrefs"), P::no_startxref});
    cs.push_back({"startxref without an offset", head + "%%EOF\n", P::no_startxref});
    cs.push_back({"startxref past the end", head + "99999\n%%EOF\n", P::outside});
    // Object 1 starts at 9, so offset 10 is just past its number and what follows is "0 obj":
    // neither an xref keyword nor a whole object header.
    cs.push_back({"startxref at a number's middle", head + "10\n%%EOF\n", P::no_section});
    cs.push_back({"startxref at a word", head + "0\n%%EOF\n", P::no_section});
    {
        // The offset names the white space after the end marker.
        const std::string tail = "\n%%EOF\n";
        // The sum of what precedes the final spaces: head, the three digits of this very number,
        // and the tail. It holds while n has three digits; here it is 317 + 3 + 7 = 327, and the
        // file ends four spaces later.
        const size_t n = head.size() + 3 + tail.size();
        cs.push_back({"startxref at white space only", head + std::to_string(n) + tail + "    ",
                      P::no_section});
    }
    {
        builder b;
        b.basic();
        // The table begins at the builder's current end, so its offset is known before it is
        // written and can go into its own /Prev.
        const int64_t x = b.pos();
        add_table(b, in_use(b, {1, 2, 3}), "/Size 4 /Root 1 0 R /Prev " + std::to_string(x));
        cs.push_back({"/Prev names its own section", b.finish(x), P::loop});
    }
    {
        // Two sections whose /Prev name each other; the second is written with a
        // placeholder of the first's width.
        builder b;
        b.basic();
        const int64_t x0 = add_table(b, in_use(b, {1, 2, 3}), "/Size 4 /Prev 000000");
        const int64_t x1 = add_table(b, {}, "/Size 4 /Prev " + std::to_string(x0));
        char buf[16];
        // Six digits replace six zeros, so no byte after them moves and the offset of the second
        // table, already in use, stays right. The leading zeros do not change the value read.
        std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(x1));
        b.s = replace(b.s, "/Prev 000000", std::string("/Prev ") + buf);
        cs.push_back({"two sections in a cycle", b.finish(x1), P::loop});
    }
    cs.push_back({"/Prev past the end",
                  edited_table([](builder&, std::string&) {}, "/Size 4 /Prev 99999"), P::outside});
    cs.push_back({"/Prev that is no offset",
                  edited_table([](builder&, std::string&) {}, "/Size 4 /Prev -7"), P::bad_trailer});
    // Offset 9 holds a proper object header, that of the catalog, so the reader takes it for a
    // cross-reference stream and fails on the missing stream. A place without any header would be
    // reported as no_section.
    cs.push_back({"/Prev at an object that is no stream",
                  edited_table([](builder&, std::string&) {}, "/Size 4 /Prev 9"), P::bad_stream});
    // The subsection promises entries 0 to 4 but the table has four lines, so the reader meets the
    // trailer keyword where the fifth should be.
    cs.push_back({"a subsection longer than its entries",
                  edited_table([](builder&, std::string& t) { t = replace(t, "0 4\n", "0 5\n"); }),
                  P::bad_table});
    cs.push_back({"a subsection longer than the file", edited_table([](builder&, std::string& t) {
                      t = replace(t, "0 4\n", "0 99999999\n");
                  }),
                  P::bad_table});
    cs.push_back({"an entry of another type", edited_table([](builder&, std::string& t) {
                      t = replace(t, " n\r\n", " x\r\n");
                  }),
                  P::bad_table});
    // The first entry gets its line end back and the other three are left together on the next
    // line. Words after a type letter are tolerated up to the end of the line, so joined entries
    // cannot be told from such words, and the count falls short.
    cs.push_back({"entries all on one line", edited_table([](builder&, std::string& t) {
                      for (size_t p; (p = t.find("\r\n")) != std::string::npos;)
                          t.replace(p, 2, 1, ' ');
                      t = replace(t, "f 0", "f\n0");
                  }),
                  P::bad_table});
    cs.push_back({"no trailer keyword",
                  edited_table([](builder&, std::string& t) { t = replace(t, "trailer", ""); }),
                  P::bad_table});
    cs.push_back({"no trailer dictionary",
                  edited_table([](builder&, std::string& t) { t = replace(t, "<<", "[["); }),
                  P::bad_trailer});
    cs.push_back({"an entry at offset 0", entry_moved(0, 0), P::entry_outside});
    cs.push_back({"an entry beyond the end", entry_moved(0, 1000000), P::entry_outside});
    // Offset 59 is just past the digit 2, so what is left there is "0 obj", which is no complete
    // header.
    cs.push_back({"an entry one byte late", entry_moved(1), P::header_mismatch});
    // Offset 55 lies in the "endobj" before object 2. White space and comments before a header are
    // accepted, but these leftover letters are not, even though the right header follows them
    // closely.
    cs.push_back({"an entry inside the previous object", entry_moved(-3), P::header_mismatch});
    // The digits of object 2's offset are overwritten with those of object 3. The entry then leads
    // to a perfectly good header with the wrong number, so finding some header is not enough.
    cs.push_back({"an entry at another object's header",
                  edited_table([](builder& b, std::string& t) {
                      char a[16], c[16];
                      std::snprintf(a, sizeof a, "%010lld", static_cast<long long>(b.at[2]));
                      std::snprintf(c, sizeof c, "%010lld", static_cast<long long>(b.at[3]));
                      t = replace(t, a, c);
                  }),
                  P::header_mismatch});
    // The last entry, object 3, asks for generation 1 while the header in the file says "3 0 obj".
    cs.push_back({"an entry's generation differs", edited_table([](builder&, std::string& t) {
                      const size_t p = t.rfind(" 00000 n");
                      t.replace(p, 6, " 00001");
                  }),
                  P::header_mismatch});
    {
        // Object 1's entry points at the second digit of "11 0 obj".
        builder b;
        b.obj(11, "(eleven)");
        b.obj(1, "<< /Type /Catalog >>");
        // Object 11 stands at 9, so entry 1 points at 10, where the text reads "1 0 obj", exactly
        // what the entry asks for. Only the digit before it shows that this is the tail of another
        // number.
        const int64_t x = add_table(
            b, {{0, 'f', 0, 65535}, {1, 'n', b.at[11] + 1, 0}, {11, 'n', b.at[11], 0}}, "/Size 12");
        cs.push_back({"an entry inside a longer number", b.finish(x), P::header_mismatch});
    }
    cs.push_back({"a stream without /Type /XRef",
                  replace(basic_stream("/Size 5"), "/Type /XRef", "/Type /XObj"), P::bad_stream});
    cs.push_back({"/W of 9 bytes", basic_stream("/Size 5", {.w = {1, 9, 1}}), P::bad_stream});
    // The text is replaced after the stream was built, so the data still holds rows of seven bytes
    // and the dictionary alone is wrong. The same goes for the other cases that edit /W or /Index.
    cs.push_back({"/W of zero widths", replace(basic_stream("/Size 5"), "/W [1 4 2]", "/W [0 0 0]"),
                  P::bad_stream});
    cs.push_back({"/W of two widths", replace(basic_stream("/Size 5"), "/W [1 4 2]", "/W [1 4]"),
                  P::bad_stream});
    cs.push_back({"/W of negative width",
                  replace(basic_stream("/Size 5"), "/W [1 4 2]", "/W [1 -4 2]"), P::bad_stream});
    cs.push_back({"/Index of odd length",
                  replace(basic_stream("/Size 5"), "/Index [1 4 ]", "/Index [1 4 7]"),
                  P::bad_stream});
    cs.push_back({"/Index with a negative start",
                  replace(basic_stream("/Size 5"), "/Index [1 4 ]", "/Index [-1 4]"),
                  P::bad_stream});
    // The start still fits in 64 bits, but start plus count is 9223372036854775900, past the
    // largest signed value, 9223372036854775807. The end of the run must therefore not be computed
    // by a plain addition.
    cs.push_back(
        {"/Index that overflows",
         replace(basic_stream("/Size 5"), "/Index [1 4 ]", "/Index [9223372036854775800 100]"),
         P::bad_stream});
    cs.push_back({"/Index longer than the data",
                  replace(basic_stream("/Size 5"), "/Index [1 4 ]", "/Index [1 5]"),
                  P::bad_stream});
    cs.push_back({"neither /Index nor /Size", basic_stream("", {.index = false}), P::bad_stream});
    cs.push_back({"an unknown filter", basic_stream("/Size 5", {.filter = "/Filter /DCTDecode"}),
                  P::bad_stream});
    cs.push_back({"hex named over data that is not hex",
                  basic_stream("/Size 5", {.filter = "/Filter [/AHx /Fl]"}), P::bad_stream});
    cs.push_back({"Flate twice over data deflated once",
                  basic_stream("/Size 5", {.filter = "/Filter [/Fl /Fl]"}), P::bad_stream});
    // The first byte of deflated data is x, whose low four bits are 8, the code of the deflate
    // method. A y makes them 9, which is no method zlib knows, so inflating fails at the very
    // first byte.
    cs.push_back({"data that does not inflate",
                  replace(basic_stream("/Size 5"), "stream\nx", "stream\ny"), P::bad_stream});
    // The row types alternate, so the first row is a good one and the failure comes in the second.
    cs.push_back({"a PNG row of type 5",
                  basic_stream("/Size 5", {.w = {1, 2, 1}, .predictor = 12, .png_types = {2, 5}}),
                  P::bad_stream});
    cs.push_back({"a predictor of 16 bits for TIFF",
                  replace(basic_stream("/Size 5", {.predictor = 2}), "/Predictor 2",
                          "/Predictor 2 /BitsPerComponent 16"),
                  P::bad_stream});
    // Object 5 is said to lie in stream 9, and no section has an entry for 9. In the next case the
    // stream does have an entry, but a free one, which locates it no better.
    cs.push_back({"a compressed entry in an object stream never located",
                  basic_stream("/Size 6", {}, {{5, 2, 9, 0}}), P::objstm_missing});
    cs.push_back({"a compressed entry in a free object stream",
                  basic_stream("/Size 7", {}, {{5, 2, 6, 0}, {6, 0, 0, 0}}), P::objstm_missing});
    cs.push_back({"/XRefStm past the end",
                  edited_table([](builder&, std::string&) {}, "/Size 4 /XRefStm 99999"),
                  P::outside});
    cs.push_back({"/XRefStm at an object that is no stream",
                  edited_table([](builder&, std::string&) {}, "/Size 4 /XRefStm 9"),
                  P::bad_stream});
    return cs;
}

TEST(XrefDamage, EachDamageIsJudged) {
    for (const damage_case& c : damage_cases()) {
        SCOPED_TRACE(c.name);
        const xref_result r = read_both(c.bytes);
        EXPECT_FALSE(r.sound());
        // Compared as integers so that a failure prints the two codes; the detail text names the
        // reason in words.
        EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(c.problem)) << r.detail;
        EXPECT_FALSE(r.detail.empty());
    }
}

TEST(XrefDamage, ReadingStopsAtTheBrokenSectionAndKeepsWhatCameBefore) {
    // The newest section is good, its /Prev leads outside: its entries and trailer
    // stay, the chain is incomplete.
    builder b;
    b.basic();
    const int64_t x = add_table(b, in_use(b, {1, 2, 3}), "/Size 4 /Root 1 0 R /Prev 99999");
    const xref_result r = read_both(b.finish(x));
    EXPECT_EQ(r.problem, xref_problem::outside);
    EXPECT_FALSE(r.chain_complete);
    EXPECT_EQ(entries_of(r), in_use(b, {1, 2, 3}));
    EXPECT_EQ(r.trailer.root.num, 1);
    // The broken link is a fault of the chain and is not counted as a bad entry: the three objects
    // of the section that was read are where it says.
    EXPECT_EQ(r.bad_entries, 0);
}

TEST(XrefDamage, BadEntriesAreCountedAfterTheFirst) {
    builder b;
    b.basic();
    auto es = in_use(b, {1, 2, 3});
    // es[1] is object 1, now one byte late, and the next line sends object 3 to offset 0. The two
    // faults are of different kinds, so the problem reported shows which was met first: object
    // 1's, with the lower number.
    es[1].x += 1;
    es[3].x = 0;
    const xref_result r = read_both(b.finish(add_table(b, es, "/Size 4")));
    EXPECT_EQ(r.problem, xref_problem::header_mismatch);
    EXPECT_EQ(r.bad_entries, 2);
    EXPECT_NE(r.detail.find("object 1 0"), std::string::npos) << r.detail;
}

TEST(XrefDamage, OffsetsUncheckedLeaveTheVerdictOpen) {
    const std::string bytes = entry_moved(1);
    // The file holds a wrong entry that the check would find. With the check off, no problem may
    // be reported, but the file must not be called sound either, because nobody looked.
    const xref_result r = read_both(bytes, {.check_offsets = false});
    EXPECT_EQ(r.problem, xref_problem::none);
    EXPECT_FALSE(r.offsets_checked);
    EXPECT_FALSE(r.sound());
    EXPECT_TRUE(r.chain_complete);
}

// ---------------------------------------------------------------------------
// Trailer facts

TEST(XrefTrailer, TheNewestDictionaryNamingEachKeyWins) {
    builder b;
    b.basic();
    b.obj(4, "<< /Title (old) >>");
    b.obj(5, "<< /Filter /Standard >>");
    const int64_t x0 = add_table(b, in_use(b, {1, 2, 3, 4, 5}),
                                 "/Size 6 /Root 1 0 R /Info 4 0 R /Encrypt 5 0 R /ID [<AA> <BB>]");
    b.s += "startxref\n" + std::to_string(x0) + "\n%%EOF\n";
    b.obj(6, "<< /Title (new) >>");
    // The newest section: a hybrid whose stream names /Info (beneath the table's
    // trailer, which names none) and /Root (beneath the trailer's own).
    const int64_t xs = add_xref_stream(b, 7, {{6, 1, b.at[6], 0}, {7, 1, -1, 0}},
                                       "/Size 8 /Root 9 0 R /Info 6 0 R");
    // The table names no /Info, so the one in its stream may fill the gap. It does name /Root, so
    // the stream's 9 0 R, an object that does not exist, must lose.
    const int64_t x1 = add_table(b, {{6, 'n', b.at[6], 0}, {7, 'n', b.at[7], 0}},
                                 "/Size 8 /Root 1 0 R /Prev " + std::to_string(x0) + " /XRefStm " +
                                     std::to_string(xs));
    const std::string bytes = b.finish(x1);
    const xref_result r = read_both(bytes);
    ASSERT_TRUE(r.sound()) << r.detail;
    const trailer_facts& t = r.trailer;
    EXPECT_EQ(t.root.num, 1);
    // section is the index in the list of sections, newest first. A hybrid table and its stream
    // make up one section, so /Info, which comes from the stream, is also at 0.
    EXPECT_EQ(t.root.section, 0);
    EXPECT_EQ(t.info.num, 6);
    EXPECT_EQ(t.info.kind, val::reference);
    EXPECT_EQ(t.info.section, 0);
    // Unlike /Info and /ID, /Encrypt is taken from an older section when the newest does not name
    // it: section 1 here.
    EXPECT_EQ(t.encrypt.num, 5);
    EXPECT_EQ(t.encrypt.section, 1);
    EXPECT_EQ(t.size.num, 8);
    // /Info and /ID are the newest version's: an older section's /ID does not stand in.
    EXPECT_FALSE(t.id.found);
}

TEST(XrefTrailer, InfoAndIdComeFromTheNewestSectionOnly) {
    // An update whose trailer names neither /Info nor /ID (an author's name removed).
    builder b;
    b.basic();
    b.obj(4, "<< /Author (someone) >>");
    const int64_t x0 =
        add_table(b, in_use(b, {1, 2, 3, 4}), "/Size 5 /Root 1 0 R /Info 4 0 R /ID [<AA> <BB>]");
    b.s += "startxref\n" + std::to_string(x0) + "\n%%EOF\n";
    const int64_t x1 =
        add_table(b, {{1, 'n', b.at[1], 0}}, "/Size 5 /Root 1 0 R /Prev " + std::to_string(x0));
    const xref_result r = read_both(b.finish(x1));
    ASSERT_TRUE(r.sound()) << r.detail;
    EXPECT_FALSE(r.trailer.info.found);
    EXPECT_FALSE(r.trailer.id.found);
    EXPECT_EQ(r.trailer.root.num, 1);
}

TEST(XrefTrailer, ADirectValueKeepsItsSpan) {
    const std::string bytes = edited_table([](builder&, std::string&) {},
                                           "/Size 4 /Root 1 0 R /Encrypt << /Filter /Standard >>");
    const xref_result r = read_both(bytes);
    ASSERT_TRUE(r.trailer.encrypt.found);
    EXPECT_EQ(r.trailer.encrypt.kind, val::dict);
    // The span must cover the dictionary from its opening to its closing brackets, with end one
    // past the last byte, so the value can be cut out of the file's bytes without searching again.
    EXPECT_EQ(bytes.substr(static_cast<size_t>(r.trailer.encrypt.start),
                           static_cast<size_t>(r.trailer.encrypt.end - r.trailer.encrypt.start)),
              "<< /Filter /Standard >>");
    EXPECT_FALSE(r.trailer.info.found);
}

// ---------------------------------------------------------------------------
// The result: one entry per number

TEST(XrefResult, ANewerGenerationReplacesTheOlderAndFindLooksUp) {
    builder b;
    b.basic();
    const int64_t x0 = add_table(b, in_use(b, {1, 2, 3}), "/Size 4 /Root 1 0 R");
    b.s += "startxref\n" + std::to_string(x0) + "\n%%EOF\n";
    // The same number is written with generation 1, and the new table lists nothing else.
    const int64_t again = b.obj(3, "<< /Type /Page /Parent 2 0 R >>", 1);
    const int64_t x1 =
        add_table(b, {{3, 'n', again, 1}}, "/Size 4 /Root 1 0 R /Prev " + std::to_string(x0));
    const xref_result r = read_both(b.finish(x1));
    ASSERT_TRUE(r.sound()) << r.detail;
    const xref_entry* e = r.find(3);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->gen(), 1);
    EXPECT_EQ(e->offset(), again);
    // The numbers 0 to 3 give four entries. A fifth would mean that generation 0 of object 3 was
    // kept beside generation 1.
    EXPECT_EQ(r.entries.size(), 4u);
    EXPECT_FALSE(r.find(4));
    EXPECT_FALSE(r.find(-1));
    ASSERT_TRUE(r.find(0));
    EXPECT_EQ(r.find(0)->kind, xref_kind::free);
}

TEST(XrefResult, SparseNumbersAreMergedInOrder) {
    // Numbers far apart take the sorting path of the merge; the newest still wins.
    builder b;
    b.basic();
    b.obj(5000000000, "(far)");
    const int64_t x0 = add_table(b, in_use(b, {1, 2, 3, 5000000000}), "/Size 4 /Root 1 0 R");
    b.s += "startxref\n" + std::to_string(x0) + "\n%%EOF\n";
    // The far object is freed and an even larger number added, both well beyond 32 bits. /Size
    // stays 4, so the test also expects table entries above /Size to be kept.
    const int64_t x1 = add_table(b, {{5000000000, 'f', 0, 1}, {7000000000, 'f', 0, 0}},
                                 "/Size 4 /Prev " + std::to_string(x0));
    const xref_result r = read_both(b.finish(x1));
    ASSERT_TRUE(r.sound()) << r.detail;
    auto want = in_use(b, {1, 2, 3});
    want.push_back({5000000000, 'f', 0, 1});
    want.push_back({7000000000, 'f', 0, 0});
    EXPECT_EQ(entries_of(r), want);
}

TEST(XrefResult, UpdatesOverTheOldestSectionKeepTheNewestEntryOfEachNumber) {
    // Chains of updates (listed oldest first) over one ascending section of numbers
    // 0..20 but 7 and 13: each entry the newest section gives for its number, whether
    // it replaces, adds a number before, between or after, or is larger than the rest.
    std::vector<want_entry> oldest{{0, 'f', 0, 65535}};
    for (int64_t n = 1; n <= 20; n++)
        if (n != 7 && n != 13) oldest.push_back({n, 'n', 1000 + n, 0});
    // Makes a run of entries whose offset shows where it came from: with at = 9000, number 15 gets
    // 9015. Generation 2 also sets these apart from the oldest section's.
    const auto many = [](int64_t from, int64_t to, int64_t at) {
        std::vector<want_entry> v;
        for (int64_t n = from; n <= to; n++) v.push_back({n, 'n', at + n, 2});
        return v;
    };
    const struct {
        const char* name;
        std::vector<std::vector<want_entry>> updates;
    } cases[] = {
        {"one replaced", {{{3, 'n', 5003, 1}}}},
        {"new numbers in a gap and after", {{{7, 'n', 5007, 0}, {25, 'n', 5025, 0}}}},
        {"freed, then used again", {{{4, 'f', 0, 1}}, {{4, 'n', 6004, 1}, {13, 'n', 6013, 0}}}},
        {"the same number in each", {{{5, 'n', 7005, 0}}, {{5, 'n', 8005, 1}}, {{5, 'f', 0, 2}}}},
        {"newer sections larger than the oldest", {many(15, 60, 9000), many(1, 40, 20000)}},
    };
    // In the last case number 50 comes from the first update as 9050, number 30 is in both and
    // must be 20030 from the second, and number 0 is left from the oldest section. The updates
    // hold 46 and 40 entries against its 19.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        builder b;
        int64_t prev = add_table(b, oldest, "/Size 21 /Root 1 0 R");
        // A plain model of the merge: the sections are applied oldest first and each one
        // overwrites. The map is ordered by number, so walking it gives the order the result must
        // have.
        std::map<int64_t, want_entry> want;
        for (const want_entry& e : oldest) want[e.num] = e;
        for (const auto& u : c.updates) {
            prev = add_table(b, u, "/Size 99 /Prev " + std::to_string(prev));
            for (const want_entry& e : u) want[e.num] = e;
        }
        xref_options opt;
        // The offsets are made up and no objects stand there, so checking would report them. For
        // the same reason the test asks for chain_complete and not for sound().
        opt.check_offsets = false;
        const xref_result r = read_both(b.finish(prev), opt);
        EXPECT_TRUE(r.chain_complete) << r.detail;
        std::vector<want_entry> expected;
        for (const auto& [num, e] : want) expected.push_back(e);
        EXPECT_EQ(entries_of(r), expected);
    }
}

// ---------------------------------------------------------------------------
// Hostile chains: each ends quickly with a verdict.

double seconds_since(std::chrono::steady_clock::time_point t0) {
    // A steady clock is used because the system clock can be set back or forward while a test
    // runs.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct hostile_case {
    const char* name;
    // A function and not a string, so each large file is built when its turn comes, and the time
    // this takes stays outside the measured part.
    std::function<std::string()> make;
    xref_problem problem;
};

TEST(XrefHostile, HostileChainsEndQuickly) {
    using P = xref_problem;
    const hostile_case cases[] = {
        {"/Size of 10^12 with little data",
         [] { return basic_stream("/Size 1000000000000", {.index = false}); }, P::too_large},
        {"/Index of 10^11 entries",
         [] {
             return replace(basic_stream("/Size 5"), "/Index [1 4 ]", "/Index [1 100000000000]");
         },
         P::too_large},
        {"a subsection of 10^12 entries",
         [] {
             // The verdict is that of a table too short for its count, not too_large: the four
             // real entries are read and the trailer comes where the fifth should be.
             return edited_table(
                 [](builder&, std::string& t) { t = replace(t, "0 4\n", "0 1000000000000\n"); });
         },
         P::bad_table},
        {"a Flate bomb under a large /Index",
         [] {
             // 40 MB of zero rows compress to about 40 KB; the /Index asks for 20,000.
             builder b;
             b.basic();
             // With /W [1 1 0] a row has two bytes, so 20,000 rows need 40,000 bytes, a thousandth
             // of what this data inflates to.
             const std::string data = zlib(std::string(40000000, '\0'));
             const int64_t x = b.pos();
             b.s += "4 0 obj\n<< /Type /XRef /W [1 1 0] /Index [0 20000] /Filter /FlateDecode "
                    "/Length " +
                    std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
             return b.finish(x);
         },
         P::bad_stream},
        {"a cycle after 10,000 sections",
         [] {
             builder b;
             b.basic();
             // The nine zeros are a placeholder in the oldest section. The newest section's offset
             // is known only after the loop and is written over them in the same width, which
             // closes the circle without moving anything.
             int64_t prev = add_table(b, in_use(b, {1, 2, 3}), "/Size 4 /Prev 000000000");
             for (int i = 0; i < 10000; i++)
                 prev = add_table(b, {}, "/Size 4 /Prev " + std::to_string(prev));
             char buf[16];
             std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(prev));
             b.s = replace(b.s, "/Prev 000000000", std::string("/Prev ") + buf);
             return b.finish(prev);
         },
         P::loop},
        {"10,000 trailers each holding the rest in a string",
         [] {
             // Section k's trailer holds sections k-1 .. 0 inside a string, so each
             // dictionary runs to the end of all the older ones.
             const int depth = 10000;
             // The opening parts are written newest first and the closing parts oldest first, so
             // the sections lie inside one another like brackets. At about 45 bytes a section the
             // file has some 450 KB, but reading each dictionary to its end would add up to about
             // 2 GB.
             std::vector<std::string> pre(depth), post(depth);
             for (int k = depth - 1; k >= 0; k--) {
                 pre[k] = "xref\n0 0\ntrailer\n<< /Prev 0000000000 /S (";
                 post[k] = ") >>";
             }
             // The innermost section has no /Prev and ends the chain, so the chain itself is in
             // order and the verdict comes from the amount of work alone.
             pre[0] = "xref\n0 0\ntrailer\n<< /S (";
             std::string s = "%PDF-1.5\n";
             std::vector<int64_t> at(depth);
             for (int k = depth - 1; k >= 0; k--) {
                 at[k] = static_cast<int64_t>(s.size());
                 s += pre[k];
             }
             for (int k = 0; k < depth; k++) s += post[k];
             // The openings of all sections but 0 have the same text, so the digits of /Prev are
             // at the same distance from each section's start. Ten digits replace ten zeros and
             // the recorded offsets stay true.
             const size_t field = pre[1].find("0000000000");
             for (int k = depth - 1; k >= 1; k--) {
                 char buf[16];
                 std::snprintf(buf, sizeof buf, "%010lld", static_cast<long long>(at[k - 1]));
                 s.replace(static_cast<size_t>(at[k]) + field, 10, buf);
             }
             return s + "\nstartxref\n" + std::to_string(at[depth - 1]) + "\n%%EOF\n";
         },
         P::too_large},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.make();
        const auto t0 = std::chrono::steady_clock::now();
        const xref_result r = read_both(bytes);
        // The time covers everything in read_both: the memory reading, writing the temporary file,
        // the file reading and the comparison.
        EXPECT_LT(seconds_since(t0), k_asan ? 60.0 : 5.0);
        EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(c.problem)) << r.detail;
    }
}

TEST(XrefHostile, TenThousandSectionsAreReadInLinearTime) {
    // Each update moves object 2; the newest wins, every section is read.
    builder b;
    b.basic();
    int64_t prev = add_table(b, in_use(b, {1, 2, 3}), "/Size 4 /Root 1 0 R");
    int64_t last = 0;
    for (int i = 0; i < 10000; i++) {
        b.s += "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
        last = b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        // These trailers name no /Root, so the root has to be found in the oldest table, at the
        // very end of the chain.
        prev = add_table(b, {{2, 'n', last, 0}}, "/Size 4 /Prev " + std::to_string(prev));
    }
    const std::string bytes = b.finish(prev);
    const auto t0 = std::chrono::steady_clock::now();
    const xref_result r = read_both(bytes);
    EXPECT_LT(seconds_since(t0), k_asan ? 60.0 : 5.0);
    ASSERT_TRUE(r.sound()) << r.detail;
    // The first table and 10,000 updates. Counted from the newest, the first table has index
    // 10000, the section that the root is expected from below.
    EXPECT_EQ(r.sections.size(), 10001u);
    ASSERT_TRUE(r.find(2));
    EXPECT_EQ(r.find(2)->offset(), last);
    EXPECT_EQ(r.trailer.root.section, 10000);
}

// ---------------------------------------------------------------------------
// Object headers and stream extents

TEST(XrefHeader, HeadersAtOffsets) {
    struct row {
        const char* text;
        int64_t offset;
        bool found;
        int64_t num, gen, start;
    };
    const std::string spaces(600, ' ');
    // Offsets count from the x that begins most of the texts. In the third row the offset is 1 but
    // the header starts at 9, after the white space and the comment. For rows not found the last
    // three numbers are unused.
    const row rows[] = {
        {"12 3 obj<<>>", 0, true, 12, 3, 0},
        {"x\n12 0 obj", 1, true, 12, 0, 2},
        {"x\r\n % c\n 7\n0\nobj", 1, true, 7, 0, 9},
        // Inside the header only ASCII white space separates the parts, as for the scan
        // that finds headers: a comment there makes no header; VT is white space.
        {"x 7 0 %c\nobj", 1, false, 0, 0, 0},
        {"x 7\v0\vobj", 1, true, 7, 0, 2},
        {"x 12 0 obj", 3, false, 0, 0, 0},                // inside the number
        {"x -1 0 obj", 1, false, 0, 0, 0},                // signed
        {"x 1 0 objx", 1, false, 0, 0, 0},                // another keyword
        {"x 1 0obj", 1, false, 0, 0, 0},                  // one word
        {"x 1 R obj", 1, false, 0, 0, 0},                 // no generation
        {"x 1 0 obj", 9, false, 0, 0, 0},                 // at the end
        {"x 1 0 obj", -1, false, 0, 0, 0},                // negative
        {"1 0 obj", 0, true, 1, 0, 0},                    // "obj" ends the file
        {"1234567890123456789 0 obj", 0, false, 0, 0, 0}, // too many digits
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string s = r.text;
        memory_source m(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int64_t>(s.size()));
        object_header h;
        // read_object_header is called for the failing rows too; they stop after this line because
        // h then holds nothing to compare.
        EXPECT_EQ(read_object_header(m, r.offset, h), r.found);
        if (!r.found) continue;
        EXPECT_EQ(h.num, r.num);
        EXPECT_EQ(h.gen, r.gen);
        EXPECT_EQ(h.start, r.start);
        // body is the offset just past the keyword, where the object's value begins.
        EXPECT_EQ(s.compare(static_cast<size_t>(h.body) - 3, 3, "obj"), 0);
        EXPECT_TRUE(header_matches(m, r.offset, r.num, r.gen));
        // header_matches must compare both numbers, so it is asked once with each of them off by
        // one.
        EXPECT_FALSE(header_matches(m, r.offset, r.num, r.gen + 1));
        EXPECT_FALSE(header_matches(m, r.offset, r.num + 1, r.gen));
    }
    // A header far behind its offset is not looked for.
    const std::string far = "x" + spaces + "1 0 obj";
    memory_source m(reinterpret_cast<const uint8_t*>(far.data()), static_cast<int64_t>(far.size()));
    object_header h;
    EXPECT_FALSE(read_object_header(m, 1, h));
}

TEST(XrefStreamExtent, LengthThenEndstream) {
    const std::string data = "0123456789";
    struct row {
        const char* name;
        std::string length;   // as written
        std::string before;   // between the data and "endstream"
        std::string after_kw; // between "stream" and the data
        bool by_length;
        int64_t data_len;
    };
    // /Length is believed when "endstream" follows it, with or without a line end between. Length
    // 7 leads to the digits 789, so the keyword is searched for and the line end before it
    // dropped, giving 10. Length 11 ends right at the keyword and is kept. Length 12 lands inside
    // the keyword and is refused.
    const row rows[] = {
        {"direct length", "10", "\n", "\n", true, 10},
        {"direct length, CR LF", "10", "\r\n", "\r\n", true, 10},
        {"length too short", "7", "\r\n", "\n", false, 10},
        {"length counting the end of line", "11", "\n", "\n", true, 11},
        {"length too long", "12", "\n", "\n", false, 10},
        {"length past the file", "99999", "\r", "\n", false, 10},
        {"no length", "", "\n", "\n", false, 10},
        {"indirect length", "9 0 R", "\n", "\n", true, 10},
        {"indirect length of another generation", "9 1 R", "\n", "\n", false, 10},
        {"indirect length unknown", "8 0 R", "\n", "\n", false, 10},
        {"CR alone after the keyword", "10", "\n", "\r", true, 10},
        {"spaces before the end of line", "10", "\n", "  \r\n", true, 10},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Object 9, holding the number 10, takes up 18 bytes, so object 5 is at the offset 18 used
        // below. It serves the rows with an indirect length.
        std::string s = "9 0 obj 10 endobj\n5 0 obj\n<< " +
                        (r.length.empty() ? "" : "/Length " + r.length) + " >>\nstream" +
                        r.after_kw;
        // The data starts after the keyword and its line end, whichever form the row uses, and
        // data_start must be exactly this.
        const int64_t start = static_cast<int64_t>(s.size());
        s += data + r.before + "endstream\nendobj\n";
        memory_source m(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int64_t>(s.size()));
        object_header h;
        ASSERT_TRUE(read_object_header(m, 18, h));
        stream_extent e;
        // Object 9 is at 0, whatever generation is asked for: the header decides.
        const offset_lookup lookup = [](int64_t num, int64_t) { return num == 9 ? 0 : -1; };
        ASSERT_TRUE(read_stream_extent(m, h, lookup, e));
        EXPECT_EQ(s.compare(static_cast<size_t>(e.dict_start), 2, "<<"), 0);
        EXPECT_EQ(s.compare(static_cast<size_t>(e.dict_end) - 2, 2, ">>"), 0);
        EXPECT_EQ(e.data_start, start);
        EXPECT_EQ(e.data_end - e.data_start, r.data_len);
        EXPECT_EQ(e.by_length, r.by_length);
    }
}

TEST(XrefStreamExtent, WithoutEndstream) {
    struct row {
        const char* text;
        bool ok;
        int64_t data_len;
    };
    // With no "endstream" to confirm it, a length is accepted when it stays within the file: 4 of
    // the six bytes here. With 40, or with none, there is no way left to find the end, and the
    // read fails.
    const row rows[] = {
        {"1 0 obj << /Length 4 >> stream\nabcdef", true, 4}, // the length stays inside
        {"1 0 obj << /Length 40 >> stream\nabcdef", false, 0},
        {"1 0 obj << >> stream\nabcdef", false, 0},
        {"1 0 obj << /Length 4 >> endobj", false, 0},    // no stream keyword
        {"1 0 obj (text) endobj", false, 0},             // no dictionary
        {"1 0 obj << /Length 4 stream\nabcd", false, 0}, // the dictionary never closes
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string s = r.text;
        memory_source m(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int64_t>(s.size()));
        object_header h;
        // The header is read by itself and must succeed in all rows; the faults lie in what
        // follows it.
        ASSERT_TRUE(read_object_header(m, 0, h));
        stream_extent e;
        // No lookup is passed, since the lengths in these rows are direct or absent and no object
        // has to be found.
        EXPECT_EQ(read_stream_extent(m, h, nullptr, e), r.ok);
        if (r.ok) {
            EXPECT_EQ(e.data_end - e.data_start, r.data_len);
        }
    }
}

// ---------------------------------------------------------------------------
// Predictors

TEST(XrefPredictor, PngRowsOfEveryTypeRoundTrip) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failure can
    // be repeated with the same bytes.
    std::mt19937 rng(5);
    for (int bpp_bits : {8, 16, 24}) {
        for (int64_t cols : {1, 3, 7}) {
            SCOPED_TRACE(std::to_string(bpp_bits) + " bits, " + std::to_string(cols) + " columns");
            const int64_t bpp = bpp_bits / 8;
            const int64_t row = cols * bpp;
            std::string raw(static_cast<size_t>(row * 11), '\0');
            for (char& c : raw) c = static_cast<char>(rng() & 0xFF);
            // png_encode works on bytes with a left neighbour one byte back, so the
            // pixels are one byte wide here; wider pixels are checked by decoding.
            if (bpp == 1) {
                // Eleven row types for the eleven rows: each type occurs at least twice, in
                // changing company, and Paeth follows itself once. A row is restored from the one
                // above, so an error would spread to the rows after it.
                std::string enc = png_encode(raw, row, {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 2});
                // 15 is given although the rows use all five types: with a PNG predictor the type
                // byte of each row decides, not this number.
                predictor_params p{.predictor = 15, .colors = 1, .bits = 8, .columns = cols};
                const int64_t n = unpredict(reinterpret_cast<uint8_t*>(enc.data()),
                                            static_cast<int64_t>(enc.size()), p);
                // unpredict works in place and returns the length of the result, which is shorter
                // than its input by one type byte per row. The bytes beyond that length are left
                // over and not compared.
                ASSERT_EQ(n, static_cast<int64_t>(raw.size()));
                EXPECT_EQ(enc.substr(0, raw.size()), raw);
            } else {
                // Sub with pixels of bpp bytes: each byte adds the one bpp before it.
                std::string enc;
                for (int64_t r = 0; r < 11; r++) {
                    enc += '\1';
                    for (int64_t i = 0; i < row; i++) {
                        // The left neighbour is the same byte of the pixel before, so it is bpp
                        // bytes back. With two-byte pixels, byte 2 is reduced by byte 0, and bytes
                        // 0 and 1 have no neighbour and are written as they are.
                        const int left =
                            i >= bpp ? static_cast<uint8_t>(raw[r * row + i - bpp]) : 0;
                        enc += static_cast<char>((static_cast<uint8_t>(raw[r * row + i]) - left) &
                                                 0xFF);
                    }
                }
                predictor_params p{.predictor = 11, .colors = bpp, .bits = 8, .columns = cols};
                const int64_t n = unpredict(reinterpret_cast<uint8_t*>(enc.data()),
                                            static_cast<int64_t>(enc.size()), p);
                ASSERT_EQ(n, static_cast<int64_t>(raw.size()));
                EXPECT_EQ(enc.substr(0, raw.size()), raw);
            }
        }
    }
}

TEST(XrefPredictor, ParametersAndBadRows) {
    struct row {
        const char* name;
        std::string in;
        predictor_params p;
        int64_t len; // -1: refused
        std::string out;
    };
    // In "Up over two rows" the first row 1, 2 stands on zeros and the second adds to it: 1 + 1 =
    // 2 and 1 + 2 = 3. With two colors in TIFF the neighbour is two bytes back, so 1, 2, 1, 1
    // gives 1, 2, 2, 3. The last row asks for 2^40 bits, or 128 GB, per row and must be refused
    // before any memory is sized by it.
    const row rows[] = {
        {"none", "abc", {.predictor = 1}, 3, "abc"},
        {"PNG, incomplete last row dropped",
         std::string("\0ab\0c", 5),
         {.predictor = 12, .columns = 2},
         2,
         "ab"},
        {"PNG, Up over two rows",
         std::string("\2\1\2\2\1\1", 6),
         {.predictor = 12, .columns = 2},
         4,
         std::string("\1\2\2\3", 4)},
        {"PNG, row type 5", std::string("\5ab", 3), {.predictor = 12, .columns = 2}, -1, ""},
        {"TIFF, one color",
         std::string("\1\1\1\5\1\1", 6),
         {.predictor = 2, .columns = 3},
         6,
         std::string("\1\2\3\5\6\7", 6)},
        {"TIFF, two colors",
         std::string("\1\2\1\1", 4),
         {.predictor = 2, .colors = 2, .columns = 2},
         4,
         std::string("\1\2\2\3", 4)},
        {"TIFF, 16 bits", "abcd", {.predictor = 2, .bits = 16, .columns = 1}, -1, ""},
        {"unknown predictor", "abcd", {.predictor = 7}, -1, ""},
        {"zero columns", "abcd", {.predictor = 12, .columns = 0}, -1, ""},
        {"bits of 3", "abcd", {.predictor = 12, .bits = 3}, -1, ""},
        {"rows beyond a gigabyte",
         "abcd",
         {.predictor = 12, .colors = 64, .bits = 16, .columns = int64_t{1} << 30},
         -1,
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A copy is needed because the decoding overwrites its input and the rows are const.
        std::string buf = r.in;
        const int64_t n = unpredict(reinterpret_cast<uint8_t*>(buf.data()),
                                    static_cast<int64_t>(buf.size()), r.p);
        EXPECT_EQ(n, r.len);
        if (n >= 0) {
            EXPECT_EQ(buf.substr(0, static_cast<size_t>(n)), r.out);
        }
    }
}

// ---------------------------------------------------------------------------
// Byte sources

TEST(XrefSource, ReadsClipToTheSource) {
    const std::string s = "0123456789";
    const std::string path = fixture::write_temp("clip.bin", s);
    // Blocks of four bytes make the ten-byte file three blocks, the last one partly filled, so
    // several reads below cross a block edge.
    auto f = file_source::open(path.c_str(), 4);
    ASSERT_TRUE(f);
    memory_source m(reinterpret_cast<const uint8_t*>(s.data()), 10);
    byte_source* sources[] = {&m, f.get()};
    struct row {
        int64_t off, len;
        std::string want;
    };
    // A read gives the part of its range that lies in the source: -2 with length 4 covers -2 to 1
    // and yields the bytes 0 and 1. With a length of INT64_MAX, offset plus length does not fit in
    // 64 bits, so the end has to be worked out without that sum.
    const row rows[] = {{0, 3, "012"},
                        {8, 5, "89"},
                        {-2, 4, "01"},
                        {10, 1, ""},
                        {3, 0, ""},
                        {-5, 2, ""},
                        {2, INT64_MAX, "23456789"},
                        {5, 1, "5"}};
    for (byte_source* src : sources) {
        EXPECT_EQ(src->size(), 10);
        for (const row& r : rows) {
            const auto w = src->read(r.off, r.len);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data()), w.size()), r.want)
                << r.off << "+" << r.len;
        }
        // Reading outside the source is clipped and does not count as a failed read.
        EXPECT_FALSE(src->failed());
    }
    // A directory must be refused as firmly as a missing path, although on POSIX systems the open
    // call itself accepts a directory for reading.
    EXPECT_FALSE(file_source::open(fixture::temp_dir().c_str()));
    EXPECT_FALSE(file_source::open((fixture::temp_dir() + "/absent").c_str()));
}

TEST(XrefSource, ALazyReadingReadsOnlyTheTailAndTheSections) {
    // 8 MB of stream data between the objects and the sections at the end.
    builder b;
    b.basic();
    const std::string big(8 << 20, 'x');
    b.obj(4, "<< /Length " + std::to_string(big.size()) + " >>\nstream\n" + big + "\nendstream");
    const int64_t x0 = add_table(b, in_use(b, {1, 2, 3, 4}), "/Size 5 /Root 1 0 R");
    b.s += "startxref\n" + std::to_string(x0) + "\n%%EOF\n";
    b.obj(5, "(five)");
    const int64_t x1 =
        add_table(b, {{5, 'n', b.at[5], 0}}, "/Size 6 /Root 1 0 R /Prev " + std::to_string(x0));
    const std::string bytes = b.finish(x1);
    const std::string path = fixture::write_temp("lazy.pdf", bytes);

    auto f = file_source::open(path.c_str(), 4096);
    ASSERT_TRUE(f);
    const xref_result lazy = read_xref(*f, {.check_offsets = false});
    EXPECT_EQ(lazy.sections.size(), 2u);
    EXPECT_EQ(lazy.entries.size(), 6u);
    // The file is larger than 8 MB, so a limit of 64 KB holds only if the big stream is skipped.
    // Object 5 after it puts the two sections some distance apart, and both are still read within
    // the limit.
    EXPECT_LT(f->bytes_read(), 64 * 1024);

    // Checking every offset reads the objects' blocks too, and nothing between them.
    auto g = file_source::open(path.c_str(), 4096);
    ASSERT_TRUE(g);
    const xref_result full = read_xref(*g);
    EXPECT_TRUE(full.sound()) << full.detail;
    EXPECT_LT(g->bytes_read(), 128 * 1024);
}

TEST(XrefSource, CheckingEveryOffsetReadsTheFileAboutOnce) {
    // 20,000 small objects: each header is read where it stands, and the table in one read.
    builder b;
    b.basic();
    std::vector<int64_t> nums = {1, 2, 3};
    for (int64_t n = 4; n < 20004; n++) {
        b.obj(n, "(object " + std::to_string(n) + ")");
        nums.push_back(n);
    }
    const std::string bytes = b.finish(add_table(b, in_use(b, nums), "/Size 20004 /Root 1 0 R"));
    const std::string path = fixture::write_temp("many.pdf", bytes);
    auto f = file_source::open(path.c_str(), 4096);
    ASSERT_TRUE(f);
    const xref_result r = read_xref(*f);
    EXPECT_TRUE(r.sound()) << r.detail;
    // The bound is the file's size plus a tenth, and 64 KB more for the tail and whole blocks.
    // Reading a block again for each of the many objects it holds would go far beyond it.
    EXPECT_LT(f->bytes_read(), static_cast<int64_t>(bytes.size()) * 11 / 10 + 65536);
}

// ---------------------------------------------------------------------------
// The corpus

const char* problem_name(xref_problem p) {
    // The names are found by the numeric value of the problem, so their order must match the
    // enumerators of xref_problem. A value past the end of the list gives a question mark.
    static const char* const names[] = {"none",          "no_startxref",    "outside",
                                        "loop",          "no_section",      "bad_table",
                                        "bad_trailer",   "bad_stream",      "too_large",
                                        "entry_outside", "header_mismatch", "objstm_missing",
                                        "read_error"};
    const auto i = static_cast<size_t>(p);
    return i < std::size(names) ? names[i] : "?";
}

// Runs a command and gives its output and exit status.
std::string run(const std::string& cmd, int* status) {
    // Returns what the command writes to standard output. status is the raw value from pclose, so
    // comparing it with 0 is the right question to ask; it is not the bare exit code.
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    // The pipe is read until it is empty before it is closed, so a command with much output is not
    // cut off or left waiting for a reader.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    *status = pclose(p);
    return out;
}

std::string quoted(const std::string& path) {
    std::string q = "'";
    // Inside single quotes the shell takes every character as it is except the quote itself. That
    // one is written by closing the quotes, adding an escaped quote and opening them again: a'b
    // becomes 'a'\''b'.
    for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// qpdf's entries (from --show-xref) by number and generation.
std::map<std::pair<int64_t, int64_t>, std::string> qpdf_entries(const std::string& text) {
    std::map<std::pair<int64_t, int64_t>, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        long long num, gen;
        char rest[128];
        // All three parts must be there, so other lines of the output are passed over. The line
        // "3/0: uncompressed; offset = 115" is stored under 3 and 0 with the text after the colon.
        // The width 127 leaves room for the final zero in rest.
        if (std::sscanf(line.c_str(), "%lld/%lld: %127[^\n]", &num, &gen, rest) == 3)
            out[{num, gen}] = rest;
    }
    return out;
}

std::string qpdf_style(const xref_entry& e) {
    // Builds the same wording that qpdf prints, so entries are compared as text. Free entries must
    // be left out by the caller, because everything not in use is written as compressed here.
    if (e.kind == xref_kind::in_use) return "uncompressed; offset = " + std::to_string(e.offset());
    return "compressed; stream = " + std::to_string(e.stream()) +
           ", index = " + std::to_string(e.index());
}

TEST(XrefCorpus, EveryFileIsReadAlikeAndAgreesWithQpdf) {
    const std::string dir = fixture::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "corpus absent";
    int status = 0;
    run("qpdf --version >/dev/null 2>&1", &status);
    // Without qpdf the corpus is still read through both sources and its verdicts are counted; the
    // comparison alone is dropped.
    const bool have_qpdf = status == 0;

    int files = 0, sound = 0, compared = 0;
    std::map<std::string, int> reasons;
    std::vector<std::string> mismatches;
    for (const std::string& name : fixture::list_dir(dir)) {
        // The length is tested first because substr would throw on a name shorter than four
        // characters.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".pdf") continue;
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        const std::string bytes = fixture::read_file(path);
        files++;
        const xref_result r = read_both(bytes);
        if (r.sound()) {
            sound++;
        } else {
            // The detail is cut at its first digit, so files with the same fault at different
            // offsets or objects are counted together. A detail without digits is kept whole.
            reasons[std::string(problem_name(r.problem)) + ": " +
                    r.detail.substr(0, r.detail.find_first_of("0123456789"))]++;
        }
        if (!have_qpdf) continue;
        // Files that qpdf reads without a warning: its entries match ours. qpdf also
        // lists the older generations of a number that a newer section reused; we
        // keep the newest only.
        run("qpdf --check " + quoted(path) + " >/dev/null 2>&1", &status);
        // qpdf exits with 0 only when it has neither errors nor warnings, so a file it had to
        // repair, whose entries may be its own reconstruction, is not compared.
        if (status != 0) continue;
        const auto q =
            qpdf_entries(run("qpdf --show-xref " + quoted(path) + " 2>/dev/null", &status));
        compared++;
        // Collects our numbers for the second pass. The first pass looks for each of our entries
        // in qpdf's list, the second for numbers that qpdf has and we lack. The second goes by
        // number alone, so an older generation that qpdf also lists is no mismatch.
        std::set<int64_t> ours;
        for (const xref_entry& e : r.entries) {
            if (e.kind == xref_kind::free) continue;
            ours.insert(e.num);
            const auto it = q.find({e.num, e.gen()});
            if (it == q.end() || it->second != qpdf_style(e))
                mismatches.push_back(name + ": object " + std::to_string(e.num) + " " +
                                     qpdf_style(e) + ", qpdf " +
                                     (it == q.end() ? "none" : it->second));
        }
        for (const auto& [key, text] : q)
            if (!ours.count(key.first))
                mismatches.push_back(name + ": qpdf lists " + std::to_string(key.first) + "/" +
                                     std::to_string(key.second) + " " + text);
    }
    std::cout << "[ corpus  ] " << files << " files, " << sound << " sound; " << compared
              << " compared with qpdf, " << mismatches.size() << " mismatches\n";
    for (const auto& [reason, n] : reasons)
        std::cout << "[ unsound ] " << n << "  " << reason << "\n";
    for (const std::string& m : mismatches) std::cout << "[ differs ] " << m << "\n";
    // The differences are gathered and printed before this line, so one run shows all of them and
    // not just the first.
    EXPECT_TRUE(mismatches.empty());
    // More than half of the files must be sound, for example 5 of 9. An empty corpus directory
    // fails here too, since 0 is not greater than 0, so a test that read nothing cannot pass.
    EXPECT_GT(sound, files / 2);
}

} // namespace
