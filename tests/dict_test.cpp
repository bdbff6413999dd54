// Tests of the dictionary lookup: which value a key has at the top level, the
// value's kind and extent, iteration over entries and arrays, and the dictionary's end.
#include "doc/dict.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace folvane;

namespace {

// The pointer borrows the string's buffer, so it holds only while that string is alive and
// unchanged.
const uint8_t* B(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
// Signed, because the dictionary interface counts offsets in int64_t and uses -1 for "no such
// place".
int64_t L(const std::string& s) {
    return static_cast<int64_t>(s.size());
}

// Cuts the bytes from the value's first token up to v.end, which is exclusive. For a reference
// this spans three tokens, so "7 0 R" comes back whole along with any comments between its parts.
// A value of kind val::none has no text, so rule that kind out before calling.
std::string text(const std::string& s, const dict_value& v) {
    return s.substr(static_cast<size_t>(v.first.start), static_cast<size_t>(v.end - v.first.start));
}

TEST(Dict, ValueOfKeyAtTopLevel) {
    const struct {
        std::string dict;
        val kind;         // val::none with found false: the key is absent
        std::string want; // the value's text
        // Absence and a missing value are different results: "<< /Rotate >>" has the key, so found
        // stays true and the kind is val::none, while "<< /Rotatex 90 >>" does not have it and
        // found is false.
        bool found = true;
    } cases[] = {
        {"<< /Rotate 90 >>", val::integer, "90"},
        {"<</Type/Page/Rotate 90>>", val::integer, "90"},
        // Keys inside strings, nested dictionaries, arrays and comments are never found.
        {"<< /T (see /Rotate 180 here) /Rotate 90 >>", val::integer, "90"},
        {"<< /T (a\\)/Rotate 180) /Rotate 90 >>", val::integer, "90"},
        {"<< /PieceInfo << /A << /Rotate 180 >> >> /Rotate 90 >>", val::integer, "90"},
        {"<< /Annots [<< /Rotate 180 >>] /Rotate 90 >>", val::integer, "90"},
        {"<< /A [ /Rotate 180 ] /Rotate 270 >>", val::integer, "270"},
        {"<< % note >> here\n/Rotate 90 >>", val::integer, "90"},
        {"<< % note ( here\r/Rotate 90 >>", val::integer, "90"},
        {"<< /Foo <ab>/Rotate 90>>", val::integer, "90"},
        {"<< /Foo <a>>> /Rotate 90 >>", val::none, "", false},
        {"<< /T (x) >> /Rotate 90", val::none, "", false},
        {"<< /PieceInfo << /Rotate 180 >> >>", val::none, "", false},
        {"<< /T (/Rotate 180) >>", val::none, "", false},
        // A comment between key and value; escaped names.
        {"<< /Rotate % c\n90 >>", val::integer, "90"},
        {"<< /Rot#61te 90 >>", val::integer, "90"},
        {"<< /Rotatex 90 /Rotat 180 >>", val::none, "", false},
        // Every value form.
        {"<< /Rotate -90 >>", val::integer, "-90"},
        {"<< /Rotate +90 >>", val::integer, "+90"},
        {"<< /Rotate 90.0 >>", val::real, "90.0"},
        {"<< /Rotate 7 0 R >>", val::reference, "7 0 R"},
        {"<< /Rotate 7 % c\n 0 % d\n R >>", val::reference, "7 % c\n 0 % d\n R"},
        {"<< /Rotate -7 0 R >>", val::integer, "-7"},
        {"<< /Rotate 7 0 >>", val::integer, "7"},
        {"<< /Rotate /None >>", val::name, "/None"},
        {"<< /Rotate null >>", val::keyword, "null"},
        {"<< /Rotate (90) >>", val::string, "(90)"},
        {"<< /Rotate <5A> >>", val::hex_string, "<5A>"},
        {"<< /Rotate [90] >>", val::array, "[90]"},
        {"<< /Rotate << /X 1 >> >>", val::dict, "<< /X 1 >>"},
        {"<< /Rotate >>", val::none, ""},
        {"<< /Rotate", val::none, ""},
        {"<< /Rotate ) >>", val::bad, ")"},
        {"<< /Rotate 90", val::integer, "90"},
        // The last of several occurrences wins.
        {"<< /Rotate 90 /Rotate 180 >>", val::integer, "180"},
        {"<< /Rotate 90 /MediaBox [0 0 1 1] /Rot#61te 270 >>", val::integer, "270"},
        // Tokens that stand where a key belongs are passed over.
        {"<< 1 2 [/Rotate 0] << /Rotate 0 >> /Rotate 90 >>", val::integer, "90"},
        // An array cut short by the dictionary's end does not swallow it.
        {"<< /Kids [3 0 R >> /Rotate 90", val::none, "", false},
        // Space and comments before the "<<" are passed over; no "<<", no keys.
        {" %c\n<< /Rotate 90 >>", val::integer, "90"},
        {"/Rotate 90", val::none, "", false},
        {"7 0 R", val::none, "", false},
    };
    for (const auto& c : cases) {
        dict_value v;
        bool found = dict_get(B(c.dict), 0, L(c.dict), "Rotate", v);
        EXPECT_EQ(found, c.found) << c.dict;
        // A wrong found has already been reported above. The value is compared only when the key
        // was both expected and found, since otherwise v describes nothing.
        if (!found || !c.found) continue;
        EXPECT_EQ(v.kind, c.kind) << c.dict;
        // A key without a value has no extent to cut, so only its kind is checked.
        if (v.kind != val::none) {
            EXPECT_EQ(text(c.dict, v), c.want) << c.dict;
        }
    }
}

TEST(Dict, LookupStaysInsideItsRange) {
    const std::string s = "xx << /A 1 /B 2 >> << /B 3 >>";
    dict_value v;
    // Offset 3 is the first "<<". The lookup ends at that dictionary's own ">>", so the later /B 3
    // does not win even though the last of several occurrences normally does.
    ASSERT_TRUE(dict_get(B(s), 3, L(s), "B", v));
    EXPECT_EQ(text(s, v), "2");
    // Offset 18 is the space before the second "<<" at 19, so the start need not be exactly on the
    // brackets.
    ASSERT_TRUE(dict_get(B(s), 18, L(s), "B", v));
    EXPECT_EQ(text(s, v), "3");
    // The limit is exclusive: /B starts at offset 11, so the range 3 to 11 holds just "<< /A 1 ".
    EXPECT_FALSE(dict_get(B(s), 3, 11, "B", v)); // the limit cuts before /B
    EXPECT_FALSE(dict_get(B(s), 3, L(s), "C", v));
    // A null pointer with an empty range, and a negative start, must answer "not found" instead of
    // being read.
    EXPECT_FALSE(dict_get(nullptr, 0, 0, "A", v));
    EXPECT_FALSE(dict_get(B(s), -1, L(s), "A", v));
}

TEST(Dict, EntriesInOrder) {
    // /G lies in a comment that runs to the newline, and /I is the value of /H, so neither is a
    // key. /J meets the closing ">>" where its value belongs and is still reported, with kind
    // val::none. /K comes after the close and must not appear.
    const std::string s =
        "<< /A 1 /B [2 [3]] /C << /D 4 >> /E (>>) /F 5 0 R % /G 6\n/H /I /J >> /K 7";
    dict_cursor c(B(s), 0, L(s));
    std::vector<std::string> got;
    dict_entry e;
    while (c.next(e)) {
        // The key token includes its slash, so the cut starts one byte later and is one byte
        // shorter.
        std::string key = s.substr(static_cast<size_t>(e.key.start + 1),
                                   static_cast<size_t>(e.key.end - e.key.start - 1));
        got.push_back(key + "=" + (e.value.kind == val::none ? "" : text(s, e.value)));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"A=1", "B=[2 [3]]", "C=<< /D 4 >>", "E=(>>)",
                                             "F=5 0 R", "H=/I", "J="}));
    EXPECT_EQ(c.open(), 0);
    // close() gives the offset of the first ">" of the closing pair. The search text includes "/K"
    // because a bare ">>" occurs earlier, at the end of the value of /C and inside the string of
    // /E.
    EXPECT_EQ(c.close(), static_cast<int64_t>(s.find(">> /K")));
    // Called again after the end, it stays at the end.
    EXPECT_FALSE(c.next(e));

    // Offset 3 is the slash of /A. No "<<" opens there, so there are no entries and both ends read
    // -1.
    dict_cursor none(B(s), 3, L(s));
    EXPECT_FALSE(none.next(e));
    EXPECT_EQ(none.open(), -1);
    EXPECT_EQ(none.close(), -1);
}

TEST(Dict, DictionaryEnd) {
    const struct {
        std::string in;
        // Otherwise the offset of the first byte of the closing ">>". In "<< /A <ab>>>" the ">" at
        // 9 ends the hex string, so the answer is 10.
        int64_t want; // -1: not closed
    } cases[] = {
        {"<< >>", 3},
        {"<<>>", 2},
        {"<< /A << /B 1 >> >>", 17},
        {"<< /A (>>) >>", 11},
        {"<< /A (a\\) >>) >>", 15},
        {"<< /A (a (b) >> c) >>", 19},
        {"<< /A <ab>>>", 10},
        {"<< /A <<>>>>", 10},
        {"<< % >>\n>>", 8},
        {"<< % (\n>>", 7},
        {"<< /A [ >> ] >>", 8},
        {"<< /A (>>", -1},
        {"<< /A <ab", -1},
        {"<< /A % >>", -1},
        {"<< /A << >>", -1},
        {"<< >", -1},
        {"<<", -1},
        {"<ab> << >>", -1}, // no dictionary opens at the start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dict_end(B(c.in), 0, L(c.in)), c.want) << c.in;
        dict_cursor cur(B(c.in), 0, L(c.in));
        dict_entry e;
        // The entries do not matter here; the loop only runs the cursor to its end before close()
        // is read.
        while (cur.next(e)) {
        }
        EXPECT_EQ(cur.close(), c.want) << c.in;
    }
    const std::string s = "<< /A 1 >> >>";
    // The first ">>" takes bytes 8 and 9. A limit of 9 leaves half of it in range, which closes
    // nothing, while a limit of 10 takes in both bytes and gives 8.
    EXPECT_EQ(dict_end(B(s), 0, 9), -1);
    EXPECT_EQ(dict_end(B(s), 0, 10), 8);
    EXPECT_EQ(dict_end(nullptr, 0, 10), -1);
}

// The keyword "endobj" ends the object, and with it a dictionary left open: the search
// for the end stops there, however the walk reached it. The word in a string, a hex
// string, a comment or a name, or as part of a longer word, is no keyword.
TEST(Dict, DictionaryEndStopsAtTheObjectsEnd) {
    auto repeat = [](const std::string& unit, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += unit;
        return s;
    };
    const std::string strings = repeat("(endobj) ", 100);
    const std::string names = repeat("/endobj ", 100);
    const struct {
        std::string in;
        int64_t want; // -1: not closed
    } cases[] = {
        {"<< /A 1 endobj >>", -1},
        {"<< /A << /B 1 endobj >> >>", -1},
        {"<< /A [1]endobj>>", -1},
        {"<< /A (x)endobj>>", -1},
        {"<< /A <ab>endobj>>", -1},
        {"<< % c\nendobj >>", -1},
        {"<</A 1 endobj", -1},
        {"<< /A (endobj) >>", 15},
        {"<< /A (endobj >>", -1},
        {"<< /A <endobj> >>", 15},
        {"<< % endobj\n>>", 12},
        {"<< /endobj 1 >>", 13},
        {"<< /A/endobj>>", 12},
        {"<< /A xendobj >>", 14},
        {"<< /A endobjx >>", 14},
        {"<< /A 1endobj >>", 14},
        {"<< /A endobj1 >>", 14},
        {"<< " + strings + ">>", L(strings) + 3},
        {"<< " + names + ">>", L(names) + 3},
        {"<< " + strings + names + "endobj >>", -1},
        {"<< " + std::string(5000, ' ') + "endobj >>", -1},
        {"<< " + std::string(5000, ' ') + "endob >>", 5009},
    };
    for (const auto& c : cases) EXPECT_EQ(dict_end(B(c.in), 0, L(c.in)), c.want) << c.in;
    // A limit right after the word leaves it whole.
    const std::string s = "<< /A endobjx >>";
    EXPECT_EQ(dict_end(B(s), 0, 12), -1);
}

// What a text leaves open at its end is closed by the bytes text_closers gives: after
// them a keyword reads as one.
TEST(Dict, ClosersOfWhatATextLeavesOpen) {
    const struct {
        std::string in;
        std::string want;
    } cases[] = {
        {"<< /A 1", ""},           {"<< /A 1 >>", ""},      {"<< /A (x) <ab> % c\n", ""},
        {"<< /A % c", "\n"},       {"<< /A (x) % (", "\n"}, {"<< /A (x", ")"},
        {"<< /A (x (y) (z", "))"}, {"<< /A (x \\) y", ")"}, {"<< /A (x\\", "\n)"},
        {"<< /A (x\\\\", ")"},     {"<< /A (% x", ")"},     {"<< /A <ab", ">"},
        {"<< /A <<", ""},          {"% (\n<< /A <a", ">"},  {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_closers(B(c.in), 0, L(c.in)), c.want) << c.in;
        const std::string closed = "<<" + c.in + c.want + " endobj >>";
        EXPECT_EQ(dict_end(B(closed), 0, L(closed)), -1) << closed;
    }
}

// The fast search for the end and the entry iteration agree on any bytes.
TEST(Dict, EndAgreesWithIteration) {
    // With a fixed seed and plain remainders, each run builds the same strings, so a failure can
    // be repeated.
    std::mt19937 rng(12);
    // "<" and ">" are listed twice so that the pairs that open and close dictionaries turn up more
    // often.
    const std::string alphabet = "<<>>()[]/%\\\n 1R0aA#";
    for (int round = 0; round < 20000; round++) {
        // Starting with "<<" makes sure a dictionary opens at offset 0, so the random bytes test
        // its inside and its end.
        std::string s = "<<";
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; i++) s += alphabet[rng() % alphabet.size()];
        dict_cursor cur(B(s), 0, L(s));
        dict_entry e;
        while (cur.next(e)) {
            // A value cut off by the end of the string must not claim bytes beyond it.
            ASSERT_LE(e.value.end, L(s)) << s;
        }
        ASSERT_EQ(cur.close(), dict_end(B(s), 0, L(s))) << s;
    }
}

// Keys found while every value is read as tokens (next) and while values are passed
// over by the primitives (next_key alone) are the same, and so is the close.
TEST(Dict, PassingOverValuesFindsTheSameKeys) {
    std::mt19937 rng(5);
    // Some pieces are left open on purpose, such as "(>>" and "<a". They can swallow the pieces
    // after them, which is where two ways of passing over a value could come to disagree.
    const std::vector<std::string> parts = {
        "/A", "/B", " 1", " 0", " R", " 2 0 R", "(x)", "(>>", "<ab>", "<a", "<<", ">>", "[", "]",
        "%c\n", "% >>\n", " ", ")", "{", ">", "/C#41", " null", " -3.5", "\\",
        // Pieces longer than the wide steps of the searches.
        "/AVeryLongNameThatRunsOnPastSixteenBytes",
        "(a string of more than sixteen (nested) bytes \\) )", "<0123456789abcdef0123456789abcdef>",
        "% a comment that runs past sixteen >> ( bytes\n",
        "<< /In [1 2 (x)] /Deeper << /Z 1 >> /Pad 1234567 >>",
        "[ /Filler 1 2 3 4 5 6 7 8 9 10 11 12 (s) <ab> ]", "                        ",
        // References written plainly and otherwise, and an R touching a regular byte.
        " 0 R", " 7 0 R", "\t0\nR", "0", "Rx", "x"};
    for (int round = 0; round < 20000; round++) {
        std::string s = "<<";
        const int n = static_cast<int>(rng() % 24);
        for (int i = 0; i < n; i++) s += parts[rng() % parts.size()];
        // Two separate cursors over the same bytes, so neither run can affect the position of the
        // other.
        dict_cursor full(B(s), 0, L(s)), fast(B(s), 0, L(s));
        std::vector<int64_t> a, b;
        dict_entry e;
        while (full.next(e)) a.push_back(e.key.start);
        token k;
        while (fast.next_key(k)) b.push_back(k.start);
        // Keys are compared by offset, not by name, so a repeated /A counts as a separate key each
        // time.
        ASSERT_EQ(a, b) << s;
        ASSERT_EQ(full.close(), fast.close()) << s;
        ASSERT_EQ(fast.close(), dict_end(B(s), 0, L(s))) << s;
    }
}

// Elements read in one pass from the cursor are those array_cursor gives over the
// array value, and the keys after the array are found the same way.
TEST(Dict, ElementsInOnePass) {
    std::mt19937 rng(9);
    const std::vector<std::string> parts = {
        " 1", " 0", " R", " 2 0 R", "(x)", "(]", "<ab>", "<<", ">>", "[", "]", "%]\n", " ", "/N",
        " /K 1", "<a",
        // Longer than the wide steps of the searches.
        "(a long string with ] and [ inside it)", "% a long comment with ] >> in it\n",
        "[ 1 0 R 2 0 R 3 0 R 4 0 R 5 0 R ]", "<< /Nested [ 1 2 ] /More 12345678901 >>"};
    for (int round = 0; round < 20000; round++) {
        std::string s = "<< /A 1 /K [";
        const int n = static_cast<int>(rng() % 16);
        for (int i = 0; i < n; i++) s += parts[rng() % parts.size()];
        // About half the arrays get no "]" of their own. With no random pieces in between, "/B"
        // and "2" then become elements of /K, and the dictionary's ">>" cuts the array short.
        s += rng() % 2 ? "] /B 2 >>" : " /B 2 >>";
        std::vector<std::string> want, got;
        std::vector<int64_t> keys_want, keys_got;
        {
            dict_cursor c(B(s), 0, L(s));
            dict_entry e;
            while (c.next(e)) {
                keys_want.push_back(e.key.start);
                // A random "]" may end the array early and let a later " /K 1" become a key of its
                // own. Its value is no array and adds nothing to the wanted list.
                if (!name_is(B(s), e.key, "K") || e.value.kind != val::array) continue;
                array_cursor a(B(s), e.value);
                dict_value x;
                while (a.next(x)) want.push_back(text(s, x));
            }
        }
        {
            dict_cursor c(B(s), 0, L(s));
            token k;
            while (c.next_key(k)) {
                keys_got.push_back(k.start);
                // elements() is called right after next_key() has returned /K, while the value is
                // still unread. It is called for a /K of any kind, so a value that is no array
                // must yield no elements, to match the check in the first pass. The next
                // next_key() then has to carry on behind the array.
                if (name_is(B(s), k, "K"))
                    c.elements([&](const dict_value& x) { got.push_back(text(s, x)); });
            }
        }
        ASSERT_EQ(got, want) << s;
        ASSERT_EQ(keys_got, keys_want) << s;
    }
}

TEST(Dict, TypedReaders) {
    const struct {
        std::string value;
        bool is_int;
        bool is_number;
        bool is_ref;
        // For a real this is the whole part: value_number turns "90.7" into 90, while value_int
        // refuses it. In "12 -3 R" the negative generation rules out a reference, so the value is
        // just the integer 12.
        int64_t a; // the number, or the reference's object number
        int64_t b; // the reference's generation
    } cases[] = {
        {"90", true, true, false, 90, 0},      {"-270", true, true, false, -270, 0},
        {"90.7", false, true, false, 90, 0},   {"12 3 R", false, false, true, 12, 3},
        {"12 -3 R", true, true, false, 12, 0}, {"/Page", false, false, false, 0, 0},
        {"null", false, false, false, 0, 0},   {"(9)", false, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string s = "<< /K " + c.value + " >>";
        dict_value v;
        ASSERT_TRUE(dict_get(B(s), 0, L(s), "K", v)) << s;
        int64_t x = -1, y = -1;
        EXPECT_EQ(value_int(B(s), v, x), c.is_int) << s;
        // The output is compared only after a successful read; what a refusing reader leaves in it
        // is not tested.
        if (c.is_int) {
            EXPECT_EQ(x, c.a) << s;
        }
        EXPECT_EQ(value_number(B(s), v, x), c.is_number) << s;
        if (c.is_number) {
            EXPECT_EQ(x, c.a) << s;
        }
        EXPECT_EQ(value_ref(B(s), v, x, y), c.is_ref) << s;
        if (c.is_ref) {
            EXPECT_EQ(x, c.a) << s;
            EXPECT_EQ(y, c.b) << s;
        }
    }
    // "#65" is the escape for "e", so the value of /Type reads as Pages.
    const std::string s = "<< /Type /Pag#65s /S /Page >>";
    dict_value t, u;
    ASSERT_TRUE(dict_get(B(s), 0, L(s), "Type", t));
    ASSERT_TRUE(dict_get(B(s), 0, L(s), "S", u));
    EXPECT_TRUE(value_name_is(B(s), t, "Pages"));
    // Names must match in full: neither a shorter name nor a longer one with the same beginning
    // will do.
    EXPECT_FALSE(value_name_is(B(s), t, "Page"));
    EXPECT_TRUE(value_name_is(B(s), u, "Page"));
    EXPECT_FALSE(value_name_is(B(s), u, "Pages"));
}

TEST(Dict, ArrayElements) {
    const struct {
        std::string array;
        std::vector<std::string> want;
    } cases[] = {
        {"[3 0 R 4 0 R 5]", {"3 0 R", "4 0 R", "5"}},
        {"[]", {}},
        {"[[1 2] << /A [3] >> (x]) <ab> /N % ]\n null]",
         {"[1 2]", "<< /A [3] >>", "(x])", "<ab>", "/N", "null"}},
        {"[1 0 R 2", {"1 0 R", "2"}},
    };
    for (const auto& c : cases) {
        const std::string s = "<< /Kids " + c.array + " >>";
        dict_value v;
        ASSERT_TRUE(dict_get(B(s), 0, L(s), "Kids", v)) << s;
        // The last row has no "]", yet its value still counts as an array and ends before the
        // dictionary's ">>".
        ASSERT_EQ(v.kind, val::array) << s;
        array_cursor a(B(s), v);
        std::vector<std::string> got;
        dict_value e;
        while (a.next(e)) got.push_back(text(s, e));
        EXPECT_EQ(got, c.want) << s;
    }
    dict_value not_array;
    not_array.kind = val::integer;
    array_cursor a(B("1"), not_array);
    dict_value e;
    EXPECT_FALSE(a.next(e));
}

// A value read on its own, as an object's value after "obj".
TEST(Dict, ReadValueAlone) {
    const std::string s = "  % c\n 42 endobj";
    lexer lx(B(s), 0, L(s));
    dict_value v = read_value(lx);
    EXPECT_EQ(v.kind, val::integer);
    EXPECT_EQ(text(s, v), "42");
    // Finding out whether 42 begins a reference means looking at what follows it. The lexer must
    // still stand right after the value, so that the next token is "endobj".
    EXPECT_TRUE(keyword_is(B(s), lx.next_code(), "endobj"));

    // Nesting this deep would risk exhausting the call stack if each level took a call of its own.
    // The end must be that of the outermost bracket, at 200000.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    lexer l2(B(deep), 0, L(deep));
    dict_value d = read_value(l2);
    EXPECT_EQ(d.kind, val::array);
    EXPECT_EQ(d.end, L(deep));
}

} // namespace
