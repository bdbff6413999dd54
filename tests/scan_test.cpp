// Tests of the scanning primitives: character classes, keyword boundaries and
// the two integer readers.
#include "doc/scan.hpp"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace folvane;

namespace {

// The pointer leads into s itself, so it is valid only while that string lives unchanged.
const uint8_t* B(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
// Signed, to match the offsets and limits of the scanner, which may be negative in these tests.
int64_t L(const std::string& s) {
    return static_cast<int64_t>(s.size());
}

TEST(Scan, CharacterClasses) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int c = 0; c < 256; c++) {
        auto u = static_cast<uint8_t>(c);
        // The two whitespace sets differ in two bytes: NUL belongs only to the PDF set and
        // vertical tab, 11, only to the ASCII one. The integer reader uses the former, so "\v5"
        // further down is no number.
        bool pdf = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
        bool ascii = c == 32 || (c >= 9 && c <= 13);
        EXPECT_EQ(is_pdf_ws(u), pdf) << c;
        EXPECT_EQ(is_ascii_ws(u), ascii) << c;
        EXPECT_EQ(is_alnum(u),
                  (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            << c;
    }
}

// A match needs a non-alphanumeric byte, or the edge of the searched bytes, on both sides. In
// "xstartxref startxref" the 'x' rules out the match at 1, and the search goes on to the one at
// 11. Bytes from 0x80 up count as boundaries.
TEST(Scan, FindKw) {
    struct {
        std::string buf;
        // The limit is exclusive, and bytes from it on are not looked at: with limit 9 the 'X' in
        // "startxrefX" does not spoil the match. Limit 8 leaves too little room for the nine-byte
        // keyword.
        int64_t limit; // -1: the whole buffer
        // A negative start acts like 0, and one past the end finds nothing.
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
    // Offset 7 is the 'o' inside "endobj". The 'd' before it rules that place out, although it
    // lies before the start, so the match is the separate word at 11.
    EXPECT_EQ(find_kw(B(e), L(e), 7, "obj"), 11);
    EXPECT_EQ(find_kw(B(e), L(e), 0, "endobj"), 4);
}

// The same boundary rules tested at a single position. Letter case matters, and a position that is
// negative or past the limit gives 0.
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

// The plain definition, for comparing the jumping search against it.
int64_t naive_find_kw(const uint8_t* b, int64_t limit, int64_t start, const char* kw) {
    int64_t k = static_cast<int64_t>(std::strlen(kw));
    // The condition i + k <= limit keeps memcmp inside the searched bytes. The edge tests come
    // first in each boundary check, so neither b[-1] nor b[limit] is read.
    for (int64_t i = start < 0 ? 0 : start; i + k <= limit; i++)
        if (std::memcmp(b + i, kw, static_cast<size_t>(k)) == 0 &&
            (i == 0 || !is_alnum(b[i - 1])) && (i + k == limit || !is_alnum(b[i + k])))
            return i;
    return -1;
}

TEST(Scan, SearchesMatchPlainDefinition) {
    // A fixed seed makes each run test the same strings, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Contains every letter of the four keywords, plus separators, so that matches and near misses
    // turn up in short strings.
    const char alphabet[] = "xrefobjsta/ \n-_+.R";
    for (int round = 0; round < 4000; round++) {
        std::string s(rng() % 40, ' ');
        // Subtracting one from sizeof leaves out the literal's terminating NUL.
        for (char& ch : s) ch = alphabet[rng() % (sizeof alphabet - 1)];
        // Ranges from -2 to 41, so some starts are negative and others lie past the longest string
        // of 39 bytes.
        int64_t start = static_cast<int64_t>(rng() % 44) - 2;
        // Never more than the string's size, so neither search may read beyond the buffer, but
        // often less, which cuts words in the middle.
        int64_t limit = static_cast<int64_t>(rng() % (s.size() + 1));
        for (const char* kw : {"xref", "obj", "r", "startxref"}) {
            ASSERT_EQ(find_kw(B(s), limit, start, kw), naive_find_kw(B(s), limit, start, kw))
                << s << " " << kw << " " << start << " " << limit;
        }
    }
}

// A return of -1 is ambiguous and the cursor settles it. On failure it stays where it was, even
// when whitespace was skipped: "  -" leaves it at 0, while a real "-1" moves it to 2. Digits wrap
// modulo 2^64, so 10^20 minus five times 2^64 gives 7766279631452241920.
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
        // The reader moves the cursor through the pointer, so it gets a copy of the constant row's
        // value.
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

// Differs from parse_int_at in taking a '+' and in moving on after a failure. The byte that
// stopped it is passed too, so "- 5" ends at 2, except for an 'R', which is left for the caller: "
// R" ends at 2, on the letter.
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
        // Checked along with the value, because -1 can also be a wrapped number:
        // 18446744073709551615 reads as -1 with all 20 digits consumed.
        EXPECT_EQ(cur, c.cursor_after) << c.buf;
    }
}

} // namespace
