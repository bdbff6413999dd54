// Displayed page sizes through the session: boxes of the page or inherited
// through the page tree, cut to the MediaBox, rotated, and exact as written.
#include "session.hpp"

#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using folvane::page_shape;
using folvane::session;

namespace {

// The sizes of every page as "WxH", or "null" when not known.
std::vector<std::string> sizes(const session& s) {
    std::vector<std::string> out;
    for (int32_t p = 1; p <= s.page_count(); p++) {
        folvane::page_size z = s.size(p);
        // Width and height are decimal text, so the comparison is exact: a box from 0.1 to 100.3
        // must give "100.2", with no floating-point residue.
        out.push_back(z.known ? z.width + "x" + z.height : "null");
    }
    return out;
}

// The shapes of every page as a string: L landscape, P portrait, - neither.
std::string shapes(const session& s) {
    std::string out;
    for (int32_t p = 1; p <= s.page_count(); p++) {
        // The shape can be asked for directly or taken from the size; both must agree, so each
        // test that calls this helper checks the two answers against each other.
        page_shape a = s.shape(p), b = s.size(p).shape;
        EXPECT_EQ(a, b) << "page " << p;
        out += a == page_shape::landscape ? 'L' : a == page_shape::portrait ? 'P' : '-';
    }
    return out;
}

// A catalog, a root node with root_keys over the given pages (each one object
// after the root), then extra objects numbered on from there.
std::string tree(const std::string& root_keys, const std::vector<std::string>& pages,
                 const std::vector<std::string>& extra = {}) {
    std::string kids;
    // The catalog is object 1 and the root 2, so the page at index i is object i + 3. Extra
    // objects start at pages.size() + 3: with three pages they are 6, 7 and 8, the numbers the
    // case with held boxes refers to.
    for (size_t i = 0; i < pages.size(); i++) kids += std::to_string(i + 3) + " 0 R ";
    std::vector<std::string> objs = {"<</Type/Catalog/Pages 2 0 R>>",
                                     "<</Type/Pages/Count " + std::to_string(pages.size()) +
                                         "/Kids[" + kids + "]" + root_keys + ">>"};
    // The pages must be appended in the order of the kids list, and before the extras, or the
    // references would point at the wrong objects.
    for (const std::string& p : pages) objs.push_back("<</Type/Page/Parent 2 0 R" + p + ">>");
    objs.insert(objs.end(), extra.begin(), extra.end());
    return fixture::make_pdf(objs);
}

// Each case lists one size and one shape letter per page, in page order. Sizes are those
// displayed: the box is cut first, then width and height are swapped for a rotation of 90 or 270,
// with -90 counting as 270.
TEST(Boxes, SizesAndShapes) {
    struct {
        const char* name;
        std::string pdf;
        std::vector<std::string> sizes;
        const char* shapes;
    } cases[] = {
        {"own MediaBox, integers as written",
         tree("", {"/MediaBox[0 0 612 792]"}),
         {"612x792"},
         "P"},
        {"inherited MediaBox, own rotation swaps it",
         tree("/MediaBox[0 0 612 792]", {"", "/Rotate 90", "/Rotate 180", "/Rotate -90"}),
         {"612x792", "792x612", "612x792", "792x612"},
         "PLPL"},
        {"inherited rotation swaps an own box",
         tree("/Rotate 270", {"/MediaBox[0 0 300 200]", "/MediaBox[0 0 300 200]/Rotate 0"}),
         {"200x300", "300x200"},
         "PL"},
        {"own box beats the inherited one",
         tree("/MediaBox[0 0 612 792]", {"/MediaBox[0 0 842 595]"}),
         {"842x595"},
         "L"},
        {"reals exact, corners in any order",
         tree("", {"/MediaBox[0 0 595.276 841.89]", "/MediaBox[0.1 0.2 100.3 50.25]",
                   "/MediaBox[612 792 0 0]", "/MediaBox[+0 -.5 10. 20]",
                   "/MediaBox[-100.5 -50 100 50.000]"}),
         {"595.276x841.89", "100.2x50.05", "612x792", "10x20.5", "200.5x100"},
         "PLPPL"},
        {"nineteen integer digits at most",
         tree("", {"/MediaBox[-9999999999999999999 0 9999999999999999999 0.000000000000000001]",
                   "/MediaBox[0 0 10000000000000000000 1]",
                   "/MediaBox[0 0 00000000000000000000005 1]"}),
         {"19999999999999999998x0.000000000000000001", "null", "5x1"},
         "L-L"},
        {"box names written with #xx escapes",
         tree("/Media#42ox[0 0 300 200]", {"", "/Crop#42#6fx[0 0 100 150]"}),
         {"300x200", "100x150"},
         "LP"},
        {"square pages are neither",
         tree("", {"/MediaBox[0 0 500 500]", "/MediaBox[0 0 500 600]/CropBox[0 0 300 300]"}),
         {"500x500", "300x300"},
         "--"},
        {"CropBox cut to the MediaBox",
         tree("", {"/MediaBox[0 0 612 792]/CropBox[100 -50 700 400]",
                   "/MediaBox[0 0 612 792]/CropBox[50 50 150 750]"}),
         {"512x400", "100x700"},
         "LP"},
        {"CropBox outside the MediaBox: the MediaBox",
         tree("", {"/MediaBox[0 0 612 792]/CropBox[700 0 900 100]"}),
         {"612x792"},
         "P"},
        {"inherited CropBox applies to an own MediaBox",
         tree("/CropBox[0 0 400 300]", {"/MediaBox[0 0 612 792]", "/MediaBox[0 0 200 792]"}),
         {"400x300", "200x300"},
         "LP"},
        {"no MediaBox anywhere: not known, not guessed",
         tree("", {"", "/CropBox[0 0 400 300]"}),
         {"null", "null"},
         "--"},
        {"unreadable boxes are passed over",
         tree("", {"/MediaBox[0 0 612]", "/MediaBox[0 0 0 0]", "/MediaBox[0 0 a 9]", "/MediaBox 5",
                   "/MediaBox[0 0 1 2 3]", "/MediaBox[0 0 (1) 2]",
                   "/MediaBox[0 0 612 792]/CropBox[0 0 1]"}),
         {"null", "null", "null", "null", "null", "null", "612x792"},
         "------P"},
        {"an unreadable own box leaves the inherited one",
         tree("/MediaBox[0 0 792 612]/CropBox[0 0 700 600]",
              {"/MediaBox[0 0 0 0]", "/CropBox[1 2 3]"}),
         {"700x600", "700x600"},
         "LL"},
        {"boxes held by other objects",
         tree("", {"/MediaBox 6 0 R", "/MediaBox[0 0 7 0 R 400]", "/MediaBox 8 0 R"},
              {"[0 0 300 200]", "250.5", "99"}),
         {"300x200", "250.5x400", "null"},
         "LP-"},
        {"a key inside a nested dictionary or string is not the page's",
         tree("", {"/Resources<</MediaBox[0 0 10 20]>>/X(/MediaBox[0 0 10 20])",
                   "/MediaBox[0 0 10 20]/MediaBox[0 0 40 30]"}),
         {"null", "40x30"},
         "-L"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture::write_temp("boxes.pdf", c.pdf);
        session s;
        // A failed load ends the whole test here, since the remaining checks would have no pages
        // to look at.
        ASSERT_TRUE(s.load(path.c_str()));
        // Two cases worked through: the CropBox [100 -50 700 400] cut to [0 0 612 792] spans 100
        // to 612 and 0 to 400, so 512x400. The widest MediaBox gives 19999999999999999998, more
        // than an unsigned 64-bit integer holds, so the subtraction cannot be done in one. Twenty
        // significant digits make a box unknown, while leading zeros do not count.
        EXPECT_EQ(sizes(s), c.sizes);
        // A dash stands both for a square page and for one whose size is not known; the sizes
        // above tell them apart.
        EXPECT_EQ(shapes(s), c.shapes);
    }
}

// Boxes are inherited through every level of the tree, the nearest readable
// one winning, and follow each branch separately.
TEST(Boxes, InheritedThroughLevels) {
    // Objects 3 and 6 are inner nodes and the pages are objects 4, 5, 7 and 8, in that order. The
    // /Rotate 90 sits on node 3 alone, so it must turn pages 1 and 2 and leave 3 and 4 as they
    // are.
    const std::string pdf = fixture::make_pdf({
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Count 4/Kids[3 0 R 6 0 R]/MediaBox[0 0 612 792]/CropBox[0 0 600 700]>>",
        "<</Type/Pages/Count 2/Parent 2 0 R/Kids[4 0 R 5 0 R]/MediaBox[0 0 1000 500]/Rotate 90>>",
        "<</Type/Page/Parent 3 0 R>>",
        "<</Type/Page/Parent 3 0 R/CropBox[0 0 100 200]>>",
        "<</Type/Pages/Count 2/Parent 2 0 R/Kids[7 0 R 8 0 R]/MediaBox[0 0 0 0]>>",
        "<</Type/Page/Parent 6 0 R>>",
        "<</Type/Page/Parent 6 0 R/MediaBox[0 0 300 300]>>",
    });
    session s;
    ASSERT_TRUE(s.load(fixture::write_temp("levels.pdf", pdf).c_str()));
    // 1: crop 600x700 cut to media 1000x500 -> 600x500, turned 90.
    // 2: own crop 100x200, turned 90. 3: node 6's box is unreadable, so the
    // root's. 4: own media 300x300 with the root's crop -> 300x300.
    EXPECT_EQ(sizes(s), (std::vector<std::string>{"500x600", "200x100", "600x700", "300x300"}));
    // The letters describe the turned pages: page 2 is a portrait box of 100x200 shown as 200x100,
    // hence L.
    EXPECT_EQ(shapes(s), "PLP-");
}

// Sizes follow the turns a session records; a page out of range has none.
TEST(Boxes, FollowsTurnsAndChecksPages) {
    session s;
    ASSERT_TRUE(s.load(
        fixture::write_temp("turned.pdf", tree("/MediaBox[0 0 612 792]", {"", ""})).c_str()));
    std::vector<int32_t> first = {1};
    // The turn is only recorded in the session, yet sizes and shapes must show it at once, with
    // nothing saved or loaded again.
    ASSERT_TRUE(s.turn(first, folvane::turn_mode::by, 90));
    EXPECT_EQ(sizes(s), (std::vector<std::string>{"792x612", "612x792"}));
    EXPECT_EQ(shapes(s), "LP");
    // The numbers just below and just above the two pages, and a negative one, must give an
    // unknown size and no shape rather than read out of bounds.
    for (int32_t page : {0, 3, -1}) {
        EXPECT_FALSE(s.size(page).known);
        EXPECT_EQ(s.shape(page), page_shape::neither);
    }
    // A session that has loaded nothing has no page 1 either.
    session empty;
    EXPECT_FALSE(empty.size(1).known);
}

// Many pages inheriting from one node whose dictionary holds all their kids:
// the node's boxes are read once, not once a page (which would take minutes).
TEST(Boxes, WideTreeStaysLinear) {
    // The kids list takes about 589 KB. Reading it again for each of the 60000 pages would mean
    // going through some 35 GB, which the time limit below is there to catch.
    constexpr int pages = 60000;
    std::string kids;
    for (int i = 0; i < pages; i++) kids += std::to_string(i + 3) + " 0 R ";
    std::vector<std::string> objs = {"<</Type/Catalog/Pages 2 0 R>>",
                                     "<</Type/Pages/Count " + std::to_string(pages) + "/Kids[" +
                                         kids + "]/MediaBox[0 0 612 792]/CropBox[0 0 600 300]>>"};
    for (int i = 0; i < pages; i++) objs.push_back("<</Type/Page/Parent 2 0 R>>");
    session s;
    ASSERT_TRUE(s.load(fixture::write_temp("wide.pdf", fixture::make_pdf(objs)).c_str()));
    // The clock starts after the load, so only the box lookups are timed.
    const auto start = std::chrono::steady_clock::now();
    int landscape = 0;
    for (int32_t p = 1; p <= s.page_count(); p++) {
        // The 600x300 crop lies inside the MediaBox, so every page must count as landscape.
        landscape += s.shape(p) == page_shape::landscape;
        // Sizes are sampled at pages 1, 1001, 2001 and so on, 60 in all, while the shape is asked
        // of every page.
        if (p % 1000 == 1) {
            EXPECT_EQ(s.size(p).width, "600");
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(landscape, pages);
    EXPECT_LT(seconds, 10.0);
}

// Pages that share one huge object as their box: it is read once.
TEST(Boxes, SharedHeldBoxIsReadOnce) {
    constexpr int pages = 20000;
    std::string kids, zeros;
    // Object 3 is the shared array, so the pages start at object 4 here.
    for (int i = 0; i < pages; i++) kids += std::to_string(i + 4) + " 0 R ";
    // Two bytes a round make an array of about 2 MB; reading it anew for 20000 pages would come to
    // some 40 GB.
    for (int i = 0; i < 1000000; i++) zeros += " 0";
    std::vector<std::string> objs = {"<</Type/Catalog/Pages 2 0 R>>",
                                     "<</Type/Pages/Count " + std::to_string(pages) + "/Kids[" +
                                         kids + "]>>",
                                     "[0 0 612 792" + zeros + "]"};
    // Odd indexes use the shared object as the whole box, even ones as a single corner of a box of
    // their own, so both ways of following a reference are timed.
    for (int i = 0; i < pages; i++)
        objs.push_back(i % 2 ? "<</Type/Page/Parent 2 0 R/MediaBox 3 0 R>>"
                             : "<</Type/Page/Parent 2 0 R/MediaBox[0 0 3 0 R 9]>>");
    session s;
    ASSERT_TRUE(s.load(fixture::write_temp("shared.pdf", fixture::make_pdf(objs)).c_str()));
    const auto start = std::chrono::steady_clock::now();
    int known = 0;
    for (int32_t p = 1; p <= s.page_count(); p++) known += s.size(p).known;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An array of 1000004 numbers is neither a box of four nor a single number, so no page has a
    // size. To stay within the time limit, the failed reading has to be remembered just as a good
    // one would be.
    EXPECT_EQ(known, 0);
    EXPECT_LT(seconds, 10.0);
}

} // namespace
