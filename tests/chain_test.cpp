// Tests of the chain walk that the trailer walk and the cross-reference reader
// share: which startxref counts in each syntax, and the checks and limits that
// end a walk from section to section.
#include "load/chain.hpp"
#include "load/source.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace folvane;

namespace {

memory_source source_of(const std::string& s) {
    return memory_source(reinterpret_cast<const uint8_t*>(s.data()),
                         static_cast<int64_t>(s.size()));
}

struct found {
    int64_t pos;
    bool has_offset;
    int64_t offset;
    bool operator==(const found&) const = default;
};

std::ostream& operator<<(std::ostream& o, const found& f) {
    return o << "{pos " << f.pos << ", has_offset " << f.has_offset << ", offset " << f.offset
             << "}";
}

found find(const std::string& bytes, chain_syntax syntax, int64_t window) {
    memory_source src = source_of(bytes);
    const startxref_at x = find_startxref(src, syntax, window);
    return {x.pos, x.has_offset, x.offset};
}

TEST(ChainStartxref, BothSyntaxesTakeOneKeywordAndEachItsOwnOffset) {
    const std::string digits19 = "1234567890123456789";
    const std::string far(100000, 's');
    struct {
        std::string bytes;
        found words, tokens;
    } cases[] = {
        {"startxref\n12\n%%EOF", {0, true, 12}, {0, true, 12}},
        {"", {-1, false, -1}, {-1, false, -1}},
        {"startxre 12", {-1, false, -1}, {-1, false, -1}},
        // The last whole keyword counts, even when its offset does not read.
        {"startxref 1\nstartxref 2", {12, true, 2}, {12, true, 2}},
        {"startxref 1\nstartxref x", {12, false, -1}, {12, false, -1}},
        {"startxref 1\nstartxrefs 2", {0, true, 1}, {0, true, 1}},
        {"startxref 1\nxstartxref 2", {0, true, 1}, {0, true, 1}},
        // Both take the keyword as a token: a regular byte beside it joins it.
        {"startxref 1\nstartxref# 2", {0, true, 1}, {0, true, 1}},
        {"startxref 1\n.startxref 2", {0, true, 1}, {0, true, 1}},
        {"startxref 1\n+startxref 0", {0, true, 1}, {0, true, 1}},
        {"startxref 1\n(startxref) 2", {13, false, -1}, {13, false, -1}},
        // Words take the digits after white space; tokens the next token after comments.
        {"startxref % 5\n 7", {0, false, -1}, {0, true, 7}},
        {"startxref 7abc", {0, true, 7}, {0, false, -1}},
        {"startxref 7%%EOF", {0, true, 7}, {0, true, 7}},
        {"startxref 7.5", {0, true, 7}, {0, false, -1}},
        {"startxref -5", {0, false, -1}, {0, false, -1}},
        {"startxref +5", {0, false, -1}, {0, false, -1}},
        {"startxref " + digits19, {0, true, 1234567890123456789}, {0, false, -1}},
        // Far before the end of the file.
        {"startxref 3\n" + far, {0, true, 3}, {0, true, 3}},
        {"startxref 3\n" + far + "xstartxref 4", {0, true, 3}, {0, true, 3}},
    };
    for (const auto& c : cases) {
        const std::string what = c.bytes.substr(0, 40);
        for (int64_t window : {int64_t{1}, int64_t{4096}, int64_t{65536}}) {
            EXPECT_EQ(find(c.bytes, chain_syntax::words, window), c.words) << what << window;
            EXPECT_EQ(find(c.bytes, chain_syntax::tokens, window), c.tokens) << what << window;
        }
    }
}

TEST(ChainStartxref, TheFirstWindowDoesNotChangeTheAnswer) {
    // Keywords with every kind of neighbour, so that some window starts at each one.
    const std::string bytes = "a startxref 1 xstartxref 2 #startxref 3 startxref% 4 \n"
                              "startxref 5 1startxref 6 startxref. 7";
    for (chain_syntax syntax : {chain_syntax::words, chain_syntax::tokens}) {
        const found whole = find(bytes, syntax, static_cast<int64_t>(bytes.size()));
        for (int64_t window = 1; window <= static_cast<int64_t>(bytes.size()); window++)
            EXPECT_EQ(find(bytes, syntax, window), whole) << window;
    }
    EXPECT_EQ(find(bytes, chain_syntax::words, 1), (found{54, true, 5}));
    EXPECT_EQ(find(bytes, chain_syntax::tokens, 1), (found{54, true, 5}));
}

// A walk whose reader goes on to the offsets given, one a section, and ends after them.
struct walked {
    chain_end end;
    std::vector<chain_step> steps;
};

walked walk(const std::string& bytes, chain_syntax syntax, int64_t from,
            const std::vector<int64_t>& nexts, chain_limits limits = {}, int64_t spent = 0) {
    memory_source src = source_of(bytes);
    chain_walk w(src, syntax, 1, limits);
    walked out;
    out.end = w.run(from, [&](const chain_step& s, int64_t& next) {
        out.steps.push_back(s);
        if (!w.spend(spent) || out.steps.size() > nexts.size()) return false;
        next = nexts[out.steps.size() - 1];
        return true;
    });
    return out;
}

TEST(ChainWalk, StepsAndTheChecksThatEndAWalk) {
    // Sections at 0 ("xref"), 8 (a header) and 21 (a header after white space).
    const std::string bytes = "xref\n   1 0 obj\n   \n 2 0 obj\n%x   \n  ";
    const auto t = chain_syntax::tokens;
    struct {
        const char* what;
        int64_t from;
        std::vector<int64_t> nexts;
        chain_end end;
        std::vector<int64_t> starts;
    } cases[] = {
        {"the reader ends it", 0, {5, 17}, chain_end::read, {0, 8, 21}},
        {"an offset past the end", 0, {99}, chain_end::outside, {0}},
        {"an offset at the end", 5, {static_cast<int64_t>(bytes.size())}, chain_end::outside, {8}},
        {"a negative offset", -1, {}, chain_end::outside, {}},
        {"only white space after it", 0, {34}, chain_end::only_space, {0}},
        {"neither xref nor a digit", 0, {28}, chain_end::neither, {0}},
        {"back to a start", 0, {8, 0}, chain_end::loop, {0, 8}},
        {"back to a start by other white space", 5, {17, 7}, chain_end::loop, {8, 21}},
    };
    for (const auto& c : cases) {
        const walked w = walk(bytes, t, c.from, c.nexts);
        EXPECT_EQ(w.end, c.end) << c.what;
        std::vector<int64_t> starts;
        for (size_t i = 0; i < w.steps.size(); i++) {
            starts.push_back(w.steps[i].start);
            EXPECT_EQ(w.steps[i].index, static_cast<int>(i)) << c.what;
            EXPECT_EQ(w.steps[i].offset, i == 0 ? c.from : c.nexts[i - 1]) << c.what;
        }
        EXPECT_EQ(starts, c.starts) << c.what;
    }
    const walked kinds = walk(bytes, t, 0, {8});
    ASSERT_EQ(kinds.steps.size(), 2u);
    EXPECT_EQ(kinds.steps[0].kind, section_kind::table);
    EXPECT_EQ(kinds.steps[1].kind, section_kind::object);
}

TEST(ChainWalk, EachSyntaxAcceptsItsOwnXref) {
    struct {
        std::string bytes;
        int64_t from;
        chain_end words, tokens; // read: a table was found there
    } cases[] = {
        {"xref", 0, chain_end::read, chain_end::read},
        {"xref 0 1", 0, chain_end::read, chain_end::read},
        {"xref<<", 0, chain_end::read, chain_end::read},
        {"xrefs", 0, chain_end::neither, chain_end::neither},
        {"xref#", 0, chain_end::read, chain_end::neither},
        {"xref.", 0, chain_end::read, chain_end::neither},
        // Before "xref" only words look.
        {"axref", 1, chain_end::neither, chain_end::read},
        {"#xref", 1, chain_end::read, chain_end::read},
        {" xref", 0, chain_end::read, chain_end::read},
    };
    for (const auto& c : cases) {
        for (chain_syntax syntax : {chain_syntax::words, chain_syntax::tokens}) {
            const walked w = walk(c.bytes, syntax, c.from, {});
            EXPECT_EQ(w.end, syntax == chain_syntax::words ? c.words : c.tokens)
                << c.bytes << (syntax == chain_syntax::words ? " words" : " tokens");
            if (w.end == chain_end::read) {
                EXPECT_EQ(w.steps[0].kind, section_kind::table);
            }
        }
    }
}

TEST(ChainWalk, Limits) {
    // Headers 8 bytes apart, each naming the next.
    std::string bytes;
    std::vector<int64_t> nexts;
    for (int k = 0; k < 10; k++) {
        bytes += std::to_string(k) + " 0 obj ";
        nexts.push_back(static_cast<int64_t>(bytes.size()));
    }
    nexts.back() = 0;
    const auto t = chain_syntax::tokens;
    EXPECT_EQ(walk(bytes, t, 0, nexts).end, chain_end::loop);
    // The limit ends a walk before it checks the offset of the section past it.
    for (int max : {1, 3, 10, 11}) {
        const walked w = walk(bytes, t, 0, nexts, {.max_sections = max});
        EXPECT_EQ(w.end, max == 11 ? chain_end::loop : chain_end::too_many) << max;
        EXPECT_EQ(w.steps.size(), static_cast<size_t>(std::min(max, 10))) << max;
    }
    // The budget covers the white space walked to each start and what the readers spend.
    const std::string spaced = std::string(100, ' ') + bytes;
    EXPECT_EQ(walk(spaced, t, 0, {}, {.max_work = 100}).end, chain_end::read);
    EXPECT_EQ(walk(spaced, t, 0, {}, {.max_work = 99}).end, chain_end::overspent);
    const walked spent = walk(bytes, t, 0, nexts, {.max_work = 25}, 10);
    EXPECT_EQ(spent.end, chain_end::read);
    EXPECT_EQ(spent.steps.size(), 3u);
}

} // namespace
