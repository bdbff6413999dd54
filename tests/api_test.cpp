// The C interface: argument checks in their order, the file errors of a load,
// and the error-text lifecycle.
#include "folvane.h"
#include "support/fixture.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

// The text is copied into a std::string, so comparisons look at characters rather than pointers,
// and a value already taken does not change when a later call replaces the library's text.
std::string err() {
    return folvane_last_error();
}

// The first expectation needs an empty text on entry, so no test run earlier in the same process
// may leave an error behind.
TEST(Api, InitAndCleanupEmptyTheText) {
    EXPECT_EQ(err(), "");
    EXPECT_EQ(folvane_init(), 1);
    // A repeated init is a success too, not an error.
    EXPECT_EQ(folvane_init(), 1);
    EXPECT_EQ(folvane_all(nullptr, nullptr, 45), 0);
    EXPECT_NE(err(), "");
    folvane_cleanup();
    EXPECT_EQ(err(), "");
    // After cleanup the argument checks still answer and set a text; this one gives the following
    // init something to empty.
    EXPECT_EQ(folvane_all(nullptr, nullptr, 45), 0);
    folvane_init();
    EXPECT_EQ(err(), "");
}

// Several calls break two rules at once, so the message shows which check runs first: a null path
// before bad degrees, bad degrees before the file is opened, a bad count before a null array.
TEST(Api, ArgumentChecksInOrder) {
    // A valid array, so the cases with a count of -1 or 100 degrees fail for that reason alone.
    int pages[2] = {1, 2};
    struct {
        int result;
        int expected;
        const char* message;
    } cases[] = {
        {folvane_all(nullptr, nullptr, 45), 0, "NULL path argument"},
        {folvane_all("in.pdf", nullptr, 90), 0, "NULL path argument"},
        {folvane_all("/nonexistent/in.pdf", "out.pdf", 0), 0,
         "degrees must be 90, 180 or 270 (got 0)"},
        {folvane_all("/nonexistent/in.pdf", "out.pdf", 360), 0,
         "degrees must be 90, 180 or 270 (got 360)"},
        {folvane_all("/nonexistent/in.pdf", "out.pdf", -90), 0,
         "degrees must be 90, 180 or 270 (got -90)"},
        {folvane_all("/nonexistent/in.pdf", "out.pdf", 45), 0,
         "degrees must be 90, 180 or 270 (got 45)"},
        {folvane_pages(nullptr, "o", pages, 2, 90), 0, "NULL path argument"},
        {folvane_pages("i", "o", nullptr, 0, 90), 0, "page_count must be > 0"},
        {folvane_pages("i", "o", pages, -1, 90), 0, "page_count must be > 0"},
        {folvane_pages("i", "o", nullptr, 2, 90), 0, "pages array is NULL"},
        {folvane_pages("i", "o", pages, 2, 100), 0, "degrees must be 90, 180 or 270 (got 100)"},
        {folvane_page(nullptr, "o", 1, 90), 0, "NULL path argument"},
        {folvane_page("i", "o", 1, 91), 0, "degrees must be 90, 180 or 270 (got 91)"},
        {folvane_get_rotation(nullptr, 1), -1, "NULL path argument"},
        {folvane_get_rotation("/nonexistent/in.pdf", 0), -1, "page_number must be >= 1 (got 0)"},
        {folvane_get_rotation("/nonexistent/in.pdf", -3), -1, "page_number must be >= 1 (got -3)"},
    };
    // Each result was computed in order; re-run each to read its own message.
    int i = 0;
    // Only return values can be compared here: all the calls ran while the array was built, and
    // the error text keeps just the latest message.
    for (auto& c : cases) EXPECT_EQ(c.result, c.expected) << "case " << i++;
    // The comma operator finishes the call before err() runs, so the text read belongs to this
    // very call.
    EXPECT_EQ((folvane_all(nullptr, nullptr, 45), err()), "NULL path argument");
    EXPECT_EQ((folvane_all("/nonexistent/in.pdf", "o", -90), err()),
              "degrees must be 90, 180 or 270 (got -90)");
    EXPECT_EQ((folvane_pages("i", "o", nullptr, 0, 90), err()), "page_count must be > 0");
    EXPECT_EQ((folvane_pages("i", "o", nullptr, 2, 90), err()), "pages array is NULL");
    EXPECT_EQ((folvane_pages("i", "o", pages, 2, 100), err()),
              "degrees must be 90, 180 or 270 (got 100)");
    // A number below 1 is refused without opening the file; the upper bound needs the loaded page
    // count.
    EXPECT_EQ((folvane_get_rotation("/nonexistent/in.pdf", -3), err()),
              "page_number must be >= 1 (got -3)");
}

TEST(Api, FileErrorsOfTheLoad) {
    std::string missing = fixture::temp_dir() + "/missing.pdf";
    std::string empty = fixture::write_temp("empty.pdf", "");
    // It opens and is not empty, so only the search for objects can refuse it.
    std::string text = fixture::write_temp("text.pdf", "%PDF-1.4\nhello, no objects here\n");
    std::string out = fixture::temp_dir() + "/out.pdf";

    EXPECT_EQ(folvane_all(missing.c_str(), out.c_str(), 90), 0);
    EXPECT_EQ(err(), "cannot open " + missing);
    EXPECT_EQ(folvane_get_rotation(empty.c_str(), 1), -1);
    EXPECT_EQ(err(), "empty input file: " + empty);
    EXPECT_EQ(folvane_page(text.c_str(), out.c_str(), 1, 90), 0);
    // The three escaped bytes are an em dash in UTF-8.
    EXPECT_EQ(err(), "no PDF objects found \xE2\x80\x94 not a PDF: " + text);
    // A directory can often be opened for reading like a file, yet it must be reported as one that
    // cannot be opened.
    EXPECT_EQ(folvane_get_rotation(fixture::temp_dir().c_str(), 1), -1);
    EXPECT_EQ(err(), "cannot open " + fixture::temp_dir());
    EXPECT_FALSE(fixture::exists(out));
}

// The whole message would take 12 + 13 + 2000 = 2025 bytes; the first 1023 must survive unchanged.
TEST(Api, LongMessagesAreCutTo1023Bytes) {
    std::string path = "/nonexistent/" + std::string(2000, 'a');
    EXPECT_EQ(folvane_get_rotation(path.c_str(), 1), -1);
    EXPECT_EQ(std::string(folvane_last_error()).size(), 1023u);
    EXPECT_EQ(err(), ("cannot open " + path).substr(0, 1023));
}

} // namespace

namespace {

// A document of four pages under one node with /Rotate 270; page 2 has its own 450.
std::string four_pages() {
    // Objects are numbered from 1 in list order, so page p is object p + 2.
    return fixture::make_pdf({
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R 6 0 R]/Count 4/Rotate 270>>",
        "<</Type/Page/Parent 2 0 R>>",
        "<</Type/Page/Parent 2 0 R/Rotate 450>>",
        "<</Type/Page/Parent 2 0 R/Rotate 0>>",
        "<</Type/Page/Parent 2 0 R>>",
    });
}

TEST(Api, PageNumbersAreCheckedAgainstTheLoadedDocument) {
    std::string in = fixture::write_temp("four.pdf", four_pages());
    std::string out = fixture::temp_dir() + "/four-out.pdf";
    EXPECT_EQ(folvane_page(in.c_str(), out.c_str(), 0, 90), 0);
    EXPECT_EQ(err(), "page 0 out of range (document has 4 pages)");
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 5), -1);
    EXPECT_EQ(err(), "page 5 out of range (document has 4 pages)");
    // The first bad entry in list order is reported, 9 and not -2, and the valid page 1 must not
    // cause a partial output.
    int pages[] = {1, 9, -2};
    EXPECT_EQ(folvane_pages(in.c_str(), out.c_str(), pages, 3, 90), 0);
    EXPECT_EQ(err(), "page 9 out of range (document has 4 pages)");
    EXPECT_FALSE(fixture::exists(out));
}

TEST(Api, RotationsAndTheErrorTextLifecycle) {
    std::string in = fixture::write_temp("four-life.pdf", four_pages());
    std::string out = fixture::temp_dir() + "/four-life-out.pdf";
    // Pages 1 and 4 inherit 270, 450 is reduced to 90, and the explicit 0 of page 3 beats the
    // inherited value.
    const int want[] = {270, 90, 0, 270};
    for (int p = 1; p <= 4; p++) EXPECT_EQ(folvane_get_rotation(in.c_str(), p), want[p - 1]);

    // A failure leaves its message; the next success empties it.
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 7), -1);
    EXPECT_NE(err(), "");
    // Page 2 goes from 90 to 270; page 1 is not listed and keeps its inherited 270.
    ASSERT_EQ(folvane_page(in.c_str(), out.c_str(), 2, 180), 1);
    EXPECT_EQ(err(), "");
    EXPECT_EQ(folvane_get_rotation(out.c_str(), 2), 270);
    EXPECT_EQ(folvane_get_rotation(out.c_str(), 1), 270);

    // The output may name the input; a page listed twice is turned once.
    int twice[] = {3, 3};
    ASSERT_EQ(folvane_pages(out.c_str(), out.c_str(), twice, 2, 90), 1);
    EXPECT_EQ(folvane_get_rotation(out.c_str(), 3), 90);
    // Turns add to what the file now holds, modulo 360: 270 + 270 = 540 gives 180, and page 3 goes
    // from 90 to 360, which is 0.
    ASSERT_EQ(folvane_all(out.c_str(), out.c_str(), 270), 1);
    const int after[] = {180, 180, 0, 180};
    for (int p = 1; p <= 4; p++) EXPECT_EQ(folvane_get_rotation(out.c_str(), p), after[p - 1]);
    EXPECT_EQ(err(), "");
}

} // namespace
