// Tests of the remembered dictionary-end search: the answers of a plain walk, the
// "stream" keyword after a dictionary, and linear time where plain walks would not be.
#include "doc/close_memo.hpp"
#include "doc/dict.hpp"

#include <cstdint>
#include <ctime>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace folvane;

namespace {

const uint8_t* B(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
int64_t L(const std::string& s) {
    return static_cast<int64_t>(s.size());
}

TEST(CloseMemo, StreamKeywordAfterTheDictionary) {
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
        {"<< /A <ab>>>stream\n", 12},
        {"<< /A (>>) >> stream\n", 14},
        {"<< % >> stream\n>> stream\n", 18},
        {std::string("<<>>\0stream", 11), 5},
        {"<<>>\vstream", -1},
        {"<ab> << >> stream", -1},
        {"<< /A 1 endobj >>\nstream\n", -1},
        {"<< /A (endobj) >>\nstream\n", 18},
        {"<< % endobj\n>> stream\n", 15},
    };
    for (const auto& c : cases) {
        close_memo m(B(c.buf), L(c.buf));
        EXPECT_EQ(m.stream_kw(0), c.want) << c.buf;
    }
}

// Starts of s asked in increasing order, as the object scan asks, against dict_end:
// the first hundred '<' and then about a thousand more spread over the text (a plain
// walk from every one would take quadratic time on the long inputs).
void expect_same_as_plain(const std::string& s, const char* what) {
    close_memo m(B(s), L(s));
    const int64_t step = L(s) / 1000 + 1;
    int64_t asked = 0, next = 0;
    for (int64_t v = 0; v + 1 < L(s); v++) {
        if (s[static_cast<size_t>(v)] != '<') continue;
        if (asked >= 100 && v < next) continue;
        asked++;
        next = v + step;
        ASSERT_EQ(m.close(v), dict_end(B(s), v, L(s))) << what << " at " << v;
    }
}

TEST(CloseMemo, AnswersAsAPlainWalk) {
    const std::vector<std::string> tokens = {
        "<<",      "<<",         ">>",       ">>",     "<",        ">",        "(",
        ")",       "\\",         "%",        "\n",     "\r",       " ",        "x",
        "/A",      "1 0 obj <<", "<ab>",     "(a)",    "% >> (\n", " endobj ", "(endobj)",
        "/endobj", "% endobj\n", "<endobj>", "xendobj"};
    std::mt19937 rng(7);
    for (int round = 0; round < 40; round++) {
        std::string s;
        // Long rounds make walks exceed the plain budget and use recorded walks.
        const size_t target = round % 4 == 3 ? 400000 : 3000;
        while (s.size() < target) s += tokens[rng() % tokens.size()];
        expect_same_as_plain(s, "random");
    }
    // Headers inside one long string, hex string or comment, and inside unclosed
    // dictionaries, each long enough to need a recorded walk.
    auto repeat = [](const std::string& unit, size_t bytes) {
        std::string s;
        while (s.size() < bytes) s += unit;
        return s;
    };
    const size_t n = 300000;
    expect_same_as_plain("<< (" + repeat("<< (x) <<", n) + ") >>", "in a string");
    expect_same_as_plain("<< <" + repeat("<< <<", n) + "> >>", "in a hex string");
    expect_same_as_plain("<< %" + repeat("<< <<", n) + "\n>>", "in a comment");
    expect_same_as_plain(repeat("<< (", n), "unclosed strings");
    expect_same_as_plain(repeat("<< <", n), "unclosed hex strings");
    expect_same_as_plain(repeat("<< %", n), "comments to the end");
    expect_same_as_plain(repeat("<< (a) % x\n", n) + repeat(">>", n), "closed late");
    // Object ends among unclosed dictionaries, and the word where it ends nothing.
    expect_same_as_plain(repeat("<< (endobj) /endobj % endobj\n", n) + repeat(">>", n),
                         "the word in strings, names and comments");
    expect_same_as_plain(repeat("<< << (x) ", n) + "endobj" + repeat(">>", n),
                         "an object's end before the closes");
    expect_same_as_plain(repeat("<< ", n) + repeat(">> endobj ", n), "an object's end in each");
}

// Processor time of this process: unlike the wall clock it does not grow when other
// work loads the machine, so the linear-time bounds stay fair tests.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(CloseMemo, HostileRepetitionsStayLinear) {
    for (const char* unit : {"<<", "<< (", "<< <", "<< %", "<< (<< <", "<<(((", "<< % (\n<",
                             "<< endobj ", "<< (endobj "}) {
        std::string s;
        while (s.size() < (8u << 20)) s += unit;
        const double t0 = cpu_seconds();
        close_memo m(B(s), L(s));
        int64_t found = 0;
        for (int64_t v = 0; v + 1 < L(s); v++)
            if (s[static_cast<size_t>(v)] == '<' && m.close(v) >= 0) found++;
        const double secs = cpu_seconds() - t0;
        EXPECT_EQ(found, 0) << unit;
        EXPECT_LT(secs, 5.0) << unit;
    }
    // Many starts before one long run of bytes that change nothing: no walk reads
    // the run to its end more than a few times.
    std::string s;
    while (s.size() < (1u << 20)) s += "<< ";
    s += std::string(64u << 20, 'x');
    const double t0 = cpu_seconds();
    close_memo m(B(s), L(s));
    for (int64_t v = 0; v < (1 << 20); v += 3) EXPECT_EQ(m.close(v), -1);
    EXPECT_LT(cpu_seconds() - t0, 5.0);
}

} // namespace
