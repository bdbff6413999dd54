// Tests of object-stream expansion: decoding (raw and zlib), /N and /First,
// the header pairs, entry lengths and the records appended to the table.
#include "load/load.hpp"
#include "support/encode.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using folvane::doc;
using folvane::obj;
using namespace std::string_literals;

namespace {

using entries = std::vector<std::pair<long, std::string>>;

// Header pairs followed by the texts; *first is the header's length.
std::string pack(const entries& es, size_t* first) {
    std::string head, body;
    for (const auto& [num, text] : es) {
        head += std::to_string(num) + " " + std::to_string(body.size()) + " ";
        body += text;
    }
    *first = head.size();
    return head + body;
}

std::string zlib(const std::string& raw) {
    uLongf n = compressBound(raw.size());
    std::string out(n, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &n,
                       reinterpret_cast<const Bytef*>(raw.data()), raw.size()),
              Z_OK);
    out.resize(n);
    return out;
}

// An object stream object numbered num with its data and dictionary entries.
std::string container(int num, const std::string& dict, const std::string& data) {
    return std::to_string(num) + " 0 obj\n<< /Type /ObjStm " + dict + " /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

// A raw (unfiltered) container with /N and /First matching its entries.
std::string raw_container(int num, const entries& es) {
    size_t first = 0;
    std::string data = pack(es, &first);
    return container(num, "/N " + std::to_string(es.size()) + " /First " + std::to_string(first),
                     data);
}

// Loads bytes through the object scan and the expansion; the appended records.
std::vector<obj> expand(doc& d, const std::string& bytes) {
    fixture::set_bytes(d, bytes);
    folvane::scan_objects(d);
    folvane::resolve_stream_ends(d);
    folvane::drop_nested_objects(d);
    const size_t before = d.objs.size();
    folvane::expand_objstms(d);
    return {d.objs.begin() + static_cast<std::ptrdiff_t>(before), d.objs.end()};
}

std::vector<std::pair<long, std::string>> texts(const std::vector<obj>& t) {
    std::vector<std::pair<long, std::string>> out;
    for (const obj& o : t)
        out.emplace_back(
            static_cast<long>(o.num),
            std::string(reinterpret_cast<const char*>(o.body), static_cast<size_t>(o.body_len)));
    return out;
}

const entries k_three = {{10, "<< /A 1 >>"}, {11, "[1 2 3]"}, {12, "(text)"}};

TEST(ObjStm, RawContainerRecords) {
    doc d;
    auto t = expand(d, "%PDF-1.5\n" + raw_container(5, k_three));
    EXPECT_EQ(texts(t), k_three);
    for (const obj& o : t) {
        EXPECT_EQ(o.gen, 0);
        EXPECT_EQ(o.offset, -1);
        EXPECT_EQ(o.dict_start, -1);
        EXPECT_EQ(o.stream_kw, -1);
        EXPECT_EQ(o.stream_start, -1);
        EXPECT_EQ(o.stream_end, -1);
        EXPECT_EQ(o.endobj_pos, -1);
        EXPECT_FALSE(o.has_stream);
        EXPECT_TRUE(o.in_objstm);
    }
    // The container itself stays in the table, in front of its records.
    ASSERT_EQ(d.objs.size(), 4u);
    EXPECT_EQ(d.objs[0].num, 5);
}

TEST(ObjStm, ContainerTest) {
    doc d;
    size_t first = 0;
    const std::string data = pack(k_three, &first);
    const std::string nf = "/N 3 /First " + std::to_string(first);
    // Only a top-level /Type /ObjStm makes a container.
    auto cont = [&](const std::string& dict) {
        return "1 0 obj\n<< " + dict + " " + nf + " /Length " + std::to_string(data.size()) +
               " >>\nstream\n" + data + "\nendstream\nendobj\n";
    };
    EXPECT_EQ(expand(d, cont("/Type /ObjStm")).size(), 3u);
    EXPECT_EQ(expand(d, cont("/Type /Obj#53tm")).size(), 3u);
    EXPECT_EQ(expand(d, cont("/Foo [/ObjStm]")).size(), 0u);
    EXPECT_EQ(expand(d, cont("/Foo << /Type /ObjStm >>")).size(), 0u);
    EXPECT_EQ(expand(d, cont("/Foo (/Type /ObjStm)")).size(), 0u);
    EXPECT_EQ(expand(d, cont("/Type /ObjStms")).size(), 0u);
    EXPECT_EQ(expand(d, cont("/Type /XObject")).size(), 0u);
    ASSERT_GE(d.objs.size(), 1u);
    EXPECT_FALSE(folvane::is_objstm(d, d.objs[0]));
    // A container without /Length is read up to its "endstream".
    EXPECT_EQ(expand(d, "1 0 obj\n<< /Type /ObjStm " + nf + " >>\nstream\n" + data +
                            "\nendstream\nendobj\n")
                  .size(),
              3u);
    // A container the object scan removed (no "endstream") is not expanded.
    EXPECT_EQ(expand(d, "1 0 obj\n<< /Type /ObjStm " + nf + " >>\nstream\n" + data).size(), 0u);
    // Records taken from a container are never containers themselves.
    auto t = expand(d, raw_container(1, {{2, "<< /Type /ObjStm /N 1 /First 4 >>"}}));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_FALSE(folvane::is_objstm(d, t[0]));
}

TEST(ObjStm, FlateContainers) {
    doc d;
    size_t first = 0;
    const std::string raw = pack(k_three, &first);
    const std::string nf = "/N 3 /First " + std::to_string(first);
    EXPECT_EQ(texts(expand(d, container(1, "/Filter /FlateDecode " + nf, zlib(raw)))), k_three);
    EXPECT_EQ(texts(expand(d, container(1, "/Filter [/FlateDecode] " + nf, zlib(raw)))), k_three);
    // A /FlateDecode in a nested dictionary is not the stream's filter.
    EXPECT_EQ(texts(expand(d, container(1, "/DecodeParms << /Filter /FlateDecode >> " + nf, raw))),
              k_three);
    // A filter outside the standard ones is not applied: the stored bytes are read as
    // they stand.
    EXPECT_EQ(texts(expand(d, container(1, "/Filter /JBIG2Decode " + nf, raw))), k_three);
    // Data the decoder refuses yields nothing.
    EXPECT_TRUE(expand(d, container(1, "/Filter /FlateDecode " + nf, raw)).empty());
    std::string cut = zlib(raw);
    cut.resize(cut.size() / 2);
    EXPECT_TRUE(expand(d, container(1, "/Filter /FlateDecode " + nf, cut)).empty());
}

TEST(ObjStm, EveryStandardFilterAloneAndInChains) {
    doc d;
    size_t first = 0;
    const std::string raw = pack(k_three, &first);
    const std::string nf = "/N 3 /First " + std::to_string(first);
    struct row {
        const char* name;
        std::string dict; // /Filter and /DecodeParms
        std::string data;
        bool decodes;
    };
    std::string cut_hex = encode::hex(raw);
    cut_hex.insert(6, "x"); // stops in the index: too little of it
    const std::vector<row> rows = {
        {"hex", "/Filter /ASCIIHexDecode", encode::hex(raw), true},
        {"hex abbreviated", "/Filter /AHx", encode::hex(raw), true},
        {"base-85", "/Filter /ASCII85Decode", encode::base85(raw), true},
        {"base-85 abbreviated", "/Filter [/A85]", encode::base85(raw), true},
        {"LZW", "/Filter /LZWDecode", encode::lzw(raw), true},
        {"LZW, codes widened late", "/Filter /LZW /DecodeParms << /EarlyChange 0 >>",
         encode::lzw(raw, false), true},
        {"run-length", "/Filter /RunLengthDecode", encode::run_length(raw), true},
        {"run-length abbreviated", "/Filter /RL", encode::run_length(raw), true},
        {"Flate abbreviated", "/Filter /Fl", encode::flate(raw), true},
        {"hex then Flate", "/Filter [/AHx /Fl]", encode::hex(encode::flate(raw)), true},
        {"base-85 then Flate", "/Filter [/ASCII85Decode /FlateDecode]",
         encode::base85(encode::flate(raw)), true},
        {"Flate with the PNG predictor",
         "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >>",
         encode::flate(encode::png_up(raw, 7)), true},
        {"hex, then Flate with the predictor",
         "/Filter [/AHx /Fl] /DecodeParms [null << /Predictor 12 /Columns 5 >>]",
         encode::hex(encode::flate(encode::png_up(raw, 5))), true},
        {"LZW with the predictor", "/Filter /LZW /DecodeParms << /Predictor 12 /Columns 3 >>",
         encode::lzw(encode::png_up(raw, 3)), true},
        {"filters in the wrong order", "/Filter [/Fl /AHx]", encode::hex(encode::flate(raw)),
         false},
        {"damaged hex", "/Filter /AHx", cut_hex, false},
        {"more parameters than filters", "/Filter [/AHx /Fl] /DecodeParms [null null null]",
         encode::hex(encode::flate(raw)), true},
    };
    for (const row& r : rows) {
        const auto got = texts(expand(d, container(1, r.dict + " " + nf, r.data)));
        if (r.decodes) {
            // The predictor's padding may follow the last object's text.
            ASSERT_EQ(got.size(), 3u) << r.name;
            EXPECT_EQ(got[0], k_three[0]) << r.name;
            EXPECT_EQ(got[1], k_three[1]) << r.name;
            EXPECT_EQ(got[2].second.substr(0, k_three[2].second.size()), k_three[2].second)
                << r.name;
        } else {
            EXPECT_TRUE(got.empty()) << r.name;
        }
    }
}

TEST(ObjStm, OutputLargerThanFirstCapacityIsDecodedOnARetry) {
    doc d;
    const entries es = {{3, "(" + std::string(300000, 'a') + ")"}, {4, "42"}};
    size_t first = 0;
    const std::string raw = pack(es, &first);
    const std::string z = zlib(raw);
    ASSERT_GT(raw.size(), z.size() * 8 * 16 + 64); // more than two retries
    auto t =
        expand(d, container(1, "/Filter /FlateDecode /N 2 /First " + std::to_string(first), z));
    EXPECT_EQ(texts(t), es);
}

TEST(ObjStm, CorruptDeflateAfterSoundStartGivesThePrefix) {
    doc d;
    size_t first = 0;
    const std::string raw = pack(k_three, &first);
    // zlib header, a stored block with the whole text, then a stored block
    // whose NLEN does not match.
    std::string z = "\x78\x01"s + '\0';
    z += static_cast<char>(raw.size() & 0xFF);
    z += static_cast<char>(raw.size() >> 8);
    z += static_cast<char>(~raw.size() & 0xFF);
    z += static_cast<char>((~raw.size() >> 8) & 0xFF);
    z += raw + "\x01\x05\x00\x00\x00hello"s;
    auto t =
        expand(d, container(1, "/Filter /FlateDecode /N 3 /First " + std::to_string(first), z));
    EXPECT_EQ(texts(t), k_three);
}

TEST(ObjStm, CountAndFirst) {
    doc d;
    size_t first = 0;
    const std::string data = pack(k_three, &first);
    const std::string f = " /First " + std::to_string(first);
    struct row {
        std::string dict;
        size_t records;
    };
    const std::vector<row> rows = {
        {"/N 3" + f, 3},
        {"/N 0" + f, 0},
        {"/N -2" + f, 0},
        {f, 0},
        {"/N 0 /N 3" + f, 3}, // the last /N counts
        {"/N /Foo /N 2" + f, 2},
        {"/N 2 /N 3" + f, 3},
        {"/N 3 /N 0" + f, 0},
        {"/N 3 /First -1", 0},
        {"/N 3 /First -1" + f, 3}, // so does the last /First
        {"/N 3" + f + " /First -1", 0},
        {"/N 3 /X << /N 1 >>" + f, 3}, // a nested /N is not the container's
        {"/N 3 % /N 1\n" + f, 3},
        {"/N 3 /First x", 0},
        {"/N 3 /First 999", 0}, // past the decoded data
        // Every text starts at the end: the last entry is empty, the others cut to nothing.
        {"/N 3 /First " + std::to_string(data.size()), 0},
        {"/N 3 /First " + std::to_string(data.size() - 2), 1},
        {"/N 3 /Nope 1" + f, 3},
    };
    for (const row& r : rows)
        EXPECT_EQ(expand(d, container(1, r.dict, data)).size(), r.records) << r.dict;
}

TEST(ObjStm, CountLimit) {
    doc d;
    entries es;
    for (long i = 1; i <= 100001; i++) es.emplace_back(i, "1 ");
    size_t first = 0;
    const std::string data = pack(es, &first);
    const std::string f = " /First " + std::to_string(first);
    auto t = expand(d, container(1, "/N 100000" + f, data));
    ASSERT_EQ(t.size(), 100000u);
    EXPECT_EQ(t.back().num, 100000);
    // The last entry runs to the end of the data.
    EXPECT_EQ(t.back().body_len, 4);
    EXPECT_TRUE(expand(d, container(1, "/N 100001" + f, data)).empty());
}

TEST(ObjStm, HeaderMustBeReadable) {
    doc d;
    struct row {
        std::string data;
        std::string dict;
        size_t records;
    };
    const std::vector<row> rows = {
        {"1 0 2 3 abcdef", "/N 2 /First 8", 2},
        {"1 0 2 3 abcdef", "/N 3 /First 8", 0},  // fewer pairs than /N
        {"1 0 -2 3 abcdef", "/N 2 /First 9", 0}, // a negative number
        {"1 0 2 -3 abcdef", "/N 2 /First 9", 0},
        {"1 0 2 R abcdef", "/N 2 /First 8", 0},
        {"+1 0 2 +3 abcdef", "/N 2 /First 10", 2}, // signs are read
        // The header is read up to the decoded end, not up to /First.
        {"1 0 2", "/N 2 /First 1", 0},
        {"7 0 8 1 ab", "/N 2 /First 4", 2}, // "8 1" is text, but read as header
    };
    for (const row& r : rows)
        EXPECT_EQ(expand(d, container(1, r.dict, r.data)).size(), r.records) << r.data;
}

TEST(ObjStm, EntriesSkippedAlone) {
    doc d;
    struct row {
        std::string head; // pairs; the texts "abcdefghij" follow at /First
        std::vector<std::pair<long, std::string>> want;
    };
    const std::string body = "abcdefghij";
    const std::vector<row> rows = {
        {"1 0 2 3 3 6", {{1, "abc"}, {2, "def"}, {3, "ghij"}}},
        {"0 0 2 3 3 6", {{2, "def"}, {3, "ghij"}}},                 // number 0
        {"1 0 2 3 3 3 4 6", {{1, "abc"}, {3, "def"}, {4, "ghij"}}}, // equal offsets
        {"1 6 2 3 3 8", {{2, "defgh"}, {3, "ij"}}},                 // decreasing offsets
        {"1 0 2 3 2 6", {{1, "abc"}, {2, "def"}, {2, "ghij"}}},     // duplicates kept
        {"1 0 2 10", {{1, "abcdefghij"}}},                          // last entry empty
        {"1 0 2 11", {{1, "abcdefghij"}}},                          // cut at the data's end
        {"1 60 2 70 3 0", {{3, "abcdefghij"}}},                     // starts past the end
        // Overlapping entries: each ends where the next one in the data begins, and of
        // those that begin at one place only the last stays.
        {"1 0 2 6 3 3", {{1, "abc"}, {3, "defghij"}}},
        {"1 0 2 5 3 0 4 5 5 0 6 5", {{5, "abcde"}, {6, "fghij"}}},
    };
    for (const row& r : rows) {
        const std::string head = r.head + " ";
        const std::string dict = "/N " +
                                 std::to_string((std::count(head.begin(), head.end(), ' ')) / 2) +
                                 " /First " + std::to_string(head.size());
        EXPECT_EQ(texts(expand(d, container(1, dict, head + body))), r.want) << r.head;
    }
}

TEST(ObjStm, EntryLongerThanOneMebibyteIsSkipped) {
    doc d;
    const std::string big(0x100001, 'x');
    const entries es = {{1, "a"}, {2, big}, {3, "b"}, {4, std::string(0x100000, 'y')}};
    size_t first = 0;
    const std::string data = pack(es, &first);
    auto t = expand(d, container(9, "/N 4 /First " + std::to_string(first), data));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].num, 1);
    EXPECT_EQ(t[1].num, 3);
    EXPECT_EQ(t[2].num, 4);
    EXPECT_EQ(t[2].body_len, 0x100000);
}

TEST(ObjStm, BodiesStayValidWhileTheTableGrows) {
    doc d;
    // Two containers, one raw and one compressed, with enough entries that
    // the table is reallocated while records are appended.
    entries a, b;
    for (long i = 0; i < 300; i++) {
        a.emplace_back(100 + i, "(a" + std::to_string(i) + ")");
        b.emplace_back(1000 + i, "(b" + std::to_string(i) + ")");
    }
    size_t fb = 0;
    const std::string zb = zlib(pack(b, &fb));
    auto t =
        expand(d, raw_container(1, a) +
                      container(2, "/Filter /FlateDecode /N 300 /First " + std::to_string(fb), zb));
    entries want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(texts(t), want);
}

} // namespace
