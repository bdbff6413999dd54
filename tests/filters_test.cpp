// Tests of the structure-stream filters: round trips through the encoders in
// filter_encoders.hpp, the end markers, damaged data and the output capacity.
#include "filter_encoders.hpp"
#include "filters/filters.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using folvane::filter_result;
namespace enc = filter_encoders;

bytes to_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

const char* name_of(filter_result r) {
    switch (r) {
    case filter_result::ok:
        return "ok";
    case filter_result::bad_data:
        return "bad_data";
    case filter_result::output_full:
        return "output_full";
    }
    return "?";
}

} // namespace

namespace folvane {
void PrintTo(filter_result r, std::ostream* os) {
    *os << name_of(r);
}
} // namespace folvane

namespace {

using decoder = std::function<filter_result(const bytes&, bytes&, size_t)>;

struct filter {
    const char* name;
    decoder decode;
    std::function<bytes(const bytes&)> encode;
};

filter_result hex(const bytes& in, bytes& out, size_t cap) {
    return folvane::ascii_hex_decode(in.data(), in.size(), out, cap);
}
filter_result a85(const bytes& in, bytes& out, size_t cap) {
    return folvane::ascii85_decode(in.data(), in.size(), out, cap);
}
filter_result rl(const bytes& in, bytes& out, size_t cap) {
    return folvane::run_length_decode(in.data(), in.size(), out, cap);
}
decoder lzw(bool early) {
    return [early](const bytes& in, bytes& out, size_t cap) {
        return folvane::lzw_decode(in.data(), in.size(), early, out, cap);
    };
}
enc::lzw_options lzw_opts(bool early) {
    enc::lzw_options o;
    o.early_change = early;
    return o;
}

const std::vector<filter>& all_filters() {
    static const std::vector<filter> filters = {
        {"AHx", hex, [](const bytes& b) { return enc::ascii_hex(b); }},
        {"A85", a85, [](const bytes& b) { return enc::ascii85(b); }},
        {"RL", rl, [](const bytes& b) { return enc::run_length(b); }},
        {"LZW early 1", lzw(true), [](const bytes& b) { return enc::lzw(b, lzw_opts(true)); }},
        {"LZW early 0", lzw(false), [](const bytes& b) { return enc::lzw(b, lzw_opts(false)); }},
    };
    return filters;
}

// Random bytes from a small alphabet with runs, so that every filter meets
// repeats, long LZW strings and zero groups.
bytes sample(size_t n, unsigned seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        const uint8_t c = static_cast<uint8_t>(rng() % static_cast<unsigned>(alphabet));
        const size_t run = rng() % 4 == 0 ? 1 + rng() % 300 : 1;
        for (size_t k = 0; k < run && b.size() < n; ++k) b.push_back(c);
    }
    return b;
}

struct decoded {
    filter_result result;
    bytes out;
};

decoded run(const decoder& d, const bytes& in, size_t cap = SIZE_MAX) {
    decoded r{filter_result::ok, {}};
    r.result = d(in, r.out, cap);
    return r;
}

// ---- behaviour shared by every decoder

TEST(Filters, RoundTripsOfManySizes) {
    for (const filter& f : all_filters()) {
        for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 127, 128, 129, 1000, 70000}) {
            for (int alphabet : {2, 256}) {
                const bytes data = sample(n, static_cast<unsigned>(n), alphabet);
                const decoded d = run(f.decode, f.encode(data));
                EXPECT_EQ(d.result, filter_result::ok) << f.name << " n=" << n;
                EXPECT_TRUE(d.out == data) << f.name << " n=" << n << " alphabet=" << alphabet;
            }
        }
    }
}

TEST(Filters, EmptyInputIsEmptyOutput) {
    for (const filter& f : all_filters()) {
        const decoded d = run(f.decode, {}, 0);
        EXPECT_EQ(d.result, filter_result::ok) << f.name;
        EXPECT_TRUE(d.out.empty()) << f.name;
    }
}

// Every capacity below the decoded size is output_full with a prefix of the
// data and no byte past the cap; the exact size and anything larger is ok.
TEST(Filters, CapacityExactAndShort) {
    for (const filter& f : all_filters()) {
        const bytes data = sample(600, 7, 4);
        const bytes encoded = f.encode(data);
        for (size_t cap = 0; cap <= data.size() + 1; ++cap) {
            const decoded d = run(f.decode, encoded, cap);
            ASSERT_LE(d.out.size(), cap) << f.name;
            ASSERT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin())) << f.name;
            ASSERT_EQ(d.result, cap < data.size() ? filter_result::output_full : filter_result::ok)
                << f.name << " cap=" << cap;
        }
    }
}

// The output is appended to, and the capacity counts what was there before.
TEST(Filters, AppendsAfterExistingBytesUnderTheSameCap) {
    const bytes before = to_bytes("kept");
    for (const filter& f : all_filters()) {
        const bytes data = to_bytes("appended bytes");
        const bytes encoded = f.encode(data);
        bytes out = before;
        EXPECT_EQ(f.decode(encoded, out, before.size() + data.size()), filter_result::ok) << f.name;
        bytes want = before;
        want.insert(want.end(), data.begin(), data.end());
        EXPECT_TRUE(out == want) << f.name;

        out = before;
        EXPECT_EQ(f.decode(encoded, out, before.size() + data.size() - 1),
                  filter_result::output_full)
            << f.name;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin())) << f.name;

        // Already past the cap: no room even for one byte, and nothing is lost.
        out = before;
        EXPECT_EQ(f.decode(encoded, out, 1), filter_result::output_full) << f.name;
        EXPECT_TRUE(out == before) << f.name;
    }
}

// A huge capacity is a bound, not a size to allocate.
TEST(Filters, ReserveFollowsTheInputNotTheCap) {
    for (const filter& f : all_filters()) {
        const decoded d = run(f.decode, f.encode(to_bytes("tiny")), SIZE_MAX);
        EXPECT_EQ(d.result, filter_result::ok) << f.name;
        EXPECT_LT(d.out.capacity(), 4096u) << f.name;
    }
}

// ---- per decoder: a table of inputs with their output and result

struct table_case {
    std::string in;
    std::string out;
    filter_result result;
};

void check_table(const decoder& d, const std::vector<table_case>& cases) {
    for (const table_case& c : cases) {
        const decoded r = run(d, to_bytes(c.in));
        EXPECT_EQ(r.result, c.result) << "input \"" << c.in << "\"";
        EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out) << "input \"" << c.in << "\"";
    }
}

TEST(AsciiHex, Cases) {
    using std::string_literals::operator""s;
    check_table(hex, {
                         {"4a4B6c>", "JKl", filter_result::ok},
                         {"4a4B6c", "JKl", filter_result::ok}, // marker missing
                         {">", "", filter_result::ok},
                         {" 4\t1\n4\f2\r \0 43>"s, "ABC", filter_result::ok},
                         {"414>", "A@", filter_result::ok}, // odd last digit
                         {"414", "A@", filter_result::ok},
                         {"4>1", "@", filter_result::ok},
                         {"41>42 zz", "A", filter_result::ok}, // after the marker
                         {"41G42", "A", filter_result::bad_data},
                         {"414G42", "A", filter_result::bad_data}, // half pair dropped
                         {"41\v42", "A", filter_result::bad_data}, // VT is not white space
                         {"<41>", "", filter_result::bad_data},
                     });
}

TEST(AsciiHex, EncoderVariantsRoundTrip) {
    const bytes data = sample(1001, 3);
    for (bool marker : {false, true}) {
        for (bool upper : {false, true}) {
            for (size_t line : {0, 1, 64}) {
                const decoded d = run(hex, enc::ascii_hex(data, marker, upper, line));
                EXPECT_EQ(d.result, filter_result::ok);
                EXPECT_TRUE(d.out == data) << marker << upper << line;
            }
        }
    }
}

TEST(Ascii85, Cases) {
    using std::string_literals::operator""s;
    const std::string zeros4(4, '\0');
    check_table(a85, {
                         {"87cURDZ~>", "Hello", filter_result::ok},
                         {"87cURDZ", "Hello", filter_result::ok}, // marker missing
                         {"~>", "", filter_result::ok},
                         {"~", "", filter_result::ok},
                         {"z~>", zeros4, filter_result::ok},
                         {"!!!!!", zeros4, filter_result::ok}, // zeros without 'z'
                         {"zz", zeros4 + zeros4, filter_result::ok},
                         {"s8W-!~>", "\xff\xff\xff\xff", filter_result::ok},
                         {"s8W*~>", "\xff\xff\xff", filter_result::ok},
                         {"s8W-~>", "", filter_result::bad_data},   // padded past 2^32
                         {"s8W-\"~>", "", filter_result::bad_data}, // 2^32
                         {"uuuuu", "", filter_result::bad_data},
                         {"z uu~>", zeros4, filter_result::bad_data}, // partial past 2^32
                         {" 8\t7\nc\fU\rR\0DZ"s, "Hello", filter_result::ok},
                         {"87cURDZ~>junk {", "Hello", filter_result::ok},
                         {"!!!!!!~>", zeros4, filter_result::bad_data}, // one char group
                         {"!!!!!!", zeros4, filter_result::bad_data},
                         {"!!z", "", filter_result::bad_data}, // 'z' inside a group
                         {"z!!!!!z!z", zeros4 + zeros4 + zeros4, filter_result::bad_data},
                         {"zv", zeros4, filter_result::bad_data},
                         {"z!!{", zeros4, filter_result::bad_data},
                         {"<~87cURDZ~>", "", filter_result::bad_data},
                     });
}

TEST(Ascii85, EncoderVariantsRoundTrip) {
    for (size_t n = 0; n < 13; ++n) {
        bytes data = sample(n, static_cast<unsigned>(n));
        for (size_t i = 4; i + 4 <= data.size(); i += 8) std::memset(&data[i], 0, 4);
        for (bool marker : {false, true}) {
            for (bool use_z : {false, true}) {
                for (size_t line : {0, 1, 3}) {
                    const decoded d = run(a85, enc::ascii85(data, marker, use_z, line));
                    EXPECT_EQ(d.result, filter_result::ok);
                    EXPECT_TRUE(d.out == data) << n << marker << use_z << line;
                }
            }
        }
    }
}

// The highest value every group length can hold: all bytes 0xFF.
TEST(Ascii85, AllOnesInEveryGroupLength) {
    for (size_t n = 1; n <= 8; ++n) {
        const bytes data(n, 0xFF);
        const decoded d = run(a85, enc::ascii85(data));
        EXPECT_EQ(d.result, filter_result::ok) << n;
        EXPECT_TRUE(d.out == data) << n;
    }
}

TEST(RunLength, Cases) {
    using std::string_literals::operator""s;
    check_table(rl, {
                        {"\x02"
                         "abc\x80",
                         "abc", filter_result::ok},
                        {"\x02"
                         "abc",
                         "abc", filter_result::ok}, // marker missing
                        {"\x80", "", filter_result::ok},
                        {"\xff"
                         "x\x80",
                         "xx", filter_result::ok},
                        {"\x81"
                         "y",
                         std::string(128, 'y'), filter_result::ok},
                        {"\x00"
                         "a\x80\x00"
                         "b"s,
                         "a", filter_result::ok}, // after the marker
                        {"\x00\x00\xfe\x00"s, "\0\0\0\0"s, filter_result::ok},
                        {"\x04"
                         "ab",
                         "ab", filter_result::ok}, // literal cut by the end
                        {"\x00"
                         "a\xc8"s,
                         "a", filter_result::ok}, // repeat byte missing
                    });
}

TEST(RunLength, LongestRunsBothKinds) {
    bytes data(128, 'q');
    for (int i = 0; i < 128; ++i) data.push_back(static_cast<uint8_t>(i));
    const bytes encoded = enc::run_length(data);
    ASSERT_EQ(encoded.size(), 2u + 1 + 128 + 1);
    const decoded d = run(rl, encoded);
    EXPECT_EQ(d.result, filter_result::ok);
    EXPECT_TRUE(d.out == data);
}

// ---- LZW

// Packs codes of the given widths, most significant bit first.
bytes pack(const std::vector<std::pair<unsigned, int>>& codes) {
    filter_encoders::bit_packer out;
    for (auto [code, width] : codes) out.put(code, width);
    return out.finish();
}

bytes pack9(const std::vector<unsigned>& codes) {
    std::vector<std::pair<unsigned, int>> c;
    for (unsigned code : codes) c.push_back({code, 9});
    return pack(c);
}

// The classic example: 45 45 45 45 45 65 45 45 45 66 is the codes
// 256 45 258 258 65 259 66 257.
TEST(Lzw, ClassicExample) {
    const bytes plain = {45, 45, 45, 45, 45, 65, 45, 45, 45, 66};
    const bytes packed = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
    EXPECT_TRUE(pack9({256, 45, 258, 258, 65, 259, 66, 257}) == packed);
    for (bool early : {false, true}) {
        const decoded d = run(lzw(early), packed);
        EXPECT_EQ(d.result, filter_result::ok);
        EXPECT_TRUE(d.out == plain);
        EXPECT_TRUE(enc::lzw(plain, lzw_opts(early)) == packed);
    }
}

TEST(Lzw, DamagedAndEndingCodes) {
    struct lzw_case {
        std::vector<unsigned> codes;
        std::string out;
        filter_result result;
    };
    const std::vector<lzw_case> cases = {
        {{97, 258, 259, 257}, "aaaaaa", filter_result::ok}, // string being added, no clear
        {{256, 65, 66, 257, 67}, "AB", filter_result::ok},  // after the end code
        {{256, 65, 66}, "AB", filter_result::ok},           // end code missing
        {{256, 65, 66, 258, 257}, "ABAB", filter_result::ok},
        {{256, 65, 66, 260}, "AB", filter_result::bad_data}, // past the next code
        {{256, 65, 300, 66}, "A", filter_result::bad_data},
        {{256, 258}, "", filter_result::bad_data}, // the next code with no string before
        {{65, 256, 258}, "A", filter_result::bad_data},
        {{65, 66, 256, 259}, "AB", filter_result::bad_data}, // the table was cleared
        {{65, 66, 256, 67, 258, 257}, "ABCCC", filter_result::ok},
        {{256, 256, 256, 65, 257}, "A", filter_result::ok},
    };
    for (bool early : {false, true}) {
        for (const lzw_case& c : cases) {
            const decoded d = run(lzw(early), pack9(c.codes));
            EXPECT_EQ(d.result, c.result) << c.out;
            EXPECT_EQ(std::string(d.out.begin(), d.out.end()), c.out);
        }
    }
}

// A cut anywhere inside the codes keeps whole codes and is ok.
TEST(Lzw, TruncatedInputKeepsWholeCodes) {
    const bytes data = sample(3000, 11, 3);
    for (bool early : {false, true}) {
        const bytes packed = enc::lzw(data, lzw_opts(early));
        size_t last = 0;
        for (size_t cut = 0; cut <= packed.size(); ++cut) {
            const decoded d = run(lzw(early), bytes(packed.begin(), packed.begin() + cut));
            ASSERT_EQ(d.result, filter_result::ok) << cut;
            ASSERT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin())) << cut;
            ASSERT_GE(d.out.size(), last);
            last = d.out.size();
        }
        EXPECT_EQ(last, data.size());
    }
}

// Both widenings across the whole table: cleared when full, never cleared (the
// table stays full at 12 bits), and cleared early at and around each width step.
TEST(Lzw, TableFillsAndClears) {
    for (bool early : {false, true}) {
        for (unsigned clear_at : {4096u, 1u << 30, 511u, 512u, 513u, 1023u, 1024u, 2048u, 3000u}) {
            for (bool leading_clear : {false, true}) {
                enc::lzw_options o;
                o.early_change = early;
                o.clear_at = clear_at;
                o.leading_clear = leading_clear;
                for (int alphabet : {3, 256}) {
                    const bytes data = sample(60000, clear_at, alphabet);
                    const decoded d = run(lzw(early), enc::lzw(data, o));
                    EXPECT_EQ(d.result, filter_result::ok);
                    EXPECT_TRUE(d.out == data) << "early " << early << " clear at " << clear_at
                                               << " alphabet " << alphabet;
                }
            }
        }
    }
}

// The width steps are where the two settings differ: data read with the other
// setting goes wrong once the table passes 511 strings.
TEST(Lzw, EarlyChangeSettingMatters) {
    const bytes data = sample(20000, 5);
    for (bool early : {false, true}) {
        const bytes packed = enc::lzw(data, lzw_opts(early));
        const decoded right = run(lzw(early), packed);
        const decoded wrong = run(lzw(!early), packed);
        EXPECT_TRUE(right.out == data);
        EXPECT_FALSE(wrong.out == data);
    }
}

// One byte repeated makes strings one byte longer each time: the last of a
// never-cleared table is the longest string there is.
TEST(Lzw, LongestStrings) {
    const size_t n = 3839u * 3840u / 2 + 5000;
    const bytes data(n, 'a');
    for (bool early : {false, true}) {
        enc::lzw_options o = lzw_opts(early);
        o.clear_at = 1u << 30;
        const decoded d = run(lzw(early), enc::lzw(data, o));
        EXPECT_EQ(d.result, filter_result::ok);
        EXPECT_TRUE(d.out == data);
    }
}

} // namespace
