// Tests of the scanning primitives: keyword and name boundaries, the nesting
// that the dictionary searches see, and the two integer readers.
#include "doc/scan.hpp"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace folvane;

namespace {

const uint8_t* B(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
int64_t L(const std::string& s) {
    return static_cast<int64_t>(s.size());
}

TEST(Scan, CharacterClasses) {
    for (int c = 0; c < 256; c++) {
        auto u = static_cast<uint8_t>(c);
        bool pdf = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
        bool ascii = c == 32 || (c >= 9 && c <= 13);
        EXPECT_EQ(is_pdf_ws(u), pdf) << c;
        EXPECT_EQ(is_ascii_ws(u), ascii) << c;
        EXPECT_EQ(is_alnum(u),
                  (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            << c;
    }
}

TEST(Scan, FindKw) {
    struct {
        std::string buf;
        int64_t limit; // -1: the whole buffer
        int64_t start;
        int64_t want;
    } cases[] = {
        {"startxref\n12", -1, 0, 0},
        {"%%startxref", -1, 0, 2},
        {"abc\nstartxref 5", -1, 0, 4},
        {"xstartxref", -1, 0, -1},
        {"startxrefs", -1, 0, -1},
        {"1startxref 2startxref", -1, 0, -1},
        {"xstartxref startxref", -1, 0, 11},
        {"startxrefs startxref", -1, 0, 11},
        {"a startxref", -1, -7, 2},
        {"startxref", -1, -1, 0},
        // Ends exactly at the limit, with an alphanumeric byte beyond it.
        {"startxrefX", 9, 0, 0},
        {"..startxrefX", 11, 0, 2},
        // Runs past the limit.
        {"startxref", 8, 0, -1},
        {"startxref", -1, 1, -1},
        {"startxref startxref", -1, 1, 10},
        {"startxref\x80", -1, 0, 0},
        {"\xffstartxref>", -1, 0, 1},
        {"", -1, 0, -1},
        {"start", -1, 0, -1},
        {"startxref", -1, 100, -1},
    };
    for (const auto& c : cases) {
        int64_t lim = c.limit < 0 ? L(c.buf) : c.limit;
        EXPECT_EQ(find_kw(B(c.buf), lim, c.start, "startxref"), c.want) << c.buf;
    }
    // The byte before start counts: "obj" searched from the 'o' of "endobj".
    std::string e = "3 0 endobj obj";
    EXPECT_EQ(find_kw(B(e), L(e), 7, "obj"), 11);
    EXPECT_EQ(find_kw(B(e), L(e), 0, "endobj"), 4);
}

TEST(Scan, KwAt) {
    struct {
        std::string buf;
        int64_t pos;
        int64_t limit; // -1: the whole buffer
        const char* kw;
        int want;
    } cases[] = {
        {"xref\n", 0, -1, "xref", 1},    {" xref", 1, -1, "xref", 1},
        {"startxref", 5, -1, "xref", 0}, {"xrefs", 0, -1, "xref", 0},
        {"xref", -1, -1, "xref", 0},     {"xre", 0, -1, "xref", 0},
        {"xref", 0, 3, "xref", 0},       {"xrefs", 0, 4, "xref", 1},
        {"obj<<", 0, -1, "obj", 1},      {"0 obj%", 2, -1, "obj", 1},
        {"Obj", 0, -1, "obj", 0},        {"stream\r\n", 0, -1, "stream", 1},
        {"xref", 10, -1, "xref", 0},
    };
    for (const auto& c : cases) {
        int64_t lim = c.limit < 0 ? L(c.buf) : c.limit;
        EXPECT_EQ(kw_at(B(c.buf), c.pos, lim, c.kw), c.want) << c.buf << " @" << c.pos;
    }
}

TEST(Scan, FindName) {
    struct {
        std::string buf;
        int64_t end; // -1: the whole buffer
        int64_t start;
        int64_t want;
    } cases[] = {
        {"/Rotate 90", -1, 0, 0},
        {"/Rotate/Foo", -1, 0, 0},
        {"/Rotate.x", -1, 0, 0},
        {"/Rotate#20", -1, 0, 0},
        {"/Rotate90", -1, 0, -1},
        {"/Rotates", -1, 0, -1},
        {"/Rotate-1", -1, 0, -1},
        {"/Rotate+", -1, 0, -1},
        {"/Rotate_x", -1, 0, -1},
        {"Rotate 90", -1, 0, -1},
        {"/rotate 90", -1, 0, -1},
        {"/Rotate", -1, 0, 0},
        {"/Rotate", 6, 0, -1},
        // Ends exactly at the end argument even though a name byte follows.
        {"/Rotatex", 7, 0, 0},
        {"/Foo/Rotate 0", -1, 0, 4},
        {"<< /A << /Rotate 1 >> >>", -1, 0, 9},
        {"(/Rotate 1)", -1, 0, 1},
        {"% /Rotate\n", -1, 0, 2},
        {"/Rotates /Rotate 3", -1, 0, 9},
        {"/Rotate 1 /Rotate 2", -1, 1, 10},
        {"//Rotate", -1, 0, 1},
        {"", -1, 0, -1},
        {"/Rotate 1", -1, 50, -1},
    };
    for (const auto& c : cases) {
        int64_t end = c.end < 0 ? L(c.buf) + 100 : c.end;
        EXPECT_EQ(find_name(B(c.buf), L(c.buf), c.start, end, "Rotate"), c.want) << c.buf;
    }
    std::string n = "/N 3 /First 9";
    EXPECT_EQ(find_name(B(n), L(n), 0, L(n), "N"), 0);
    EXPECT_EQ(find_name(B(n), L(n), 0, L(n), "First"), 5);
    EXPECT_EQ(find_name(B(n), L(n), 0, L(n), "Fir"), -1);
}

// The plain definitions, for comparing the jumping searches against them.
int64_t naive_find_kw(const uint8_t* b, int64_t limit, int64_t start, const char* kw) {
    int64_t k = static_cast<int64_t>(std::strlen(kw));
    for (int64_t i = start < 0 ? 0 : start; i + k <= limit; i++)
        if (std::memcmp(b + i, kw, static_cast<size_t>(k)) == 0 &&
            (i == 0 || !is_alnum(b[i - 1])) && (i + k == limit || !is_alnum(b[i + k])))
            return i;
    return -1;
}

int64_t naive_find_name(const uint8_t* b, int64_t len, int64_t start, int64_t end,
                        const char* name) {
    int64_t lim = len < end ? len : end, n = static_cast<int64_t>(std::strlen(name));
    for (int64_t i = start; i + 1 + n <= lim; i++) {
        if (b[i] != '/' || std::memcmp(b + i + 1, name, static_cast<size_t>(n)) != 0) continue;
        int64_t e = i + 1 + n;
        if (e == lim || !(is_alnum(b[e]) || b[e] == '+' || b[e] == '-' || b[e] == '_')) return i;
    }
    return -1;
}

TEST(Scan, SearchesMatchPlainDefinition) {
    std::mt19937 rng(12345);
    const char alphabet[] = "xrefobjsta/ \n-_+.R";
    for (int round = 0; round < 4000; round++) {
        std::string s(rng() % 40, ' ');
        for (char& ch : s) ch = alphabet[rng() % (sizeof alphabet - 1)];
        int64_t len = L(s);
        int64_t start = static_cast<int64_t>(rng() % 44) - 2;
        int64_t limit = static_cast<int64_t>(rng() % (s.size() + 1));
        for (const char* kw : {"xref", "obj", "r", "startxref"}) {
            ASSERT_EQ(find_kw(B(s), limit, start, kw), naive_find_kw(B(s), limit, start, kw))
                << s << " " << kw << " " << start << " " << limit;
        }
        int64_t nstart = start < 0 ? 0 : start;
        for (const char* name : {"ref", "R", "obj"}) {
            ASSERT_EQ(find_name(B(s), len, nstart, limit, name),
                      naive_find_name(B(s), len, nstart, limit, name))
                << s << " " << name << " " << nstart << " " << limit;
        }
    }
}

TEST(Scan, FindNameTop) {
    struct {
        std::string buf;
        int64_t want;
    } cases[] = {
        {"<< /R << /Type /Font >> /Type /Page >>", 24},
        {"<< (/Type) /Type /Page >>", 11},
        {"<< (a\\)/Type) /Type /Page >>", 14},
        {"<< (a(b)/Type) /Type /Page >>", 15},
        {"<< % /Type /Font\n/Type /Page >>", 17},
        {"<< % /Type /Font\r/Type /Page >>", 17},
        {"<< <2F54797065> /Type /Page >>", 16},
        {"<< /Types /Type /Page >>", 10},
        {"<< /Kids [/Type] >>", 10},
        {"/Type /Page", 0},
        // An unterminated string, comment or hexadecimal string ends the search.
        {"<< (unterminated /Type /Page >>", -1},
        {"<< % /Type /Page >>", -1},
        {"<< <2F /Type /Page", -1},
        {"<< (x)", -1},
        {"<", -1},
        // A stray >> at depth 0 leaves the depth at 0.
        {">> << << /Type /X >> >> /Type /Page", 24},
        {">> >> << /A 1 >> /Type /Page", 17},
        {"<< /A << /B 1 >> >> << /C << /Type /X >> >>", -1},
        {"<< /A <> /Type /Page >>", 9},
        {"<< /Type", 3},
        {"<< /Typex", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_name_top(B(c.buf), L(c.buf), 0, L(c.buf), "Type"), c.want) << c.buf;
    std::string s = "<< /Type /Page >>";
    EXPECT_EQ(find_name_top(B(s), L(s), 0, 8, "Type"), 3);
    EXPECT_EQ(find_name_top(B(s), L(s), 0, 7, "Type"), -1);
    EXPECT_EQ(find_name_top(B(s), L(s), 4, L(s), "Type"), -1);
    EXPECT_EQ(find_name_top(B(s), L(s), 17, L(s), "Type"), -1);
    EXPECT_EQ(find_name_top(B(s), 5, 0, L(s), "Type"), -1);
}

TEST(Scan, FindDictClose) {
    struct {
        std::string buf;
        int64_t want;
    } cases[] = {
        {"<< /A << /B 1 >> /C (>>) >>", 25},
        {"<< /A (x", -1},
        {"<< /A 1 % >>\n>>", 10},
        {"<< /A 1 >>", 8},
        {"<<>>", 2},
        {"<< /S (a\\)>>) >>", 14},
        {"<< /S (a(>>)b) >>", 15},
        {"<< /H <00ff> >>", 13},
        // An empty hexadecimal string directly before '>' reads as >>.
        {"<< /H <>> >>", 7},
        // A >> before the first << takes the depth below zero.
        {">> << >> >>", -1},
        {">> << << >> >>", 9},
        {"<< /A 1", -1},
        {"<< /A 1 >", -1},
        {"<", -1},
        {"<< (x)", -1},
        {"<< (x\\", -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(find_dict_close(B(c.buf), 0, L(c.buf)), c.want) << c.buf;
    std::string s = "x << /A 1 >> y";
    EXPECT_EQ(find_dict_close(B(s), 2, L(s)), 10);
    EXPECT_EQ(find_dict_close(B(s), 2, 11), -1);
    EXPECT_EQ(find_dict_close(B(s), 2, 12), 10);
    EXPECT_EQ(find_dict_close(B(s), 14, L(s)), -1);
}

TEST(Scan, DictStreamKw) {
    struct {
        std::string buf;
        int64_t want;
    } cases[] = {
        {"<< /Length 5 >>\nstream\nhello", 16},
        {"<< /Length 5 >>stream\r\n", 15},
        {"<< /Length 5 >> streamX", -1},
        {"<< /Length 5 >>\n% c\nstream\n", -1},
        {"<< /Length 5 >>\nendstream", -1},
        {"<< /Length 5 >>\nstream", 16},
        {"<< /Length 5 >>\n", -1},
        {"<< /Length 5 >>", -1},
        {"<< /Length 5", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dict_stream_kw(B(c.buf), L(c.buf), 0), c.want) << c.buf;
    }
    std::string nul("<<>>\0stream", 11);
    EXPECT_EQ(dict_stream_kw(B(nul), L(nul), 0), 5);
    std::string vt = "<<>>\vstream";
    EXPECT_EQ(dict_stream_kw(B(vt), L(vt), 0), -1);
}

TEST(Scan, ParseIntAt) {
    struct {
        std::string buf;
        int64_t cursor;
        int64_t want;
        int64_t cursor_after;
    } cases[] = {
        {std::string(" \t\n\f\r\0"
                     "42",
                     8),
         0, 42, 8},
        {"-17", 0, -17, 3},
        {"007", 0, 7, 3},
        {"-0", 0, 0, 2},
        {"12abc", 0, 12, 2},
        {"3.5", 0, 3, 1},
        {"5 0 R", 0, 5, 1},
        {"x 12", 2, 12, 4},
        {"+5", 0, -1, 0},
        {"- 5", 0, -1, 0},
        {"-", 0, -1, 0},
        {"  -", 0, -1, 0},
        {" \n\r ", 0, -1, 0},
        {"\v5", 0, -1, 0},
        {"abc", 0, -1, 0},
        {"12", 2, -1, 2},
        {"12", 5, -1, 5},
        {"-1", 0, -1, 2},
        // Digit runs wrap modulo 2^64 and are then read as signed.
        {"9223372036854775807", 0, INT64_MAX, 19},
        {"9223372036854775808", 0, INT64_MIN, 19},
        {"-9223372036854775808", 0, INT64_MIN, 20},
        {"18446744073709551615", 0, -1, 20},
        {"18446744073709551616", 0, 0, 20},
        {"18446744073709551617", 0, 1, 20},
        {"-18446744073709551617", 0, -1, 21},
        {"100000000000000000000", 0, static_cast<int64_t>(7766279631452241920ull), 21},
    };
    for (const auto& c : cases) {
        int64_t cur = c.cursor;
        EXPECT_EQ(parse_int_at(B(c.buf), L(c.buf), &cur), c.want) << c.buf;
        EXPECT_EQ(cur, c.cursor_after) << c.buf;
    }
    // The limit cuts the digit run.
    std::string s = "12345";
    int64_t cur = 0;
    EXPECT_EQ(parse_int_at(B(s), 3, &cur), 123);
    EXPECT_EQ(cur, 3);
}

TEST(Scan, ReadIntAdv) {
    struct {
        std::string buf;
        int64_t cursor;
        int64_t want;
        int64_t cursor_after;
    } cases[] = {
        {"+5", 0, 5, 2},
        {"-5 ", 0, -5, 2},
        {"  42 0", 0, 42, 4},
        {"R", 0, -1, 0},
        {"  R", 0, -1, 2},
        {"+R", 0, -1, 1},
        {"x", 0, -1, 1},
        {" x9", 0, -1, 2},
        {"- 5", 0, -1, 2},
        {"   ", 0, -1, 3},
        {"  +", 0, -1, 3},
        {"-", 0, -1, 1},
        {"123", 0, 123, 3},
        {"7", 1, -1, 1},
        {"7", 4, -1, 4},
        {"18446744073709551615", 0, -1, 20},
        {"+9223372036854775808", 0, INT64_MIN, 20},
    };
    for (const auto& c : cases) {
        int64_t cur = c.cursor;
        EXPECT_EQ(read_int_adv(B(c.buf), L(c.buf), &cur), c.want) << c.buf;
        EXPECT_EQ(cur, c.cursor_after) << c.buf;
    }
}

} // namespace
