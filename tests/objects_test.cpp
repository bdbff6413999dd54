// Tests of the object scan: header recognition, stream extents from /Length
// and "endstream", and the removal of nested headers and incomplete streams.
#include "doc/dict.hpp"
#include "doc/scan.hpp"
#include "load/load.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <random>
#include <string>
#include <vector>

using folvane::doc;
using folvane::obj;
using namespace std::string_literals;

namespace {

// The table after the header scan alone.
std::vector<obj> scan_only(doc& d, const std::string& bytes) {
    fixture::set_bytes(d, bytes);
    folvane::scan_objects(d);
    return d.objs;
}

// The table after the three steps.
std::vector<obj> scan_all(doc& d, const std::string& bytes) {
    fixture::set_bytes(d, bytes);
    folvane::scan_objects(d);
    folvane::resolve_stream_ends(d);
    folvane::drop_nested_objects(d);
    return d.objs;
}

std::vector<int64_t> nums(const std::vector<obj>& t) {
    std::vector<int64_t> out;
    for (const obj& o : t) out.push_back(o.num);
    return out;
}

int64_t at(const std::string& s, const std::string& what, size_t from = 0) {
    size_t p = s.find(what, from);
    EXPECT_NE(p, std::string::npos) << what;
    return static_cast<int64_t>(p);
}

// A stream object numbered num with the given dictionary body and data,
// "endstream" on its own line.
std::string stream_obj(int num, const std::string& dict, const std::string& data) {
    return std::to_string(num) + " 0 obj\n<<" + dict + ">>\nstream\n" + data +
           "\nendstream\nendobj\n";
}

TEST(ObjectScan, TinyOrHeaderlessFilesGiveEmptyTable) {
    doc d;
    for (const char* bytes : {"", "1", "obj", "0 obj", "1 0 obj", "no objects here at all endobj"})
        EXPECT_TRUE(scan_all(d, bytes).empty()) << bytes;
}

TEST(ObjectScan, FieldsOfPlainAndStreamObjects) {
    doc d;
    const std::string s =
        "%PDF-1.4\n7 3 obj\n<< /Type /Page >>\nendobj\n" + stream_obj(8, "/Length 5", "hello");
    auto t = scan_all(d, s);
    ASSERT_EQ(t.size(), 2u);
    const obj& a = t[0];
    EXPECT_EQ(a.num, 7);
    EXPECT_EQ(a.gen, 3);
    EXPECT_EQ(a.offset, at(s, "7 3 obj"));
    EXPECT_EQ(a.obj_kw, at(s, "obj"));
    EXPECT_EQ(a.dict_start, at(s, "<<"));
    EXPECT_EQ(a.endobj_pos, at(s, "endobj"));
    EXPECT_EQ(a.has_stream, 0);
    EXPECT_EQ(a.stream_kw, -1);
    EXPECT_EQ(a.stream_start, -1);
    EXPECT_EQ(a.stream_end, -1);
    EXPECT_EQ(a.in_objstm, 0);
    EXPECT_EQ(a.body, nullptr);
    EXPECT_EQ(a.body_len, 0);

    const obj& b = t[1];
    const int64_t off = at(s, "8 0 obj");
    EXPECT_EQ(b.num, 8);
    EXPECT_EQ(b.offset, off);
    EXPECT_EQ(b.obj_kw, off + 4);
    EXPECT_EQ(b.dict_start, at(s, "<<", static_cast<size_t>(off)));
    EXPECT_EQ(b.has_stream, 1);
    EXPECT_EQ(b.stream_kw, at(s, "stream\n", static_cast<size_t>(off)));
    EXPECT_EQ(b.stream_start, at(s, "hello"));
    EXPECT_EQ(b.stream_end, at(s, "hello") + 5);
    EXPECT_EQ(b.endobj_pos, at(s, "endobj", static_cast<size_t>(off)));
}

TEST(ObjectScan, HeaderShapes) {
    struct row {
        std::string bytes;
        int64_t num; // -1: not indexed
        int64_t gen;
        int64_t offset;
    };
    const std::vector<row> rows = {
        {"1 0 obj 5 endobj", 1, 0, 0},
        {"123 0 obj 5 endobj", 123, 0, 0},
        {"5  0 obj 5 endobj", 5, 0, 0},
        {"x 12 345 obj 5 endobj", 12, 345, 2},
        {"x 0 0 obj 5 endobj", -1, 0, 0},
        {"x 00 0 obj 5 endobj", -1, 0, 0},
        {"xa1 0 obj 5 endobj", -1, 0, 0},
        {"x 1 0obj 5 endobj", -1, 0, 0},
        {"x/1 0 obj 5 endobj", 1, 0, 2},
        {"x-1 0 obj 5 endobj", 1, 0, 2},
        {"x(1 0 obj 5 endobj", 1, 0, 2},
        {"x\n4\n0\nobj 5 endobj", 4, 0, 2},
        {"x\r4\r0\robj 5 endobj", 4, 0, 2},
        {"x\v4\v0\vobj 5 endobj", 4, 0, 2},
        {"x\f4\t0 \r\n obj 5 endobj", 4, 0, 2},
        {"x 4\0"
         "0 obj 5 endobj"s,
         -1, 0, 0},
        {"x 4 0\0obj 5 endobj"s, -1, 0, 0},
        {"  0 obj 5 endobj", -1, 0, 0},    // the generation is not preceded by a number
        {"0 obj 5 endobj", -1, 0, 0},      // the generation starts the file
        {"x 1 0 objx 5 endobj", -1, 0, 0}, // "obj" not a whole word
        {"x 1 0 obj5 endobj", -1, 0, 0},
        {"x 1 0 % obj 5 endobj", -1, 0, 0},
        {"x 9 0 obj<</A 1>>endobj", 9, 0, 2},
        {"x 9 0 obj % note\n%\r<</A 1>>endobj", 9, 0, 2}, // comments before the value
        {"%%EOF4 0 obj 5 endobj", 4, 0, 5},               // an update glued to the end marker
        {"x%EOF4 0 obj 5 endobj", -1, 0, 0},
        {"%%EOFx4 0 obj 5 endobj", -1, 0, 0},
    };
    doc d;
    for (const row& r : rows) {
        auto t = scan_all(d, r.bytes);
        if (r.num < 0) {
            EXPECT_TRUE(t.empty()) << r.bytes;
            continue;
        }
        ASSERT_EQ(t.size(), 1u) << r.bytes;
        EXPECT_EQ(t[0].num, r.num) << r.bytes;
        EXPECT_EQ(t[0].gen, r.gen) << r.bytes;
        EXPECT_EQ(t[0].offset, r.offset) << r.bytes;
    }
}

TEST(ObjectScan, ObjectWithoutEndobjEndsAtTheNextHeaderOrSection) {
    doc d;
    // The last object, without "endobj", runs to the end of the file.
    std::string s = "1 0 obj 5 endobj 2 0 obj 6";
    auto t = scan_all(d, s);
    ASSERT_EQ(nums(t), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(t[1].endobj_pos, static_cast<int64_t>(s.size()));
    // An object without its own "endobj" ends where the next header starts.
    s = "1 0 obj 5\n2 0 obj 6 endobj";
    t = scan_all(d, s);
    ASSERT_EQ(nums(t), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(t[0].endobj_pos, at(s, "2 0 obj"));
    EXPECT_EQ(t[1].endobj_pos, at(s, "endobj"));
    // Or at a cross-reference section or trailer before that header.
    for (const std::string kw : {"xref", "trailer", "startxref"}) {
        s = "1 0 obj << /A 1 >>\n" + kw + " junk\n2 0 obj 6 endobj";
        t = scan_all(d, s);
        ASSERT_EQ(nums(t), (std::vector<int64_t>{1, 2})) << kw;
        EXPECT_EQ(t[0].endobj_pos, at(s, kw)) << kw;
    }
    // A stream with its end but without "endobj" stops at the next header too.
    s = "1 0 obj << /Length 2 >>\nstream\nab\nendstream\n2 0 obj 6 endobj";
    t = scan_all(d, s);
    ASSERT_EQ(nums(t), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(t[0].stream_end - t[0].stream_start, 2);
    EXPECT_EQ(t[0].endobj_pos, at(s, "2 0 obj"));
    // A dictionary that never closes still finds its "endobj".
    t = scan_all(d, "3 0 obj << /A 1 endobj");
    ASSERT_EQ(nums(t), (std::vector<int64_t>{3}));
    EXPECT_EQ(t[0].dict_start, 8);
    // Comment lines between "obj" and the dictionary are passed over, so an
    // object written with the note some writers put before it keeps its dictionary.
    const std::string c = "3 0 obj\n%% Object stream: object 3\n<< /A 1 >>\nendobj";
    t = scan_all(d, c);
    ASSERT_EQ(nums(t), (std::vector<int64_t>{3}));
    EXPECT_EQ(t[0].dict_start, at(c, "<<"));
}

TEST(ObjectScan, StreamDataStart) {
    struct row {
        std::string after; // bytes after "stream"
        int64_t skip;      // data start minus the keyword's position
    };
    const std::vector<row> rows = {
        {"\r\nDATA", 8}, {"\nDATA", 7}, {"\rDATA", 7}, {"  \t\r\nDATA", 11}, {" \nDATA", 8},
        {"\t\rDATA", 8}, {"%DATA", 7},  {"  DATA", 7}, {"\fDATA", 7},        {"\r\r\nDATA", 7},
    };
    doc d;
    for (const row& r : rows) {
        const std::string s = "1 0 obj <<>>stream" + r.after + " endstream endobj";
        auto t = scan_only(d, s);
        ASSERT_EQ(t.size(), 1u) << r.after;
        EXPECT_EQ(t[0].stream_kw, at(s, "stream"));
        EXPECT_EQ(t[0].stream_start - t[0].stream_kw, r.skip) << r.after;
        EXPECT_EQ(t[0].endobj_pos, -1); // not looked for before the end is known
    }
    // At the end of the file.
    for (const char* tail : {"", "\r", "\n", " \r", "\r\n"}) {
        const std::string s = std::string("1 0 obj <<>>stream") + tail;
        auto t = scan_only(d, s);
        ASSERT_EQ(t.size(), 1u) << tail;
        EXPECT_EQ(t[0].stream_start, static_cast<int64_t>(s.size())) << tail;
    }
    // Blanks up to the end: the byte after the keyword is passed over.
    EXPECT_EQ(scan_only(d, "1 0 obj <<>>stream   ")[0].stream_start, 19);
    // Only PDF whitespace may stand between ">>" and the keyword.
    for (const char* mid : {"%c\nstream\n", "\vstream\n", "streamX\n"}) {
        auto t = scan_only(d, std::string("1 0 obj <<>>") + mid + "x endstream endobj");
        ASSERT_EQ(t.size(), 1u) << mid;
        EXPECT_EQ(t[0].has_stream, 0) << mid;
    }
}

// The data length of the one stream of a file, or -1 when it was removed.
int64_t data_len(doc& d, const std::string& s) {
    auto t = scan_all(d, s);
    for (const obj& o : t)
        if (o.has_stream) return o.stream_end - o.stream_start;
    return -1;
}

TEST(StreamEnds, DirectLength) {
    doc d;
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 5", "hello")), 5); // excludes the EOL
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 6", "hello")), 6); // includes it
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 0", "")), 0);
    // Too long or too short: the search cuts one end of line.
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 50", "hello")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 2", "hello")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 2", "hello\r")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 2", "hello\n")), 6);
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 9>>stream\nhello\rendstream endobj"), 5);
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 9>>stream\nhello endstream endobj"), 6);
    // The search takes "endstream" whatever stands before it: data may run right up
    // to it ("helloendstream", as readers find it), so that a wrong length never
    // takes in the objects after the stream. One that a letter follows is another word.
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 9>>stream\nhelloendstream endobj"), 5);
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 99>>stream\nhelloendstream endobj"), 5);
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 9>>stream\nhelloendstreams endobj"), 9);
    // White space before "endstream" may include VT but not NUL.
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 3>>stream\nabc \v\t\nendstream endobj"), 3);
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 3>>stream\nabc\0\nendstream endobj"s), 4);
    // "endstream" after the length need not be a whole word; the search's must.
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 3>>stream\nabcendstreamX endstream endobj"), 3);
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 1>>stream\nabcendstreamX\nendstream endobj"), 13);
    // Long white space between the data and "endstream".
    const std::string run(300, ' ');
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 3>>stream\nabc" + run + "endstream endobj"), 3);
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 250>>stream\nabc" + run + "endstream endobj"), 250);
    EXPECT_EQ(data_len(d, "1 0 obj<</Length 250>>stream\nabc" + run + "x endstream endobj"), 305);
    // A length far past the end of the file.
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 9223372036854775807", "hello")), 5);
}

TEST(StreamEnds, LengthValueForms) {
    doc d;
    const std::string two = "0123456789\nendstream"; // verifies both 10 and 20
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length -1 /Length 5", "hello\n")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length /Foo /Length 5", "hello\n")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length - /Length 5", "hello\n")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length (7) /Length 5", "hello\n")), 5);
    // An array is no length: the data runs to the first "endstream".
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length [20]", two)), 10);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length [] /Length 20", two)), 20);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 20 5", two)), 20);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 20 /Length 10", two)), 10); // the last counts
    EXPECT_EQ(data_len(d, stream_obj(1, "/Lengthy 3 /Length 5", "hello\n")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Len#67th 5", "hello\n")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length % 20\n10", two)), 10);
    // Only the stream dictionary's own /Length counts, not one nested or in a string.
    EXPECT_EQ(data_len(d, stream_obj(1, "/DecodeParms << /Length 20 >>", two)), 10);
    EXPECT_EQ(data_len(d, stream_obj(1, "/T (/Length 20)", two)), 10);
    // The value is read from the second byte after the name.
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 5", "hello\n")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length5 /Length 6", "hello\n")), 6);
    // No usable /Length at all: the data runs to "endstream", as with a wrong one.
    EXPECT_EQ(data_len(d, stream_obj(1, "", "hello")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length /Foo", "hello")), 5);
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length ", "hello")), 5);
}

TEST(StreamEnds, IndirectLength) {
    doc d;
    const std::string st = stream_obj(1, "/Length 12 0 R", "hello\n"); // searched: 6
    EXPECT_EQ(data_len(d, st + "12 0 obj\n5\nendobj\n"), 5);
    EXPECT_EQ(data_len(d, st + "12 0 obj 345 endobj\n"), 6); // 345 is not verified
    EXPECT_EQ(data_len(d, st + "12 7 obj 5 endobj\n"), 5);   // generation not compared
    EXPECT_EQ(data_len(d, "12 0 obj 5 endobj\n" + st), 5);   // holder before the stream
    // The first record of that number is the holder.
    EXPECT_EQ(data_len(d, st + "12 0 obj 5 endobj\n12 0 obj 4 endobj\n"), 5);
    EXPECT_EQ(data_len(d, st + "12 0 obj -5 endobj\n12 0 obj 5 endobj\n"), 6);
    // Missing holder, a stream holder, or one holding no integer: the data
    // runs to "endstream".
    EXPECT_EQ(data_len(d, st), 6);
    EXPECT_EQ(data_len(d, st + "12 0 obj /Five endobj\n"), 6);
    auto t = scan_all(d, st + stream_obj(12, "/Length 1", "x"));
    EXPECT_EQ(nums(t), (std::vector<int64_t>{1, 12}));
    // The last /Length counts, a reference or not.
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 12 0 R /Length 5", "hello\n")), 5);
    EXPECT_EQ(
        data_len(d, stream_obj(1, "/Length 4 /Length 12 0 R", "hello\n") + "12 0 obj 5 endobj\n"),
        5);
    // "R" must end the reference; without it the first integer is the length.
    EXPECT_EQ(data_len(d, stream_obj(1, "/Length 5 0 Rx", "hello\n") + "5 0 obj 2 endobj"), 5);
    EXPECT_EQ(
        data_len(d, "1 0 obj<</Length 5 0 R>>stream\nhello\n\nendstream endobj 5 0 obj 5 endobj"),
        5);
}

TEST(StreamEnds, MissingEndstream) {
    doc d;
    // No "endstream" anywhere: the length as written ends the data, and the
    // objects after it stay.
    auto t =
        scan_all(d, "4 0 obj 1 endobj\n1 0 obj << /Length 5 >>\nstream\nhello 2 0 obj 5 endobj "
                    "3 0 obj << >> endobj");
    EXPECT_EQ(nums(t), (std::vector<int64_t>{4, 1, 2, 3}));
    // A length beyond the file: the stream runs to the end and is dropped with
    // what it holds.
    t = scan_all(d, "4 0 obj 1 endobj\n1 0 obj << /Length 500 >>\nstream\nhello 2 0 obj 5 endobj");
    EXPECT_EQ(nums(t), (std::vector<int64_t>{4}));
    // "endstream" found but no "endobj" after it: the stream is kept, what its
    // data holds is not.
    t = scan_all(d, "4 0 obj 1 endobj 1 0 obj <</Length 99>> stream\n2 0 obj 5 endobj\nendstream");
    EXPECT_EQ(nums(t), (std::vector<int64_t>{4, 1}));
}

TEST(StreamEnds, LengthBeforeADamagedOrMissingKeywordStands) {
    // Where the length lands on the object's end with "endstream" damaged, cut or left
    // out, the data ends there: the search would run on into the objects after it.
    doc d;
    const struct {
        const char* tail; // what follows the five bytes of data
        bool stands;      // else the data runs on to the next "endstream"
    } cases[] = {
        {"\nendstre\xA7m\nendobj\n", true},
        {"\nend\nendobj\n", true},
        {"\nendobj\n", true},
        {" endstreamX\nendobj\n", true},
        // Anything else after the length: the search finds the later "endstream" and
        // what lies before it is the stream's data.
        {"\nxyz\nendobj\n", false},
        {"\nendfoo bar endobj\n", false},
    };
    for (const auto& c : cases) {
        const std::string s = "1 0 obj <</Length 5>> stream\nhello"s + c.tail +
                              "2 0 obj << /A 1 >> endobj\n"
                              "3 0 obj <</Length 1>> stream\nx\nendstream endobj";
        auto t = scan_all(d, s);
        ASSERT_FALSE(t.empty()) << c.tail;
        EXPECT_EQ(t[0].stream_end - t[0].stream_start == 5, c.stands) << c.tail;
        EXPECT_EQ(nums(t), c.stands ? (std::vector<int64_t>{1, 2, 3}) : (std::vector<int64_t>{1}))
            << c.tail;
    }
}

TEST(StreamEnds, DataRunningIntoEndstreamKeepsTheObjectsAfterIt) {
    // A content stream written without an end of line before "endstream" and with a
    // wrong /Length: the font objects after it stay objects, with or without a table.
    const std::string content = "<< /Length 99 >>\nstream\nBT (hi) Tj ET endendstream";
    const std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        content,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length 4 >>\nstream\nabcd\nendstream"};
    const std::string with_table = fixture::make_pdf(objs);
    const std::string without = with_table.substr(0, with_table.rfind("xref\n"));
    for (const std::string& bytes : {with_table, without}) {
        doc d;
        auto t = scan_all(d, bytes);
        EXPECT_EQ(nums(t), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
        for (const obj& o : t) {
            if (o.num != 4) continue;
            EXPECT_EQ(bytes.substr(static_cast<size_t>(o.stream_start),
                                   static_cast<size_t>(o.stream_end - o.stream_start)),
                      "BT (hi) Tj ET end");
        }
    }
}

TEST(NestedObjects, HeadersInsideStreamDataAreRemoved) {
    doc d;
    const std::string inner =
        "2 0 obj 5 endobj\n3 0 obj << /Length 1 >> stream\nx\nendstream endobj";
    auto t = scan_all(d, stream_obj(1, "/Length 999", inner) + "4 0 obj 4 endobj");
    EXPECT_EQ(nums(t), (std::vector<int64_t>{1, 4}));
    // A header on the first data byte counts as inside.
    t = scan_all(d, stream_obj(1, "/Length 16", "2 0 obj 5 endobj"));
    EXPECT_EQ(nums(t), (std::vector<int64_t>{1}));
    // A stream without /Length still contributes its range up to "endstream".
    t = scan_all(d, stream_obj(1, "", "2 0 obj 5 endobj"));
    EXPECT_EQ(nums(t), (std::vector<int64_t>{1}));
    // Ranges nested in each other: the running maximum covers the outer one.
    const std::string outer =
        "x 2 0 obj << /Length 1 >> stream\ny\nendstream endobj 3 0 obj 3 endobj";
    t = scan_all(d, stream_obj(1, "/Length " + std::to_string(outer.size()), outer));
    EXPECT_EQ(nums(t), (std::vector<int64_t>{1}));
}

TEST(NestedObjects, RemovalKeepsFileOrder) {
    doc d;
    auto t = scan_all(d, "1 0 obj 1 endobj " + stream_obj(5, "/Length 16", "2 0 obj 2 endobj") +
                             "3 0 obj 3 endobj 4 0 obj 4 endobj");
    EXPECT_EQ(nums(t), (std::vector<int64_t>{1, 5, 3, 4}));
    t = scan_all(d, "1 0 obj 1 endobj " + stream_obj(5, "/Length 16", "2 0 obj 2 endobj") +
                        "3 0 obj 3 endobj " + stream_obj(6, "/Length 16", "7 0 obj 7 endobj"));
    EXPECT_EQ(nums(t), (std::vector<int64_t>{1, 5, 3, 6}));
}

// The "stream" keyword after the dictionary at v, found by a plain walk; c is set to
// the dictionary's close.
int64_t plain_stream_kw(const uint8_t* b, int64_t len, int64_t v, int64_t& c) {
    using namespace folvane;
    c = dict_end(b, v, len);
    if (c < 0) return -1;
    int64_t i = skip_ws(b, c + 2, len);
    return kw_at(b, i, len, "stream") ? i : -1;
}

// The header scan transcribed without shortcuts: kw_at at every position,
// a plain dictionary walk and find_kw for each header.
std::vector<obj> reference_scan(const std::string& s) {
    using namespace folvane;
    std::vector<obj> out;
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int64_t>(s.size());
    for (int64_t p = 0; p + 4 <= len; p++) {
        if (!kw_at(b, p, len, "obj") || p < 2) continue;
        int64_t i = p - 1;
        while (i >= 1 && is_ascii_ws(b[i])) i--;
        if (i < 1 || !is_digit(b[i])) continue;
        int64_t ge = i;
        while (i >= 0 && is_digit(b[i])) i--;
        if (i < 1 || !is_ascii_ws(b[i])) continue;
        int64_t gs = i + 1;
        while (i >= 1 && is_ascii_ws(b[i])) i--;
        int64_t ne = i, ns = i;
        if (i < 1) {
            if (!is_digit(b[0])) continue;
            ns = ne = 0;
        } else {
            if (!is_digit(b[i])) continue;
            while (ns - 1 >= 0 && is_digit(b[ns - 1])) ns--;
            if (ns > 0 && is_alnum(b[ns - 1]) &&
                !(ns >= 5 && std::memcmp(b + ns - 5, "%%EOF", 5) == 0))
                continue;
        }
        obj r;
        uint64_t n = 0, g = 0;
        for (int64_t k = ns; k <= ne; k++) n = n * 10 + (b[k] - '0');
        for (int64_t k = gs; k <= ge; k++) g = g * 10 + (b[k] - '0');
        r.num = static_cast<int64_t>(n);
        r.gen = static_cast<int64_t>(g);
        if (r.num < 1) continue;
        r.offset = ns;
        r.obj_kw = p;
        int64_t v = skip_ws(b, p + 3, len);
        while (v < len && b[v] == '%') {
            while (v < len && b[v] != '\n' && b[v] != '\r') v++;
            v = skip_ws(b, v, len);
        }
        if (v < len && b[v] == '<') {
            r.dict_start = v;
            int64_t c;
            int64_t k = plain_stream_kw(b, len, v, c);
            if (k >= 0) {
                r.stream_kw = k;
                r.has_stream = true;
                out.push_back(r);
                continue;
            }
            r.endobj_pos = find_kw(b, len, c >= 0 ? c + 2 : v, "endobj");
        } else {
            r.endobj_pos = find_kw(b, len, p + 3, "endobj");
        }
        out.push_back(r);
    }
    return out;
}

// Random files of PDF-ish tokens, long enough for dictionaries that stay
// open past the short-walk limit, scanned both ways.
TEST(ObjectScan, MatchesPlainTranscriptionOnRandomTokens) {
    const std::vector<std::string> tokens = {"1 0 obj ",   "22 0 obj",
                                             " 3 1 obj\n", "<<",
                                             "<<",         ">>",
                                             ">>",         ">>",
                                             "<",          ">",
                                             "(",          ")",
                                             "\\",         "stream\n",
                                             "endobj",     " endobj ",
                                             "endstream",  "/Length 5 ",
                                             " ",          "\n",
                                             "x",          "7",
                                             "%",          "\r\n",
                                             "obj",        "<< /A (x) >> stream\r\n",
                                             "j",          "ob",
                                             "<a>",        "% >> (\n",
                                             "<ab",        "/N",
                                             "(endobj)",   "% endobj\n"};
    std::mt19937 rng(12345);
    doc d;
    for (int round = 0; round < 6; round++) {
        std::string s;
        const size_t target = round < 3 ? 2000 : 160000;
        // Later rounds lean on "<<" so that dictionaries stay open for long.
        while (s.size() < target) {
            size_t k = rng() % tokens.size();
            if (round >= 3 && rng() % 4 == 0) k = 3;
            if (round >= 3 && (tokens[k][0] == '1' || tokens[k][0] == '2') && rng() % 8 != 0)
                continue;
            s += tokens[k];
        }
        auto want = reference_scan(s);
        auto got = scan_only(d, s);
        ASSERT_EQ(got.size(), want.size()) << "round " << round;
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_EQ(got[i].num, want[i].num);
            EXPECT_EQ(got[i].gen, want[i].gen);
            EXPECT_EQ(got[i].offset, want[i].offset);
            EXPECT_EQ(got[i].obj_kw, want[i].obj_kw);
            EXPECT_EQ(got[i].dict_start, want[i].dict_start);
            EXPECT_EQ(got[i].stream_kw, want[i].stream_kw) << "round " << round << " at " << i;
            EXPECT_EQ(got[i].endobj_pos, want[i].endobj_pos);
        }
    }
}

// Hostile repetitions that would cost a search to the end of the file per header.
TEST(ObjectScan, RepeatedHeadersStayLinear) {
    doc d;
    std::vector<std::string> files;
    for (const char* unit : {"1 0 obj ", "1 0 obj <<", "1 0 obj <<(", "1 0 obj <<>>stream\n",
                             "1 0 obj <</Length 9>>stream\n"}) {
        std::string s;
        while (s.size() < (1u << 20)) s += unit;
        files.push_back(s);
    }
    // Headers inside one long string of an unclosed dictionary.
    std::string s = "1 0 obj << (";
    while (s.size() < (1u << 20)) s += "1 0 obj << ";
    files.push_back(s + ")");
    // Many stream lengths that land in one long run of white space.
    s.clear();
    for (int i = 0; i < 20000; i++) s += "1 0 obj <</Length 900000>>stream\n";
    s += std::string(600000, ' ') + "endstream endobj";
    files.push_back(s);
    for (const std::string& f : files) {
        auto t0 = std::chrono::steady_clock::now();
        scan_all(d, f);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(secs, 2.0) << f.substr(0, 40);
    }
}

TEST(ObjectScan, CorpusMatchesTranscriptionAndKeepsExtentsOrdered) {
    const std::string dir = fixture::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "corpus absent";
    const std::string manifest = fixture::read_file(dir + "/MANIFEST.tsv");
    size_t files = 0;
    for (size_t p = manifest.find('\n'); p != std::string::npos && p + 1 < manifest.size();) {
        size_t nl = manifest.find('\n', p + 1);
        std::string line = manifest.substr(p + 1, nl == std::string::npos ? nl : nl - p - 1);
        p = nl;
        std::string name = line.substr(0, line.find('\t'));
        std::string bytes = fixture::read_file(dir + "/" + name);
        if (bytes.empty()) continue;
        files++;
        doc d;
        auto want = reference_scan(bytes);
        auto got = scan_only(d, bytes);
        ASSERT_EQ(got.size(), want.size()) << name;
        for (size_t i = 0; i < want.size(); i++) {
            ASSERT_EQ(got[i].offset, want[i].offset) << name;
            ASSERT_EQ(got[i].stream_kw, want[i].stream_kw) << name;
            ASSERT_EQ(got[i].endobj_pos, want[i].endobj_pos) << name;
        }
        auto t = scan_all(d, bytes);
        for (const obj& o : t) {
            ASSERT_GE(o.num, 1) << name;
            ASSERT_LT(o.offset, o.endobj_pos) << name;
            if (o.has_stream) {
                ASSERT_LT(o.offset, o.dict_start) << name;
                ASSERT_LT(o.dict_start, o.stream_kw) << name;
                ASSERT_LT(o.stream_kw, o.stream_start) << name;
                ASSERT_LE(o.stream_start, o.stream_end) << name;
                ASSERT_LT(o.stream_end, o.endobj_pos) << name;
                ASSERT_LE(o.stream_end, d.len) << name;
            }
        }
    }
    EXPECT_GT(files, 100u);
}

} // namespace
