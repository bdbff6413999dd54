// Tests of the session: one load, rotations as recorded turns change them,
// turns by and to a value, page checks, and the written file read back.
#include "session.hpp"

#include "error.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using folvane::session;
using folvane::turn_mode;

namespace {

// Four pages under one node with /Rotate 270: page 1 inherits it, page 2 has
// its own 450 (90), page 3 its own 0, page 4 inherits 270.
std::string four_pages() {
    return fixture::make_pdf({
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R 6 0 R]/Count 4/Rotate 270>>",
        "<</Type/Page/Parent 2 0 R>>",
        "<</Type/Page/Parent 2 0 R/Rotate 450>>",
        "<</Type/Page/Parent 2 0 R/Rotate 0>>",
        "<</Type/Page/Parent 2 0 R>>",
    });
}

const std::vector<int64_t> k_start = {270, 90, 0, 270};

std::vector<int64_t> rotations(const session& s) {
    std::vector<int64_t> r;
    for (int32_t p = 1; p <= s.page_count(); p++) r.push_back(s.rotation(p));
    return r;
}

// The rotations of a file as a fresh session reads them.
std::vector<int64_t> rotations_of(const std::string& path) {
    session s;
    if (!s.load(path.c_str())) return {};
    return rotations(s);
}

std::string loaded_input(const std::string& name) {
    return fixture::write_temp(name, four_pages());
}

TEST(Session, LoadAnswersEveryPage) {
    session s;
    ASSERT_TRUE(s.load(loaded_input("answers.pdf").c_str())) << folvane::last_error();
    EXPECT_EQ(s.page_count(), 4);
    EXPECT_EQ(rotations(s), k_start);
    EXPECT_EQ(s.changes(), 0);
    EXPECT_GE(s.max_object_number(), 6);
}

// Each turn from the starting rotations: the answers after it, which pages
// it changed, and the same answers from the written file.
TEST(Session, TurnsByAndTo) {
    const std::string in = loaded_input("turns.pdf");
    struct tcase {
        const char* name;
        bool all; // turn_all, else turn(pages)
        std::vector<int32_t> pages;
        turn_mode mode;
        int32_t degrees;
        std::vector<int64_t> want;
        int64_t changes;
    } cases[] = {
        {"by 90, every page", true, {}, turn_mode::by, 90, {0, 180, 90, 0}, 4},
        {"by 90, some pages", false, {1, 3}, turn_mode::by, 90, {0, 90, 90, 270}, 2},
        {"by -90", false, {2, 4}, turn_mode::by, -90, {270, 0, 0, 180}, 2},
        {"by 450 is by 90", false, {3}, turn_mode::by, 450, {270, 90, 90, 270}, 1},
        {"by -630 is by 90", false, {3}, turn_mode::by, -630, {270, 90, 90, 270}, 1},
        {"by 360 changes nothing", false, {1, 2, 3, 4}, turn_mode::by, 360, k_start, 0},
        {"to 0, every page", true, {}, turn_mode::to, 0, {0, 0, 0, 0}, 3},
        {"to 90 where page 2 already is", false, {1, 2}, turn_mode::to, 90, {90, 90, 0, 270}, 1},
        {"to 450 is to 90", false, {4}, turn_mode::to, 450, {270, 90, 0, 90}, 1},
        {"to -90 is to 270", false, {3}, turn_mode::to, -90, {270, 90, 270, 270}, 1},
        {"a page listed twice is turned once",
         false,
         {3, 3},
         turn_mode::by,
         90,
         {270, 90, 90, 270},
         1},
        {"an empty list turns nothing", false, {}, turn_mode::by, 90, k_start, 0},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session s;
        ASSERT_TRUE(s.load(in.c_str()));
        if (c.all)
            s.turn_all(c.mode, c.degrees);
        else
            ASSERT_TRUE(s.turn(c.pages, c.mode, c.degrees));
        EXPECT_EQ(rotations(s), c.want);
        EXPECT_EQ(s.changes(), c.changes);
        std::string out = fixture::temp_dir() + "/turns-" + std::to_string(k++) + ".pdf";
        ASSERT_TRUE(s.write(out.c_str())) << folvane::last_error();
        EXPECT_EQ(rotations_of(out), c.want);
    }
}

// A page already at the value asked with to is not rewritten; an inherited
// rotation turned becomes the page's own value, and the node keeps its own.
TEST(Session, UnchangedPagesKeepTheirBytes) {
    session s;
    ASSERT_TRUE(s.load(loaded_input("keep.pdf").c_str()));
    const int32_t pages[] = {1, 2};
    ASSERT_TRUE(s.turn(pages, turn_mode::to, 90));
    std::string out = fixture::temp_dir() + "/keep-out.pdf";
    ASSERT_TRUE(s.write(out.c_str()));
    std::string bytes = fixture::read_file(out);
    EXPECT_NE(bytes.find("<</Type/Page/Parent 2 0 R/Rotate 450>>"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("<</Type/Page/Parent 2 0 R/Rotate 90 >>"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("/Count 4/Rotate 270>>"), std::string::npos) << bytes;
}

// Page dictionaries whose entries end in a key with no value, or in an array left
// open, read back with their new rotation from a rewrite and from an update alike.
TEST(Session, EntriesEndingInAKeyWithoutAValueStillTurn) {
    const std::string in = fixture::write_temp(
        "dangling.pdf", fixture::make_pdf({
                            "<</Type/Catalog/Pages 2 0 R>>",
                            "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2/Rotate 180>>",
                            "<</Type/Page/Parent 2 0 R/Rotate 0/Stray>>",
                            "<</Type/Page/Parent 2 0 R/Extra [1 2>>",
                        }));
    ASSERT_EQ(rotations_of(in), (std::vector<int64_t>{0, 180}));
    const int32_t pages[] = {1, 2};
    const std::string full = fixture::temp_dir() + "/dangling-full.pdf";
    const std::string update = fixture::temp_dir() + "/dangling-update.pdf";
    session s, lazy;
    ASSERT_TRUE(s.load(in.c_str()));
    ASSERT_TRUE(s.turn(pages, turn_mode::by, 90));
    ASSERT_TRUE(s.write(full.c_str())) << folvane::last_error();
    ASSERT_TRUE(lazy.load_incremental(in.c_str())) << folvane::last_error();
    ASSERT_TRUE(lazy.turn(pages, turn_mode::by, 90));
    ASSERT_TRUE(lazy.write(update.c_str(), folvane::write_form::incremental))
        << folvane::last_error();
    for (const std::string& out : {full, update}) {
        EXPECT_EQ(rotations_of(out), (std::vector<int64_t>{90, 270})) << out;
        session back;
        ASSERT_TRUE(back.load_incremental(out.c_str())) << out;
        EXPECT_EQ(rotations(back), (std::vector<int64_t>{90, 270})) << out;
    }
}

// Damaged files whose objects the reading cut short (by a header inside a comment,
// by the end of the file) are rewritten so that they read back the same: the same
// pages, each with its new rotation, and no entry of the page lost.
TEST(Session, DamagedObjectsReadBackAsTheyWereRead) {
    const struct {
        const char* what;
        const char* bytes;
    } cases[] = {
        {"a page dictionary with no close ending in a keyword's front",
         "1 0 obj<</Pages 2\n2 0 obj<</Kids[3 0 R%3 0 obj<<endobjm\n"},
        {"a page dictionary ending in a stray open hex string",
         "1 0\nobj<</Pages 2 2 0 obj<</Kids[3 0 R\n3 0 obj<<0 R<yt"},
        {"a page dictionary with no close holding a stray \"stream\"", "1 0 obj<<stream/Type/Page"},
        {"a page tree node whose open comment takes in the page's header",
         "1 0 obj<</Pages 2 2 0 obj<</Kids[3 0 R%3 0 obj<<>>>>stream\n"},
        {"a page dictionary ending in an open string that an object before it would close",
         "8 0 obj)/Type>>stream\n1 0 obj<</Type/Page("},
        {"a page dictionary ending in an open string nested twice",
         "8 0 obj))/Type>>stream\n1 0 obj<</Type/Page/T((\\"},
    };
    for (const auto& c : cases) {
        const std::string in = fixture::write_temp("damaged-in.pdf", c.bytes);
        const std::string out = fixture::temp_dir() + "/damaged-out.pdf";
        session s;
        ASSERT_TRUE(s.load(in.c_str())) << c.what << ": " << folvane::last_error();
        const int32_t count = s.page_count();
        s.turn_all(turn_mode::by, 90);
        ASSERT_TRUE(s.write(out.c_str())) << c.what << ": " << folvane::last_error();
        session back;
        ASSERT_TRUE(back.load(out.c_str())) << c.what << ": " << folvane::last_error();
        EXPECT_EQ(back.page_count(), count) << c.what;
        EXPECT_EQ(rotations(back), rotations(s)) << c.what;
    }
}

// The word "endobj" in a string or a comment of a dictionary ends nothing: every
// entry after it counts, in both readings, and the written files read back turned.
TEST(Session, TheWordEndobjInStringsAndCommentsEndsNoObject) {
    const struct {
        const char* what;
        std::vector<std::string> objects;
    } cases[] = {
        {"a catalog's string",
         {"<</Type/Catalog/T (endobj)/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
          "<</Type/Page/Parent 2 0 R/Rotate 90>>"}},
        {"a page's string",
         {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
          "<</Type/Page/Parent 2 0 R/T (a endobj b)/Rotate 90>>"}},
        {"a page's comment",
         {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
          "<</Type/Page/Parent 2 0 R % endobj\n/Rotate 90>>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = fixture::write_temp("word.pdf", fixture::make_pdf(c.objects));
        const std::string full = fixture::temp_dir() + "/word-full.pdf";
        const std::string update = fixture::temp_dir() + "/word-update.pdf";
        session s, lazy;
        ASSERT_TRUE(s.load(in.c_str())) << folvane::last_error();
        EXPECT_EQ(rotations(s), std::vector<int64_t>{90});
        ASSERT_TRUE(lazy.load_incremental(in.c_str())) << folvane::last_error();
        EXPECT_EQ(rotations(lazy), std::vector<int64_t>{90});
        s.turn_all(turn_mode::by, 90);
        lazy.turn_all(turn_mode::by, 90);
        ASSERT_TRUE(s.write(full.c_str())) << folvane::last_error();
        ASSERT_TRUE(lazy.write(update.c_str(), folvane::write_form::incremental))
            << folvane::last_error();
        for (const std::string& out : {full, update}) {
            EXPECT_EQ(rotations_of(out), std::vector<int64_t>{180}) << out;
            session back;
            ASSERT_TRUE(back.load_incremental(out.c_str())) << out << ": " << folvane::last_error();
            EXPECT_EQ(rotations(back), std::vector<int64_t>{180}) << out;
        }
    }
}

// Later turns start from the earlier ones, and every write carries them all.
TEST(Session, TurnsAccumulate) {
    const std::string in = loaded_input("accumulate.pdf");
    session s;
    ASSERT_TRUE(s.load(in.c_str()));
    const int32_t first[] = {1, 2};
    const int32_t second[] = {2, 3};
    ASSERT_TRUE(s.turn(first, turn_mode::by, 90));
    ASSERT_TRUE(s.turn(second, turn_mode::by, 180));
    EXPECT_EQ(rotations(s), (std::vector<int64_t>{0, 0, 180, 270}));
    std::string out1 = fixture::temp_dir() + "/accumulate-1.pdf";
    ASSERT_TRUE(s.write(out1.c_str()));
    s.turn_all(turn_mode::to, 0);
    s.turn_all(turn_mode::by, 270);
    EXPECT_EQ(rotations(s), (std::vector<int64_t>{270, 270, 270, 270}));
    // The loaded file itself may be the output; the session keeps its copy.
    ASSERT_TRUE(s.write(in.c_str()));
    EXPECT_EQ(rotations_of(out1), (std::vector<int64_t>{0, 0, 180, 270}));
    EXPECT_EQ(rotations_of(in), (std::vector<int64_t>{270, 270, 270, 270}));
    ASSERT_TRUE(s.write(out1.c_str()));
    EXPECT_EQ(rotations_of(out1), (std::vector<int64_t>{270, 270, 270, 270}));
}

// Pages 2 and 4 are one object, 6, reached through two nodes: under node 3
// it inherits nothing, under node 4 /Rotate 90.
std::string shared_page() {
    return fixture::make_pdf({
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 4>>",
        "<</Type/Pages/Parent 2 0 R/Kids[5 0 R 6 0 R]/Count 2>>",
        "<</Type/Pages/Parent 2 0 R/Kids[7 0 R 6 0 R]/Count 2/Rotate 90>>",
        "<</Type/Page/Parent 3 0 R>>",
        "<</Type/Page/Parent 3 0 R>>",
        "<</Type/Page/Parent 4 0 R>>",
    });
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// A page object that is two pages takes the value of the last listed entry that
// names it, written once, in both forms of output; both its pages then show it.
TEST(Session, APageObjectReachedTwiceTakesTheLastChosenValue) {
    const std::string in = fixture::write_temp("shared-page.pdf", shared_page());
    ASSERT_EQ(rotations_of(in), (std::vector<int64_t>{0, 0, 90, 90}));
    struct {
        const char* name;
        std::vector<int32_t> pages; // empty: every page
        std::vector<int64_t> after;
    } cases[] = {
        {"page 4", {4}, {0, 180, 90, 180}},           {"page 2", {2}, {0, 90, 90, 90}},
        {"pages 2 and 4", {2, 4}, {0, 180, 90, 180}}, {"pages 4 and 2", {4, 2}, {0, 90, 90, 90}},
        {"every page", {}, {90, 180, 180, 180}},
    };
    for (const auto& c : cases) {
        for (const bool incremental : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (incremental ? ", incremental" : ", full"));
            session s;
            ASSERT_TRUE(incremental ? s.load_incremental(in.c_str()) : s.load(in.c_str()))
                << folvane::last_error();
            ASSERT_EQ(s.page_count(), 4);
            EXPECT_EQ(s.page_object(2), 6);
            EXPECT_EQ(s.page_object(4), 6);
            if (c.pages.empty())
                s.turn_all(turn_mode::by, 90);
            else
                ASSERT_TRUE(s.turn(c.pages, turn_mode::by, 90));
            EXPECT_EQ(rotations(s), c.after);
            const std::string out = fixture::temp_dir() + "/shared-page-out.pdf";
            ASSERT_TRUE(s.write(out.c_str(), incremental ? folvane::write_form::incremental
                                                         : folvane::write_form::full))
                << folvane::last_error();
            EXPECT_EQ(rotations_of(out), c.after);
            const std::string bytes = fixture::read_file(out);
            // Object 6 once in the full form; once more, after the input, in the update.
            EXPECT_EQ(occurrences(bytes, "6 0 obj"), incremental ? 2u : 1u);
        }
    }
}

// A page out of range names the first such page and records nothing.
TEST(Session, PageNumbersOutOfRange) {
    session s;
    ASSERT_TRUE(s.load(loaded_input("range.pdf").c_str()));
    struct rcase {
        std::vector<int32_t> pages;
        const char* message;
    } cases[] = {
        {{0}, "page 0 out of range (document has 4 pages)"},
        {{1, 5}, "page 5 out of range (document has 4 pages)"},
        {{2, -1, 9}, "page -1 out of range (document has 4 pages)"},
        {{4, 2147483647}, "page 2147483647 out of range (document has 4 pages)"},
    };
    for (const auto& c : cases) {
        folvane::clear_error();
        EXPECT_FALSE(s.turn(c.pages, turn_mode::by, 90));
        EXPECT_STREQ(folvane::last_error(), c.message);
        std::vector<folvane::page_facts> facts(c.pages.size());
        folvane::clear_error();
        EXPECT_FALSE(s.describe(c.pages, facts));
        EXPECT_STREQ(folvane::last_error(), c.message);
        for (const auto& f : facts) EXPECT_EQ(f.rotation, -1) << "left unchanged";
    }
    EXPECT_EQ(s.changes(), 0);
    EXPECT_EQ(rotations(s), k_start);
    for (int32_t page : {0, 5, -7}) {
        EXPECT_EQ(s.rotation(page), -1);
        EXPECT_EQ(std::string(folvane::last_error()),
                  "page " + std::to_string(page) + " out of range (document has 4 pages)");
    }
}

TEST(Session, FailedLoadsAndWrites) {
    const std::string in = loaded_input("fail.pdf");
    const std::string missing = fixture::temp_dir() + "/no-such.pdf";
    session s;
    EXPECT_FALSE(s.write((fixture::temp_dir() + "/never.pdf").c_str()));
    EXPECT_STREQ(folvane::last_error(), "no document loaded");
    EXPECT_EQ(s.page_count(), 0);
    EXPECT_EQ(s.rotation(1), -1);
    EXPECT_STREQ(folvane::last_error(), "page 1 out of range (document has 0 pages)");
    EXPECT_FALSE(fixture::exists(fixture::temp_dir() + "/never.pdf"));

    // A failed load empties a loaded session, turns and all.
    ASSERT_TRUE(s.load(in.c_str()));
    s.turn_all(turn_mode::by, 90);
    EXPECT_FALSE(s.load(missing.c_str()));
    EXPECT_EQ(std::string(folvane::last_error()), "cannot open " + missing);
    EXPECT_EQ(s.page_count(), 0);
    EXPECT_EQ(s.changes(), 0);

    // A second load starts over from the file.
    ASSERT_TRUE(s.load(in.c_str()));
    s.turn_all(turn_mode::by, 90);
    ASSERT_TRUE(s.load(in.c_str()));
    EXPECT_EQ(s.changes(), 0);
    EXPECT_EQ(rotations(s), k_start);

    // A failed write leaves the session as it was.
    const int32_t one[] = {1};
    ASSERT_TRUE(s.turn(one, turn_mode::by, 180));
    EXPECT_FALSE(s.write(nullptr));
    EXPECT_STREQ(folvane::last_error(), "NULL output path");
    const std::string bad = fixture::temp_dir() + "/no-such-dir/out.pdf";
    EXPECT_FALSE(s.write(bad.c_str()));
    EXPECT_EQ(std::string(folvane::last_error()), "cannot write " + bad);
    std::string out = fixture::temp_dir() + "/fail-out.pdf";
    ASSERT_TRUE(s.write(out.c_str()));
    EXPECT_EQ(rotations_of(out), (std::vector<int64_t>{90, 90, 0, 270}));
}

// Many turns of a few pages each, with questions between them: the answers
// and the count of changed pages follow a plain model of the rotations all
// the way, across a document large enough that the recorded values are
// gathered and merged many times, and the written file agrees.
TEST(Session, ManySmallTurnsKeepEveryAnswer) {
    constexpr int32_t n = 6000;
    std::vector<std::string> objects = {"<</Type/Catalog/Pages 2 0 R>>", ""};
    std::string kids;
    for (int32_t p = 0; p < n; p++) {
        kids += std::to_string(p + 3) + " 0 R ";
        objects.push_back(p % 7 == 0 ? "<</Type/Page/Parent 2 0 R/Rotate 90>>"
                                     : "<</Type/Page/Parent 2 0 R>>");
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(n) + ">>";
    const std::string in = fixture::write_temp("many-turns.pdf", fixture::make_pdf(objects));
    session s;
    ASSERT_TRUE(s.load(in.c_str())) << folvane::last_error();
    ASSERT_EQ(s.page_count(), n);
    // changes() counts the pages given a new value at some point, even when a
    // later turn brought them back.
    std::vector<int64_t> model(n);
    std::vector<bool> touched(n);
    for (int32_t p = 0; p < n; p++) model[p] = p % 7 == 0 ? 90 : 0;
    auto turned = [&](int32_t p, int64_t value) {
        if (value != model[p]) touched[p] = true;
        model[p] = value;
    };
    auto changed = [&] {
        int64_t c = 0;
        for (bool t : touched) c += t;
        return c;
    };
    uint32_t x = 12345;
    for (int step = 0; step < 9000; step++) {
        x = x * 1103515245u + 12345u;
        const int32_t page = static_cast<int32_t>(x >> 8) % n + 1;
        const bool to = (x >> 4) % 3 == 0;
        const int32_t deg = to ? 0 : 90;
        std::vector<int32_t> pages = {page};
        if (step % 5 == 0 && page < n) pages.push_back(page + 1);
        ASSERT_TRUE(s.turn(pages, to ? turn_mode::to : turn_mode::by, deg));
        for (int32_t q : pages) turned(q - 1, to ? 0 : (model[q - 1] + 90) % 360);
        if (step % 3 == 0) {
            ASSERT_EQ(s.rotation(page), model[page - 1]) << "step " << step;
        }
        if (step % 1000 == 999) {
            ASSERT_EQ(rotations(s), model) << "step " << step;
            ASSERT_EQ(s.changes(), changed()) << "step " << step;
        }
    }
    s.turn_all(turn_mode::by, 180);
    for (int32_t p = 0; p < n; p++) turned(p, (model[p] + 180) % 360);
    EXPECT_EQ(rotations(s), model);
    EXPECT_EQ(s.changes(), changed());
    const std::string out = fixture::temp_dir() + "/many-turns-out.pdf";
    ASSERT_TRUE(s.write(out.c_str())) << folvane::last_error();
    EXPECT_EQ(rotations_of(out), model);
}

} // namespace

namespace {

// The bytes written through a descriptor: a fresh file opened for it.
std::string written_to_fd(const session& s, folvane::write_form form, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "(cannot open)";
    const bool ok = s.write(folvane::destination::descriptor(fd, "the descriptor"), form);
    ::close(fd);
    return ok ? fixture::read_file(path) : "(failed)";
}

} // namespace

// Each form to each kind of destination: a path, a descriptor, a staged
// replacement committed through a group, and the loaded file in place give
// the same bytes for the same turns; a staged target stays as it was until
// it is placed.
TEST(Session, EveryDestinationGetsTheSameBytes) {
    using folvane::write_form;
    const std::string dir = fixture::temp_dir();
    const int32_t pages[] = {1, 3};
    for (const write_form form : {write_form::full, write_form::incremental}) {
        const bool full = form == write_form::full;
        SCOPED_TRACE(full ? "full" : "incremental");
        const std::string in = loaded_input(full ? "dest-full.pdf" : "dest-inc.pdf");
        session s;
        ASSERT_TRUE(full ? s.load(in.c_str()) : s.load_incremental(in.c_str()));
        ASSERT_TRUE(s.turn(pages, turn_mode::by, 90));

        const std::string by_path = dir + "/dest-path.pdf";
        ASSERT_TRUE(s.write(by_path.c_str(), form)) << folvane::last_error();
        const std::string want = fixture::read_file(by_path);
        EXPECT_EQ(rotations_of(by_path), (std::vector<int64_t>{0, 90, 90, 270}));
        EXPECT_EQ(written_to_fd(s, form, dir + "/dest-fd.pdf"), want);

        const std::string target = dir + "/dest-staged.pdf";
        fixture::write_temp("dest-staged.pdf", "old");
        folvane::output_group group(1);
        folvane::destination to(target.c_str());
        to.staged = group.slot(0);
        ASSERT_TRUE(s.write(to, form)) << folvane::last_error();
        EXPECT_EQ(group.size(0), static_cast<int64_t>(want.size()));
        EXPECT_EQ(fixture::read_file(target), "old") << "before the commit";
        ASSERT_TRUE(group.sync(0));
        ASSERT_TRUE(group.place(0));
        group.close(0, 1);
        EXPECT_EQ(fixture::read_file(target), want);

        if (!full) {
            ASSERT_TRUE(s.write(folvane::destination::loaded_file(), form))
                << folvane::last_error();
            EXPECT_EQ(fixture::read_file(in), want) << "appended where it stands";
        }
    }
}

// Each failure sets its kind with its message, the file operations leaving
// their cause in errno; a clear empties both.
TEST(Session, FailuresCarryTheirKind) {
    using folvane::error_kind;
    const std::string dir = fixture::temp_dir();
    const std::string in = loaded_input("kinds.pdf");
    const std::string not_pdf = fixture::write_temp("kinds-text.pdf", "plain text, no objects\n");
    const std::string damaged = fixture::write_temp(
        "kinds-damaged.pdf", "%PDF-1.4\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n"
                             "startxref\n999999\n%%EOF\n");
    struct kcase {
        const char* what;
        std::function<bool()> call;
        error_kind kind;
        int cause; // errno after the call, or -1 when it is not looked at
    } cases[] = {
        {"a missing input", [&] { return session().load((dir + "/none.pdf").c_str()); },
         error_kind::io_open, ENOENT},
        {"a file of no objects", [&] { return session().load(not_pdf.c_str()); },
         error_kind::not_pdf, -1},
        {"no document", [&] { return session().write((dir + "/x.pdf").c_str()); },
         error_kind::argument, -1},
        {"a page out of range",
         [&] {
             session s;
             const int32_t page[] = {9};
             return s.load(in.c_str()) && s.turn(page, turn_mode::by, 90);
         },
         error_kind::argument, -1},
        {"a missing directory",
         [&] {
             session s;
             return s.load(in.c_str()) && s.write((dir + "/no/such/out.pdf").c_str());
         },
         error_kind::io_write, ENOENT},
        {"a damaged chain for an update",
         [&] { return session().load_incremental(damaged.c_str()); }, error_kind::damaged, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        folvane::clear_error();
        errno = 0;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(session::last_error_kind(), c.kind) << session::last_error();
        if (c.cause >= 0) {
            EXPECT_EQ(errno, c.cause);
        }
        EXPECT_STRNE(session::last_error(), "");
    }
    folvane::clear_error();
    EXPECT_EQ(session::last_error_kind(), error_kind::none);
    EXPECT_STREQ(session::last_error(), "");
}
