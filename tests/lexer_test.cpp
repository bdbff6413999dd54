// Tests of the lexer: the tokens and spans of each construct, the byte classes,
// the limit, and the comparisons of names, keywords and numbers.
#include "doc/lexer.hpp"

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

const char* kind_name(tok k) {
    switch (k) {
    case tok::end:
        return "end";
    case tok::name:
        return "name";
    case tok::integer:
        return "int";
    case tok::real:
        return "real";
    case tok::string:
        return "str";
    case tok::hex_string:
        return "hex";
    case tok::dict_open:
        return "<<";
    case tok::dict_close:
        return ">>";
    case tok::array_open:
        return "[";
    case tok::array_close:
        return "]";
    case tok::comment:
        return "comment";
    case tok::keyword:
        return "kw";
    case tok::stray:
        return "stray";
    case tok::unterminated:
        return "open";
    }
    return "?";
}

// Every token of s[0, limit) as "kind:text" separated by '|'.
std::string lex_all(const std::string& s, int64_t limit = -1) {
    lexer lx(B(s), 0, limit < 0 ? L(s) : limit);
    std::string out;
    for (token t = lx.next(); t.kind != tok::end; t = lx.next()) {
        if (!out.empty()) out += '|';
        out += kind_name(t.kind);
        out += ':';
        out += s.substr(static_cast<size_t>(t.start), static_cast<size_t>(t.end - t.start));
    }
    return out;
}

TEST(Lexer, TokensAndSpans) {
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {"", ""},
        {"  \r\n\t ", ""},
        // Names end at space or any delimiter; escapes stay in the span.
        {"/Type/Page", "name:/Type|name:/Page"},
        {"/Rot#61te 90", "name:/Rot#61te|int:90"},
        {"/ /A", "name:/|name:/A"},
        {"/a.b-c_d+e#", "name:/a.b-c_d+e#"},
        {"/A(x)/B<ab>/C[1]", "name:/A|str:(x)|name:/B|hex:<ab>|name:/C|[:[|int:1|]:]"},
        // Numbers and the regular runs that are not numbers.
        {"12 -3 +4 0.5 .5 -.5 4. +.0", "int:12|int:-3|int:+4|real:0.5|real:.5|real:-.5|real:4.|"
                                       "real:+.0"},
        {"1.2.3 -- + - . 90R 1e5 R", "kw:1.2.3|kw:--|kw:+|kw:-|kw:.|kw:90R|kw:1e5|kw:R"},
        {"true false null obj endobj stream", "kw:true|kw:false|kw:null|kw:obj|kw:endobj|"
                                              "kw:stream"},
        // Literal strings: balanced parentheses, escapes, several lines.
        {"(a(b)c) x", "str:(a(b)c)|kw:x"},
        {"(a\\)b) x", "str:(a\\)b)|kw:x"},
        {"(a\\\\)b", "str:(a\\\\)|kw:b"},
        {"(see /Rotate 180 >> here)", "str:(see /Rotate 180 >> here)"},
        {"(line one\r\nline two)", "str:(line one\r\nline two)"},
        {"(\\(x)", "str:(\\(x)"},
        {"(unclosed (x)", "open:(unclosed (x)"},
        {"(ends in \\", "open:(ends in \\"},
        // Hex strings run to the first '>', whatever they hold.
        {"<ab cd>", "hex:<ab cd>"},
        {"<abcd>>>", "hex:<abcd>|>>:>>"},
        {"<<<a>>>", "<<:<<|hex:<a>|>>:>>"},
        {"<(>)", "hex:<(>|stray:)"},
        {"<abc", "open:<abc"},
        {"<", "open:<"},
        // Dictionaries, arrays and stray delimiters.
        {"<</A 1>>", "<<:<<|name:/A|int:1|>>:>>"},
        {">>>", ">>:>>|stray:>"},
        {"[1 0 R]", "[:[|int:1|int:0|kw:R|]:]"},
        {") { } >", "stray:)|stray:{|stray:}|stray:>"},
        // Comments run to CR or LF, which they do not include.
        {"% c >> (\n/A", "comment:% c >> (|name:/A"},
        {"%x\r/B", "comment:%x|name:/B"},
        {"/A%c", "name:/A|comment:%c"},
        {"12%c\n3", "int:12|comment:%c|int:3"},
        {"% to the end", "comment:% to the end"},
        // NUL and FF separate tokens; VT is a regular byte.
        {std::string("a\0b\fc", 5), "kw:a|kw:b|kw:c"},
        {"a\x0b"
         "b",
         "kw:a\x0b"
         "b"},
        // Bytes above 0x7F are regular.
        {"/\xe9t\xe9 \xff", "name:/\xe9t\xe9|kw:\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(lex_all(c.in), c.want) << c.in;
}

TEST(Lexer, StopsAtTheLimit) {
    const struct {
        std::string in;
        int64_t limit;
        std::string want;
    } cases[] = {
        {"/Type /Page", 3, "name:/Ty"}, {"(abc) x", 4, "open:(abc"},
        {"<ab> x", 3, "open:<ab"},      {"<< x", 1, "open:<"},
        {">> x", 1, "stray:>"},         {"% comment\n/A", 5, "comment:% com"},
        {"123456", 2, "int:12"},
    };
    for (const auto& c : cases) EXPECT_EQ(lex_all(c.in, c.limit), c.want) << c.in;
}

TEST(Lexer, NextCodeSkipsComments) {
    const std::string s = "/Rotate % note\n% another\r90";
    lexer lx(B(s), 0, L(s));
    token a = lx.next_code(), b = lx.next_code(), c = lx.next_code();
    EXPECT_EQ(a.kind, tok::name);
    EXPECT_EQ(b.kind, tok::integer);
    EXPECT_EQ(s.substr(static_cast<size_t>(b.start), 2), "90");
    EXPECT_EQ(c.kind, tok::end);
    EXPECT_EQ(c.start, L(s));
}

// The searches that judge many bytes at once give what a byte-by-byte reading gives,
// from every start and up to every limit, on runs long enough for the wide steps,
// with the sought bytes at every offset within a step and just past the limit.
TEST(Lexer, SearchesAgreeWithByteByByte) {
    auto first_of = [](const std::string& s, int64_t p, int64_t limit, const char* set) {
        while (p < limit && !std::strchr(set, s[static_cast<size_t>(p)])) p++;
        return p;
    };
    auto literal_end = [](const std::string& s, int64_t p, int64_t limit) -> int64_t {
        int64_t depth = 0;
        for (int64_t i = p; i < limit; i++) {
            const char c = s[static_cast<size_t>(i)];
            if (c == '\\')
                i++;
            else if (c == '(')
                depth++;
            else if (c == ')' && --depth == 0)
                return i + 1;
        }
        return -1;
    };
    std::mt19937 rng(3);
    // Mostly filler, so that runs of 16 bytes and more without a sought byte are
    // common; bytes with the high bit set and bytes one off the sought ones
    // ('=' and '?' around '>', ';' beside '<', '\'' and '*' around '(' and ')').
    const std::string filler = "abcdefgh 01/\xff\x80=?;'*&\x0b\x0c\x1d";
    const std::string sought = "<>(%[]\n\r\\)";
    for (int round = 0; round < 3000; round++) {
        std::string s;
        const int n = 1 + static_cast<int>(rng() % 70);
        const unsigned rare = 2 + rng() % 30;
        for (int i = 0; i < n; i++)
            s += rng() % rare ? filler[rng() % filler.size()] : sought[rng() % sought.size()];
        for (int64_t p = 0; p < L(s); p++) {
            for (int64_t limit = p; limit <= L(s); limit++) {
                ASSERT_EQ(lex_find_dict_byte(B(s), p, limit), first_of(s, p, limit, "<>(%")) << s;
                ASSERT_EQ(lex_find_array_byte(B(s), p, limit), first_of(s, p, limit, "<>(%[]"))
                    << s;
                ASSERT_EQ(lex_comment_end(B(s), p, limit), first_of(s, p, limit, "\r\n")) << s;
                if (s[static_cast<size_t>(p)] == '(') {
                    ASSERT_EQ(lex_literal_end(B(s), p, limit), literal_end(s, p, limit)) << s;
                }
            }
        }
    }
}

TEST(Lexer, CharacterClasses) {
    for (int c = 0; c < 256; c++) {
        auto u = static_cast<uint8_t>(c);
        bool space = c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
        bool delim = std::string("()<>[]{}/%").find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(lex_space(u), space) << c;
        EXPECT_EQ(lex_delim(u), delim) << c;
        EXPECT_EQ(lex_regular(u), !space && !delim) << c;
    }
}

TEST(Lexer, NameComparisonDecodesEscapes) {
    const struct {
        std::string name; // the token's text
        std::string want;
        bool equal;
    } cases[] = {
        {"/Rotate", "Rotate", true},
        {"/Rot#61te", "Rotate", true},
        {"/#52#6F#74#61#74#65", "Rotate", true},
        {"/Rot#61Te", "Rotate", false},
        {"/Rotat", "Rotate", false},
        {"/Rotatf", "Rotate", false}, // the same length, another last byte
        {"/Kids", "Type", false},
        {"/#52ot", "Rotate", false},
        {"/Rotatex", "Rotate", false},
        {"/Rotate#20", "Rotate", false},
        {"/A#2", "A#2", true}, // no two hex digits: the '#' stands for itself
        {"/A#zz", "A#zz", true},
        {"/A#23", "A#", true},
        {"/A#23", "A#23", false},
        {"/", "", true},
        {"/Page", "Pages", false},
        {"/Pages", "Page", false},
    };
    for (const auto& c : cases) {
        lexer lx(B(c.name), 0, L(c.name));
        token t = lx.next();
        ASSERT_EQ(t.kind, tok::name) << c.name;
        EXPECT_EQ(name_is(B(c.name), t, c.want), c.equal) << c.name << " vs " << c.want;
    }
    // Only name tokens compare as names.
    const std::string s = "(Rotate) Rotate";
    lexer lx(B(s), 0, L(s));
    EXPECT_FALSE(name_is(B(s), lx.next(), "Rotate"));
    EXPECT_FALSE(name_is(B(s), lx.next(), "Rotate"));
}

TEST(Lexer, KeywordsAndNumbers) {
    const std::string s = "R Rx obj";
    lexer lx(B(s), 0, L(s));
    token r = lx.next(), rx = lx.next(), o = lx.next();
    EXPECT_TRUE(keyword_is(B(s), r, "R"));
    EXPECT_FALSE(keyword_is(B(s), rx, "R"));
    EXPECT_TRUE(keyword_is(B(s), o, "obj"));

    const struct {
        std::string in;
        bool number;
        int64_t want;
    } cases[] = {
        {"12", true, 12},
        {"-12", true, -12},
        {"+7", true, 7},
        {"0090", true, 90},
        {"3.9", true, 3},
        {"-3.9", true, -3},
        {".5", true, 0},
        {"18446744073709551617", true, 1}, // wraps modulo 2^64
        {"9223372036854775808", true, INT64_MIN},
        {"/12", false, 0},
        {"12R", false, 0},
        {"(12)", false, 0},
    };
    for (const auto& c : cases) {
        lexer l2(B(c.in), 0, L(c.in));
        int64_t v = 0;
        EXPECT_EQ(token_int(B(c.in), l2.next(), v), c.number) << c.in;
        if (c.number) {
            EXPECT_EQ(v, c.want) << c.in;
        }
    }
}

} // namespace
