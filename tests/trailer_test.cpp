// Tests of the trailer reader: which startxref counts, the walk over
// cross-reference streams, and which trailer's /Root, /Info and /Encrypt win.
#include "doc/dict.hpp"
#include "doc/doc.hpp"
#include "doc/scan.hpp"
#include "load/load.hpp"
#include "support/fixture.hpp"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using folvane::doc;

namespace {

struct result {
    int64_t root, info;
    bool encrypted;
    bool operator==(const result&) const = default;
};

std::ostream& operator<<(std::ostream& o, const result& r) {
    return o << "{root " << r.root << ", info " << r.info << ", encrypted " << r.encrypted << "}";
}

result read(const std::string& bytes) {
    doc d;
    fixture::set_bytes(d, bytes);
    folvane::read_trailers(d);
    return {d.root_num, d.info_num, d.encrypted};
}

const result none{-1, -1, false};

// body followed by "startxref" naming offset.
std::string tail(const std::string& body, int64_t offset) {
    return body + "startxref\n" + std::to_string(offset) + "\n%%EOF\n";
}

// The offset of the first occurrence of needle in s (which must be there).
int64_t at(const std::string& s, const std::string& needle, size_t from = 0) {
    size_t p = s.find(needle, from);
    EXPECT_NE(p, std::string::npos) << needle;
    return static_cast<int64_t>(p);
}

const std::string table = "xref\n0 1\n0000000000 65535 f \n";

// A cross-reference stream object with the given dictionary entries.
std::string xref_stream(int num, const std::string& entries) {
    return std::to_string(num) + " 0 obj\n<< /Type /XRef /Size 9 " + entries +
           " >>\nstream\nxx\nendstream\nendobj\n";
}

TEST(Trailer, ClassicTable) {
    std::string body = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n";
    std::string t = body + table + "trailer\n<< /Size 3 /Root 5 0 R /Info 9 0 R >>\n";
    EXPECT_EQ(read(tail(t, at(t, "xref"))), (result{5, 9, 0}));
    EXPECT_EQ(read(fixture::make_pdf({"<< /Type /Catalog >>"})), (result{1, -1, 0}));
    EXPECT_EQ(read(fixture::make_pdf({"<< >>", "<< >>"}, "/Info 2 0 R")), (result{1, 2, 0}));
}

TEST(Trailer, StartxrefAndOffsetFailures) {
    std::string t = table + "trailer\n<< /Root 5 0 R /Info 9 0 R /Encrypt 3 0 R >>\n";
    const int64_t len = static_cast<int64_t>(tail(t, 0).size());
    struct {
        std::string bytes;
        const char* what;
    } cases[] = {
        {t, "no startxref"},
        {t + "startxref\n", "startxref at the end"},
        {t + "startxref\n-5\n", "negative offset"},
        {t + "startxref\n+0\n", "signed offset"},
        {t + "startxref\nabc\n", "no offset"},
        {tail(t, len), "offset equal to the length"},
        {tail(t, len + 1000), "offset past the end"},
        {tail(t, 1), "offset inside the keyword"},
        {tail("  xrefs\n" + t, 0), "xrefs is not the keyword"},
        {tail(" %" + t, 0), "neither xref nor a header"},
        {std::string("x") + tail(t, 0), "xref continues a word"},
        {t + "xstartxref 0\n", "startxref inside a word"},
    };
    // The chain leads nowhere: the file's trailers are read instead, as a reader
    // rebuilding the file does.
    const result rebuilt{5, 9, 1};
    for (const auto& c : cases) EXPECT_EQ(read(c.bytes), rebuilt) << c.what;
    EXPECT_EQ(read(""), none);
    // An offset at white space that runs to the end of the file.
    std::string w = t + "startxref 9999";
    w.resize(10005, ' ');
    EXPECT_EQ(read(w), rebuilt);
}

TEST(Trailer, OffsetAtWhitespaceBeforeXref) {
    std::string t = "junk\n \r\n\t\f" + table + "trailer <</Root 4 0 R>>\n";
    EXPECT_EQ(read(tail(t, 4)), (result{4, -1, 0}));
    // The offset may also be followed by anything after its digits.
    EXPECT_EQ(read(t + "startxref 5%%EOF"), (result{4, -1, 0}));
}

TEST(Trailer, LastStartxrefWins) {
    std::string first = table + "trailer\n<< /Root 1 0 R /Info 2 0 R /Encrypt 7 0 R >>\n";
    std::string t = tail(first, 0);
    int64_t second = static_cast<int64_t>(t.size());
    t += table + "trailer\n<< /Root 5 0 R /Info 9 0 R /Prev 0 >>\n";
    // Incremental update: only the trailer after the last table is read.
    EXPECT_EQ(read(tail(t, second)), (result{5, 9, 0}));
    // The last startxref names the first table: both trailers are read and
    // the later one wins; the older /Encrypt is in range too.
    EXPECT_EQ(read(tail(t, 0)), (result{5, 9, 1}));
    // A later startxref that is not a whole word does not count.
    EXPECT_EQ(read(tail(t, second) + "startxrefs 0\n"), (result{5, 9, 0}));
    // The last startxref may stand far before the end of the file.
    for (char fill : {'s', 'x', ' '}) {
        std::string far =
            tail(t, second) + "startxrefs\n" + std::string(70000, fill) + "xstartxref";
        EXPECT_EQ(read(far), (result{5, 9, 0})) << fill;
    }
    // A whole startxref counts wherever it stands, even in a comment; leading
    // nowhere, it leaves the file's trailers to be read in file order.
    EXPECT_EQ(read(tail(t, second) + "% startxref\n"), (result{5, 9, 1}));
}

TEST(Trailer, LaterTrailerWithoutValueKeepsEarlierOne) {
    std::string t = table + "trailer\n<< /Root 3 0 R /Info 8 0 R >>\nstartxref\n0\n" + table +
                    "trailer\n<< /Root -1 0 R >>\n";
    EXPECT_EQ(read(tail(t, 0)), (result{3, 8, 0}));
}

TEST(Trailer, RootAndInfoValues) {
    struct {
        std::string dict;
        result want;
    } cases[] = {
        {"<< /Root 5 0 R /Info 9 0 R >>", {5, 9, 0}},
        {"<< /Root -1 0 R /Root 4 0 R >>", {4, -1, 0}},
        {"<< /Root -1 0 R >>", {-1, -1, 0}},
        // A key's value is the token after it: here /Info is the first /Root's value.
        {"<< /Root /Info 2 0 R /Root 6 >>", {6, -1, 0}},
        {"<< /Root 12abc /Info 0 >>", {-1, 0, 0}},
        {"<< /Root\n\r\t 7 0 R >>", {7, -1, 0}},
        {"<< /Root % 5 0 R\n 7 0 R >>", {7, -1, 0}},
        {"<< /Ro#6Ft 7 0 R >>", {7, -1, 0}},
        {"<< /Root 7 0 R /Root 8 0 R >>", {8, -1, 0}},
        {"<< /Root.3 0 R /Info(4) >>", {-1, -1, 0}},
        {"<< /Root13 0 R >>", {-1, -1, 0}},
        {"<< /Roots 2 /Info_ 3 >>", {-1, -1, 0}},
        {"<< /Info 5 0 R /Encrypt << /Filter /Standard >> >>", {-1, 5, 1}},
        {"<< /Encrypted 1 >>", {-1, -1, 0}},
        {"<</Root 2 0 R>>", {2, -1, 0}},
        // Keys inside strings, nested dictionaries and comments are not the trailer's.
        {"<< /ID (/Root 8) >>", {-1, -1, 0}},
        {"<< /X << /Root 8 /Encrypt 1 >> >>", {-1, -1, 0}},
        {"<< % /Root 8\n/Size 1 >>", {-1, -1, 0}},
    };
    for (const auto& c : cases) {
        std::string t = table + "trailer\n" + c.dict + "\n";
        EXPECT_EQ(read(tail(t, 0)), c.want) << c.dict;
    }
}

TEST(Trailer, TrailerNotFollowedByDictionary) {
    struct {
        std::string text;
        result want;
    } cases[] = {
        // Keys without "<<" are read while names and values alternate.
        {"trailer\n/Root 3 0 R\n", {3, -1, 0}},
        {"trailer\n/Size 4 /Info 2 0 R\n/Root 3 0 R\n", {3, 2, 0}},
        {"trailer\n/Size 4 [/Root 3 0 R]\n", none},
        {"trailer % << /Root 3 >>\n", none},
        {"trailer\n\n", none},
        {"trailers\n<< /Root 3 0 R >>\n", none},
        {"trailer\n<<\n/Root 3 0 R >>\n", {3, -1, 0}},
        {"trailer<</Root 3 0 R>>\n", {3, -1, 0}},
        // A trailer right before startxref has an empty range.
        {"trailer\nstartxref\n<< /Root 3 >>", none},
    };
    for (const auto& c : cases) {
        std::string t = table + c.text;
        EXPECT_EQ(read(tail(t, 0)), c.want) << c.text;
    }
    // A trailer at the very end of the file.
    EXPECT_EQ(read(tail(table, 0) + "trailer"), none);
    EXPECT_EQ(read(tail(table, 0) + "trailer \n"), none);
}

TEST(Trailer, RangeEndsAtNextStartxref) {
    // Entries after the startxref that follows a trailer are not part of it.
    std::string t =
        table + "trailer\n<< /Size 3 >>\nstartxref\n0\n%%EOF /Root 8 /Info 9 /Encrypt 1\n";
    EXPECT_EQ(read(t), none);
    // Without a startxref after it, the range runs to the end of the file, but
    // entries after the dictionary's close are not the trailer's.
    std::string u = "startxref 13\n" + table + "trailer\n<< /Size 3 /Root 8 /Info 9\n";
    EXPECT_EQ(read(u), (result{8, 9, 0}));
    u = "startxref 13\n" + table + "trailer\n<< /Size 3 >> /Root 8 /Info 9\n";
    EXPECT_EQ(read(u), none);
    // Several trailers sharing one range each read from their own start.
    std::string v = table + "trailer << /Root 3 /Info 1 trailer << /Root -1 /Root 4 " +
                    "trailer << /Info -2 startxref 0\n";
    EXPECT_EQ(read(v), (result{4, 1, 0}));
}

TEST(Trailer, CrossReferenceStreamChain) {
    // The newest stream's /Root wins over the one its /Prev leads to.
    std::string older = "%PDF-1.5\n" + xref_stream(7, "/Root 7 0 R");
    int64_t o = at(older, "7 0 obj");
    std::string t = older + xref_stream(9, "/Root 1 0 R /Prev " + std::to_string(o));
    EXPECT_EQ(read(tail(t, at(t, "9 0 obj"))), (result{1, -1, 0}));
    // Without /Root in the newest, the older stream provides it.
    std::string u = older + xref_stream(9, "/Prev " + std::to_string(o));
    EXPECT_EQ(read(tail(u, at(u, "9 0 obj"))), (result{7, -1, 0}));
    // /Info of a cross-reference stream counts like /Root: the newest naming it wins.
    std::string i = xref_stream(3, "/Root 2 0 R /Info 3 0 R");
    EXPECT_EQ(read(tail(i, 0)), (result{2, 3, 0}));
    std::string j = older + xref_stream(9, "/Info 4 0 R /Prev " + std::to_string(o));
    EXPECT_EQ(read(tail(j, at(j, "9 0 obj"))), (result{7, 4, 0}));
    std::string k = "%PDF-1.5\n" + xref_stream(7, "/Info 5 0 R");
    k += xref_stream(9, "/Info 6 0 R /Prev " + std::to_string(at(k, "7 0 obj")));
    EXPECT_EQ(read(tail(k, at(k, "9 0 obj"))), (result{-1, 6, 0}));
    // A /Prev outside the file ends the walk.
    std::string p = older + xref_stream(9, "/Prev 99999 /Root -4");
    EXPECT_EQ(read(tail(p, at(p, "9 0 obj"))), none);
}

TEST(Trailer, ObjectHeaderForms) {
    struct {
        std::string obj;
        result want;
    } cases[] = {
        {"12 0 obj << /Root 3 >>\nstream\n", {3, -1, 0}},
        {"12 obj << /Root 3 >>\nstream\n", {3, -1, 0}},
        {"12\n0\nobj<</Root 3>>stream\n", {3, -1, 0}},
        {"  12 0 obj << /Root 3 >>\nstream\n", {3, -1, 0}},
        {"12 0 ob << /Root 3 >>\n", none},
        {"12 0 objx << /Root 3 >>\n", none},
        {"12 0 R obj << /Root 3 >>\n", none},
        {"-12 0 obj << /Root 3 >>\n", none},
        // The dictionary ends at the stream keyword; later names are not in range.
        {"12 0 obj << /Size 2 >>\nstream\n/Root 3 /Encrypt\nendstream\n", none},
        // Nor are those after the dictionary's close, or outside any dictionary.
        {"12 0 obj << /Size 2 >>\nendobj\n/Root 3 /Encrypt\n", none},
        {"12 0 obj\n[ /Root 3 ]\nendobj\n", none},
        {"12 0 obj << /Size 2 >> streamy /Root 6\n", none},
        // An unclosed dictionary runs to the end of the file.
        {"12 0 obj << /Size 2 /Root 6\n", {6, -1, 0}},
        // The last /Root counts.
        {"12 0 obj << /Root -1 /Root 5 >>\nstream\n", {5, -1, 0}},
        {"12 0 obj << /Root 5 /Root -1 >>\nstream\n", none},
    };
    for (const auto& c : cases) EXPECT_EQ(read(tail(c.obj, 0)), c.want) << c.obj;
}

TEST(Trailer, PrevCycleAndHopLimit) {
    // Two streams whose /Prev point at each other: the walk ends.
    std::string a = "1 0 obj << /Prev 48 /Root 4 >>\nstream\n";
    a.resize(48, ' ');
    std::string t = a + "2 0 obj << /Prev 0 >>\nstream\n";
    EXPECT_EQ(read(tail(t, 48)), (result{4, -1, 0}));
    EXPECT_EQ(read(tail(t, 0)), (result{4, -1, 0}));

    // A chain of n distinct headers; only the last one carries /Root and
    // /Encrypt. The 32nd header is read, a 33rd is not.
    auto chain = [](int n) {
        std::vector<std::string> objs;
        std::string out;
        for (int k = 0; k < n; k++) {
            int64_t here = static_cast<int64_t>(out.size());
            std::string entries =
                k == 0 ? "/Root 6 /Encrypt 1" : "/Prev " + std::to_string(here - 40);
            std::string o = std::to_string(k + 1) + " 0 obj << " + entries + " >>\nstream\n";
            o.resize(40, ' ');
            out += o;
        }
        return tail(out, static_cast<int64_t>(out.size()) - 40);
    };
    EXPECT_EQ(read(chain(1)), (result{6, -1, 1}));
    EXPECT_EQ(read(chain(32)), (result{6, -1, 1}));
    EXPECT_EQ(read(chain(33)), none);

    // A classic table behind 31 streams is still reached; behind 32 it is not.
    auto chain_to_table = [](int n) {
        std::string out = table + "trailer << /Root 9 /Info 8 >>\n";
        int64_t prev = 0;
        for (int k = 0; k < n; k++) {
            int64_t here = static_cast<int64_t>(out.size());
            out +=
                std::to_string(k + 1) + " 0 obj << /Prev " + std::to_string(prev) + " >>\nstream\n";
            prev = here;
        }
        return tail(out, prev);
    };
    // The table's /Root fills in; its /Info is an older version's and is not taken.
    EXPECT_EQ(read(chain_to_table(31)), (result{9, -1, 0}));
    // Behind 32 the walk ends with nothing named, and the file's trailers are read
    // instead, as for a file without a chain.
    EXPECT_EQ(read(chain_to_table(32)), (result{9, 8, 0}));
}

TEST(Trailer, HeadersWithoutStreamKeyword) {
    // Headers 64 bytes apart, each naming the one that follows it in order by /Prev;
    // extra entries go into a header's own dictionary. Each header reads only its
    // own dictionary, closed or not, wherever the walk goes.
    auto file = [](const std::vector<int>& order, const std::vector<std::string>& extra,
                   bool closed) {
        std::string out;
        for (size_t k = 0; k < extra.size(); k++) {
            std::string o = std::to_string(k + 1) + " 0 obj << /Prev ";
            int next = -1;
            for (size_t j = 0; j + 1 < order.size(); j++)
                if (order[j] == static_cast<int>(k)) next = order[j + 1];
            o += next < 0 ? "x" : std::to_string(next * 64);
            o += " " + extra[k] + (closed ? " >>" : "");
            o.resize(64, ' ');
            out += o;
        }
        return tail(out, order[0] * 64);
    };
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "unclosed");
        EXPECT_EQ(
            read(file({4, 3, 2, 1, 0}, {"", "/Root -1 /Root 7 /Encrypt 1", "", "", ""}, closed)),
            (result{7, -1, 1}));
        EXPECT_EQ(read(file({4, 3, 2, 1}, {"/Root 7 /Encrypt 1", "", "", "", ""}, closed)), none);
        EXPECT_EQ(read(file({0, 1, 2, 3, 4}, {"", "", "", "/Root 3", "/Root 4"}, closed)),
                  (result{3, -1, 0}));
        EXPECT_EQ(read(file({3, 1, 4, 0, 2}, {"/Encrypt 1", "", "/Root 2", "", ""}, closed)),
                  (result{2, -1, 1}));
        EXPECT_EQ(read(file({4, 2, 3, 1}, {"/Root 8 /Encrypt 1", "/Root 5", "", "", ""}, closed)),
                  (result{5, -1, 0}));
    }
}

TEST(Trailer, StreamPrevLeadsToClassicTable) {
    std::string body = "%PDF-1.4\n" + table +
                       "trailer\n<< /Root 3 0 R /Info 4 0 R /Prev 999 >>\nstartxref\n9\n%%EOF\n";
    // The newer stream's /Root wins; the /Info it lacks is not taken from the older
    // table (an update that drops /Info drops it), but its own is.
    std::string t = body + xref_stream(8, "/Root 1 0 R /Prev 9");
    EXPECT_EQ(read(tail(t, at(t, "8 0 obj"))), (result{1, -1, 0}));
    t = body + xref_stream(8, "/Root 1 0 R /Info 5 0 R /Prev 9");
    EXPECT_EQ(read(tail(t, at(t, "8 0 obj"))), (result{1, 5, 0}));
    // A table's trailer without /Root leaves the stream's value.
    std::string u = "%PDF-1.4\n" + table + "trailer\n<< /Size 1 >>\nstartxref\n9\n%%EOF\n" +
                    xref_stream(8, "/Root 1 0 R /Prev 9");
    EXPECT_EQ(read(tail(u, at(u, "8 0 obj"))), (result{1, -1, 0}));
}

TEST(Trailer, Encrypt) {
    std::string classic = table + "trailer\n<< /Root 1 0 R /Encrypt 5 0 R >>\n";
    EXPECT_EQ(read(tail(classic, 0)).encrypted, 1);
    std::string stream = xref_stream(5, "/Root 1 0 R /Encrypt 6 0 R");
    EXPECT_EQ(read(tail(stream, 0)).encrypted, 1);
    // On an older stream of the chain.
    std::string older = xref_stream(5, "/Encrypt 6 0 R");
    std::string chain = older + xref_stream(6, "/Root 1 /Prev 0");
    EXPECT_EQ(read(tail(chain, at(chain, "6 0 obj"))), (result{1, -1, 1}));
    // A trailer before the table that the walk reaches is never read.
    std::string before = table + "trailer\n<< /Encrypt 5 0 R >>\nstartxref\n0\n";
    int64_t second = static_cast<int64_t>(before.size());
    before += table + "trailer\n<< /Root 2 >>\n";
    EXPECT_EQ(read(tail(before, second)), (result{2, -1, 0}));
}

TEST(Trailer, ManyTrailersInOneRange) {
    // Every trailer's range runs to the same far startxref.
    std::string s = "xref\n";
    while (s.size() < (2u << 20)) s += "trailer<< /Root -1 /Info x ";
    s += "trailer<< /Info 3 0 R /Root 2 >>\nstartxref 0\n";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read(s), (result{2, 3, 0}));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

// The trailer scan written out plainly, one search per trailer and one lookup
// per key, for comparing the reader against on random token soups behind a
// classic table.
result plain_scan(const std::string& s) {
    using namespace folvane;
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int64_t>(s.size());
    result r = none;
    int64_t q = 4; // after the leading "xref"
    for (int64_t t = find_kw(b, len, q, "trailer"); t >= 0; t = find_kw(b, len, t + 1, "trailer")) {
        int64_t p = skip_ws(b, t + 7, len);
        if (p >= len) continue;
        int64_t e = find_kw(b, len, p, "startxref");
        if (e < 0) e = len;
        const int64_t next = find_kw(b, len, t + 1, "trailer");
        if (e <= p) continue;
        if (next >= 0 && next < e) e = next;
        if (b[p] != '<') {
            // Names and values without "<<"; of repeated keys the last counts.
            lexer lx(b, p, e);
            int64_t root = -1, info = -1;
            for (token k = lx.next_code(); k.kind == tok::name; k = lx.next_code()) {
                const dict_value v = read_value(lx);
                int64_t n, g;
                const int64_t num =
                    (value_ref(b, v, n, g) || value_int(b, v, n)) && n >= 0 ? n : -1;
                if (name_is(b, k, "Root")) root = num;
                if (name_is(b, k, "Info")) info = num;
                if (name_is(b, k, "Encrypt")) r.encrypted = 1;
            }
            if (root >= 0) r.root = root;
            if (info >= 0) r.info = info;
            continue;
        }
        dict_value v;
        for (const char* name : {"Root", "Info"}) {
            int64_t n, g;
            if (dict_get(b, p, e, name, v) && (value_ref(b, v, n, g) || value_int(b, v, n)) &&
                n >= 0)
                (std::strcmp(name, "Root") == 0 ? r.root : r.info) = n;
        }
        if (dict_get(b, p, e, "Encrypt", v)) r.encrypted = 1;
    }
    return r;
}

TEST(Trailer, TrailerScanMatchesPlainScan) {
    const char* tokens[] = {"trailer", "<<",   ">>", "/Root",     "/Info",     "/Encrypt",
                            " 5",      " 0 R", "[",  "]",         " -1",       " 0",
                            "\n",      " ",    "x",  "startxref", "/Rootx",    "(",
                            "%",       "12",   "/",  "trailerx",  "/Info/Root"};
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; round++) {
        // "xref" at 0 and a final startxref 0 make the reader scan from byte 4.
        std::string s = "xref\n";
        int n = static_cast<int>(rng() % 30);
        for (int k = 0; k < n; k++) s += tokens[rng() % (sizeof tokens / sizeof *tokens)];
        s += "\nstartxref 0";
        ASSERT_EQ(read(s), plain_scan(s)) << s;
    }
}

} // namespace
