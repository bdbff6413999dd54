// The folvane command's page ranges: well-formed items and their pages in the
// order given, malformed text, and pages outside the document.
#include "ranges.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using folvane_cli::parse_ranges;
using folvane_cli::range_result;
using folvane_cli::ranges_syntax_error;

TEST(Ranges, GoodInputs) {
    struct {
        const char* text;
        int count;
        std::vector<int> pages;
    } cases[] = {
        {"1", 4, {1}},
        {"4", 4, {4}},
        {"2-4", 5, {2, 3, 4}},
        {"4-2", 5, {4, 3, 2}},
        {"3-3", 5, {3}},
        {"3-", 5, {3, 4, 5}},
        {"5-", 5, {5}},
        {"z", 5, {5}},
        {"3-z", 5, {3, 4, 5}},
        {"z-3", 5, {5, 4, 3}},
        {"z-1", 3, {3, 2, 1}},
        {"r1", 5, {5}},
        {"r5", 5, {1}},
        {"r2-z", 5, {4, 5}},
        {"1-r2", 5, {1, 2, 3, 4}},
        {"odd", 5, {1, 3, 5}},
        {"even", 5, {2, 4}},
        {"odd", 1, {1}},
        {"even,odd", 4, {2, 4, 1, 3}},
        // Order as given, each page once where it first appears.
        {"3,1,3,2", 4, {3, 1, 2}},
        {"2-4,1-z", 4, {2, 3, 4, 1}},
        {"z,1,z,r1", 4, {4, 1}},
        {"odd,1-4", 4, {1, 3, 2, 4}},
        // Spaces around items and around the dash; leading zeros.
        {" 1 , 3 ", 4, {1, 3}},
        {"1 - 3", 4, {1, 2, 3}},
        {"\t2-\t", 3, {2, 3}},
        {"007", 9, {7}},
        {"r01", 3, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ranges_syntax_error(c.text), "");
        range_result r = parse_ranges(c.text, c.count);
        EXPECT_EQ(r.status, range_result::ok) << r.message;
        EXPECT_EQ(r.pages, c.pages);
        EXPECT_EQ(r.message, "");
    }
}

TEST(Ranges, MalformedInputs) {
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "empty page range"},
        {"  ", "empty page range"},
        {"1,", "empty item in page range '1,'"},
        {",1", "empty item in page range ',1'"},
        {"1,,2", "empty item in page range '1,,2'"},
        {"1, ,2", "empty item in page range '1, ,2'"},
        {"x", "bad page range item 'x' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"-3",
         "bad page range item '-3' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"-", "bad page range item '-' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"1-2-3",
         "bad page range item '1-2-3' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"1 2",
         "bad page range item '1 2' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"r", "bad page range item 'r' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"rz",
         "bad page range item 'rz' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"zz",
         "bad page range item 'zz' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"Z", "bad page range item 'Z' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"1.5",
         "bad page range item '1.5' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"+1",
         "bad page range item '+1' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"odd-3",
         "bad page range item 'odd-3' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"1-odd",
         "bad page range item '1-odd' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"ODD",
         "bad page range item 'ODD' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"1;2",
         "bad page range item '1;2' (use N, N-M, N-, z, rN, odd, even, landscape or portrait)"},
        {"Landscape", "bad page range item 'Landscape' (use N, N-M, N-, z, rN, odd, even, "
                      "landscape or portrait)"},
        {"landscape-2", "bad page range item 'landscape-2' (use N, N-M, N-, z, rN, odd, even, "
                        "landscape or portrait)"},
        {"2147483648", "page number too large in '2147483648'"},
        {"1-99999999999999999999", "page number too large in '1-99999999999999999999'"},
        {"r2147483648", "page number too large in 'r2147483648'"},
        // Page 0 and r0 exist in no document: errors of the text.
        {"0", "no page 0 in '0' (pages count from 1, and r1 is the last)"},
        {"000", "no page 0 in '000' (pages count from 1, and r1 is the last)"},
        {"r0", "no page 0 in 'r0' (pages count from 1, and r1 is the last)"},
        {"0-2", "no page 0 in '0-2' (pages count from 1, and r1 is the last)"},
        {"2-0", "no page 0 in '2-0' (pages count from 1, and r1 is the last)"},
        {"z-r0", "no page 0 in 'z-r0' (pages count from 1, and r1 is the last)"},
        {"0-", "no page 0 in '0-' (pages count from 1, and r1 is the last)"},
        {"1,6,0", "no page 0 in '0' (pages count from 1, and r1 is the last)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ranges_syntax_error(c.text), c.message);
        range_result r = parse_ranges(c.text, 10);
        EXPECT_EQ(r.status, range_result::malformed);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(r.pages.empty());
    }
}

// A malformed item wins over an out-of-range one that comes before it.
TEST(Ranges, FormIsCheckedBeforePages) {
    range_result r = parse_ranges("9,x", 4);
    EXPECT_EQ(r.status, range_result::malformed);
}

TEST(Ranges, PagesOutsideTheDocument) {
    struct {
        const char* text;
        int count;
        const char* message;
    } cases[] = {
        // A single page names the item as written.
        {"5", 4, "5: no such page (document has 4 pages)"},
        {"005", 4, "005: no such page (document has 4 pages)"},
        {"r4", 3, "r4: no such page (document has 3 pages)"},
        {"2", 1, "2: no such page (document has 1 page)"},
        {"2147483647", 4, "2147483647: no such page (document has 4 pages)"},
        // A range names the item and the end that lies outside.
        {"2-7", 4, "2-7: no such page 7 (document has 4 pages)"},
        {"9-7", 4, "9-7: no such page 9 (document has 4 pages)"},
        {"5-", 4, "5-: no such page 5 (document has 4 pages)"},
        {"z-r9", 4, "z-r9: no such page r9 (document has 4 pages)"},
        {"r9-z", 4, "r9-z: no such page r9 (document has 4 pages)"},
        // Spaces around the item are dropped, those inside it kept.
        {" 1 - 9 ", 4, "1 - 9: no such page 9 (document has 4 pages)"},
        {"2,  r7 ", 4, "r7: no such page (document has 4 pages)"},
        // The first bad item in the order given is the one reported.
        {"1,6,3", 4, "6: no such page (document has 4 pages)"},
        {"1-z,8", 4, "8: no such page (document has 4 pages)"},
        // A selection that names no page at all.
        {"even", 1, "even: no such page (document has 1 page)"},
        {"even,even", 1, "even: no such page (document has 1 page)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ranges_syntax_error(c.text), "");
        range_result r = parse_ranges(c.text, c.count);
        EXPECT_EQ(r.status, range_result::out_of_range);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(r.pages.empty());
    }
}

// An item that selects nothing is fine while another one selects a page.
TEST(Ranges, EmptyItemBesideOthers) {
    range_result r = parse_ranges("even,1", 1);
    EXPECT_EQ(r.status, range_result::ok);
    EXPECT_EQ(r.pages, std::vector<int>{1});
}

// landscape and portrait take the pages the shape test names, in page order
// where they stand in the list; a page of neither shape is never taken, and a
// selection by shape may be empty.
TEST(Ranges, ByShape) {
    using folvane_cli::orientation;
    // Pages 1..6: landscape, portrait, square, landscape, portrait, square.
    const char shapes[] = "LPSLPS";
    folvane_cli::shape_test shape = [&](int page, orientation o) {
        char c = shapes[page - 1];
        return o == orientation::landscape ? c == 'L' : c == 'P';
    };
    struct {
        const char* text;
        std::vector<int> pages;
    } cases[] = {
        {"landscape", {1, 4}},      {"portrait", {2, 5}},    {"landscape,portrait", {1, 4, 2, 5}},
        {"6,landscape", {6, 1, 4}}, {"landscape,1", {1, 4}}, {"even,landscape", {2, 4, 6, 1}},
        {"portrait, z", {2, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ranges_syntax_error(c.text), "");
        range_result r = parse_ranges(c.text, 6, shape);
        EXPECT_EQ(r.status, range_result::ok) << r.message;
        EXPECT_EQ(r.pages, c.pages);
    }
    // Nothing of the shape: an empty selection, not an error, even beside an
    // item that selects nothing either.
    folvane_cli::shape_test none = [](int, orientation) { return false; };
    for (const char* text : {"landscape", "portrait,landscape", "even,landscape"}) {
        SCOPED_TRACE(text);
        range_result r = parse_ranges(text, 1, none);
        EXPECT_EQ(r.status, range_result::ok) << r.message;
        EXPECT_TRUE(r.pages.empty());
    }
    // Without a shape test no page has a shape; other items still count.
    range_result r = parse_ranges("landscape,2", 3);
    EXPECT_EQ(r.status, range_result::ok);
    EXPECT_EQ(r.pages, std::vector<int>{2});
    // A bad page beside a shape item is still an error.
    r = parse_ranges("landscape,9", 3, shape);
    EXPECT_EQ(r.status, range_result::out_of_range);
    EXPECT_EQ(r.message, "9: no such page (document has 3 pages)");
}

// Large documents resolve without skipping or repeating a page.
TEST(Ranges, WholeLargeDocument) {
    range_result r = parse_ranges("z-1,odd,even", 100000);
    ASSERT_EQ(r.status, range_result::ok);
    ASSERT_EQ(r.pages.size(), 100000u);
    for (int i = 0; i < 100000; i++) ASSERT_EQ(r.pages[static_cast<size_t>(i)], 100000 - i);
}

// The highest page of a selection of page numbers, which resolves alike against any
// document with that many pages or more; 0 for every selection that needs the count.
TEST(Ranges, HighestListedPage) {
    struct {
        const char* text;
        int high;
    } cases[] = {
        {"1", 1},          {"3-5", 5}, {"9-2", 9},  {" 4 , 2 - 7 ", 7}, {"1,1,1", 1},
        {"z", 0},          {"2-z", 0}, {"r1", 0},   {"5-", 0},          {"odd", 0},
        {"1,even", 0},     {"0", 0},   {"0-3", 0},  {"3,0", 0},         {"landscape", 0},
        {"1,portrait", 0}, {"", 0},    {"1,,2", 0}, {"x", 0},           {"99999999999", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folvane_cli::highest_listed_page(c.text), c.high) << c.text;
        // Whatever it gives, the selection resolves alike against exactly that many pages
        // and against many more.
        if (c.high > 0) {
            const range_result exact = parse_ranges(c.text, c.high);
            const range_result more = parse_ranges(c.text, c.high + 1000);
            EXPECT_EQ(exact.status, range_result::ok) << c.text;
            EXPECT_EQ(exact.pages, more.pages) << c.text;
        }
    }
}

} // namespace
