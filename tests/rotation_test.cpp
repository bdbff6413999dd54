// Rotation lookup: the forms of a /Rotate value, own values (signed, real,
// indirect) and inherited ones, through hand-built tables and the C interface.
#include "folvane.h"
#include "hand_doc.hpp"
#include "pages/pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace folvane;

// The own rotation of a page whose body is "<< /Rotate " text " >>".
TEST(OwnRotation, ValueForms) {
    // A reference needs two plain unsigned integers and a lone R: "5 0 R" is one, so with no
    // object 5 there is no value, while "5 0Rx", "5 0 RR" and "5.0 0 R" fall back to the leading
    // number, 5. A sign also rules a reference out, so "-5 0 R" reads as -5, and -5 + 360 gives
    // 355. A fraction is dropped before reducing: "-90.75" is -90, then 270. A number run straight
    // into other letters, as in "90x", is no value at all.
    struct {
        // A std::string and not a C string, because one case starts with a NUL byte and needs its
        // explicit length of 4. That literal is split after \0, since "\0180" would be read as the
        // octal escape \01 followed by "80".
        std::string text;
        int64_t want; // -1: no usable own value
    } cases[] = {
        {"90", 90},
        {" \t\r\n\f90 ", 90},
        {std::string("\0"
                     "180",
                     4),
         180},
        {"+90", 90},
        {"-90", 270},
        {"-0", 0},
        {"007", 7},
        {"450", 90},
        {"90.5", 90},
        {"-90.75", 270},
        {"90.", 90},
        {".5", 0},
        {"5 0 R", -1}, // object 5 does not exist
        {"5\n0\nR", -1},
        {"5 0Rx", 5},
        {"5 0 RR", 5},
        {"-5 0 R", 355},
        {"5 0 obj", 5},
        {"5 R", 5},
        {"5.0 0 R", 5},
        {"% a comment\n 270", 270},
        {"18446744073709551616", 0},
        {"18446744073709551526", -1}, // an unsigned run that wrapped negative
        {"", -1},
        {"x90", -1},
        {"90x", -1},
        {"+", -1},
        {"- 90", -1},
        {"/Foo", -1},
        {"null", -1},
        {"(90)", -1},
        {"[90]", -1},
        {"\v90", -1},
    };
    // The table stays empty for every case, so no reference in the texts can resolve.
    doc d;
    for (const auto& c : cases) {
        // The empty text leaves /Rotate as a key with no value before the close. The space before
        // ">>" keeps the close apart from the text, so the cases test only how the value itself
        // ends.
        const std::string body = "<< /Rotate " + c.text + " >>";
        EXPECT_EQ(obj_rotate_own(d, hand::objstm_record(3, body)), c.want) << c.text;
    }
}

TEST(RotationArithmetic, ReduceAndAdd) {
    // Reducing brings r into 0 to 359: -450 leaves -90, which becomes 270, and adding -90 to that
    // gives 180. A start off the quarter turns counts as 0, so 719 by 1 gives 1 although it
    // reduces to 359, but by 0 leaves 91 as it is. The two extremes need r reduced before the sum,
    // because INT64_MAX + 90 would overflow.
    const struct {
        int64_t r, by, reduced, added;
    } cases[] = {
        {0, 90, 0, 90},
        {270, 90, 270, 0},
        {-90, 180, 270, 90},
        {450, 270, 90, 0},
        {-450, -90, 270, 180},
        // A rotation that is not a multiple of 90 shows as 0, and is turned from there.
        {45, 90, 45, 90},
        {30, 270, 30, 270},
        {91, 0, 91, 0},
        {719, 1, 359, 1},
        {-719, -1, 1, 359},
        {INT64_MAX, 90, 7, 90},
        {INT64_MIN, -90, 352, 270},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reduce_rotation(c.r), c.reduced) << c.r;
        EXPECT_EQ(add_rotation(c.r, c.by), c.added) << c.r << " + " << c.by;
    }
}

// Catalog 1, node 2 (with node_keys), page 3 (with page_keys), then extra objects from 4.
std::vector<std::string> one_page(const std::string& page_keys, const std::string& node_keys = "",
                                  const std::vector<std::string>& extra = {}) {
    // An object's number is its place in this list plus one. The references here and the "4 0 R"
    // in the cases depend on that, so a new object can go only at the end.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 " + node_keys + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_keys + " >>",
    };
    // The order is kept: extras {"5 0 R", "90"} become objects 4 and 5.
    objs.insert(objs.end(), extra.begin(), extra.end());
    return objs;
}

struct rotation_case {
    const char* name;
    // Object bodies in number order from 1. Cases that need another tree shape list them all
    // instead of calling one_page.
    std::vector<std::string> objects;
    // In degrees from 0 to 359, not always a quarter turn: 45 stays 45 and 719 becomes 359.
    int expected;
};

std::vector<rotation_case> rotation_cases() {
    // The page's own value wins, then the nearest node's, then 0. Both 0 and -0 are values and
    // hide an inherited one, while a name, null or missing holder lets it through. Those cases
    // mostly inherit 180, so that falling back can be told from finding nothing. A reference is
    // followed once only: a holder that is itself "5 0 R" does not lead on to the 90 in object 5.
    return {
        {"own 90", one_page("/Rotate 90"), 90},
        {"own 450 reduced", one_page("/Rotate 450"), 90},
        {"own 360 reduced", one_page("/Rotate 360"), 0},
        {"own 45 kept", one_page("/Rotate 45"), 45},
        {"own 719", one_page("/Rotate 719"), 359},
        {"real reads its integer part", one_page("/Rotate 90.5"), 90},
        {"real 180.0", one_page("/Rotate 180.0", "/Rotate 90"), 180},
        {"minus 90", one_page("/Rotate -90"), 270},
        {"minus 450", one_page("/Rotate -450"), 270},
        {"plus 90", one_page("/Rotate +90"), 90},
        {"minus 0 overrides", one_page("/Rotate -0", "/Rotate 90"), 0},
        {"unsigned wrap is no value", one_page("/Rotate 18446744073709551526", "/Rotate 180"), 180},
        {"name is no value", one_page("/Rotate /Foo", "/Rotate 180"), 180},
        {"null is no value", one_page("/Rotate null", "/Rotate 180"), 180},
        {"own 0 overrides inherited", one_page("/Rotate 0", "/Rotate 90"), 0},
        {"inherited 270", one_page("", "/Rotate 270"), 270},
        {"inherited node value reduced", one_page("", "/Rotate 450"), 90},
        {"inherited signed node value", one_page("", "/Rotate -90"), 270},
        {"no rotation anywhere", one_page(""), 0},
        {"indirect holder", one_page("/Rotate 4 0 R", "", {"-90"}), 270},
        {"indirect holder plain", one_page("/Rotate 4 0 R", "/Rotate 90", {" 180 "}), 180},
        {"indirect holder real", one_page("/Rotate 4 0 R", "", {"450.5"}), 90},
        {"indirect missing holder", one_page("/Rotate 7 0 R", "/Rotate 180"), 180},
        {"indirect holder of a name", one_page("/Rotate 4 0 R", "/Rotate 180", {"/Ninety"}), 180},
        {"indirect holder of a reference",
         one_page("/Rotate 4 0 R", "/Rotate 180", {"5 0 R", "90"}), 180},
        {"indirect holder of a dictionary",
         one_page("/Rotate 4 0 R", "/Rotate 180", {"<< /A 90 >>"}), 180},
        {"indirect node rotation", one_page("", "/Rotate 4 0 R", {"+270"}), 270},
        // Only the page dictionary's own top-level entries count.
        {"value after the dictionary close",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
          "<< /Type /Page /Parent 2 0 R >> /Rotate 180"},
         0},
        {"nested /Rotate is not the page's", one_page("/X << /Rotate 90 >> /Rotate 180"), 180},
        {"nested /Rotate alone", one_page("/PieceInfo << /A << /Rotate 180 >> >>", "/Rotate 90"),
         90},
        {"annotation's /Rotate", one_page("/Annots [<< /Rotate 180 >>] /Rotate 90"), 90},
        {"/Rotate inside a string", one_page("/T (see /Rotate 180 here) /Rotate 90"), 90},
        {"/Rotate inside a comment", one_page("% /Rotate 180 >>\n/Rotate 90"), 90},
        {"comment between key and value", one_page("/Rotate % c\n90"), 90},
        {"escaped name", one_page("/Rot#61te 90"), 90},
        {"last of two wins", one_page("/Rotate 90 /Rotate 180"), 180},
        {"hex string touching the close", one_page("/Rotate 90 /Foo <abcd>"), 90},
        {"inherited through an intermediate node",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Rotate 90 >>",
          "<< /Type /Pages /Kids [4 0 R] /Parent 2 0 R >>", "<< /Type /Page /Parent 3 0 R >>"},
         90},
        {"nearest node wins",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Rotate 90 >>",
          "<< /Type /Pages /Kids [4 0 R] /Rotate 180 >>", "<< /Type /Page /Parent 3 0 R >>"},
         180},
    };
}

TEST(Rotation, HandBuiltTables) {
    for (const auto& c : rotation_cases()) {
        SCOPED_TRACE(c.name);
        doc d;
        ASSERT_TRUE(hand::load(d, fixture::make_pdf(c.objects)));
        // Fatal, because the lines below index the first page.
        ASSERT_EQ(d.pages.size(), 1u);
        EXPECT_EQ(effective_rotation(d, d.pages[0]), c.expected);
        // The walk's reading and a later one agree.
        page_entry unread = d.pages[0];
        // Clearing rotate_at on a copy drops what the load recorded, so the value has to be found
        // again from the page object, and the table's own entry stays as it was.
        unread.rotate_at = rotation_unread;
        EXPECT_EQ(effective_rotation(d, unread), c.expected);
    }
}

TEST(Rotation, ThroughTheCInterface) {
    int i = 0;
    for (const auto& c : rotation_cases()) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own file.
        std::string path =
            fixture::write_temp("rot" + std::to_string(i++) + ".pdf", fixture::make_pdf(c.objects));
        // Pages count from 1 here, so this is the pages[0] of the test above.
        EXPECT_EQ(folvane_get_rotation(path.c_str(), 1), c.expected) << folvane_last_error();
    }
}

TEST(Rotation, TurnsStartFromTheShownValueWhereTheFileWritesAnother) {
    // A page at 45 (or 91, or an inherited 30) is shown upright by readers: a quarter turn
    // writes 90, and the value is still answered as the file writes it before the turn.
    const struct {
        const char* page;
        const char* node;
        // Reduced but not rounded: -45 + 360 = 315.
        int64_t before;
    } cases[] = {{"/Rotate 45", "", 45},
                 {"/Rotate 91", "", 91},
                 {"", "/Rotate 30", 30},
                 {"/Rotate -45", "", 315}};
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string in = fixture::write_temp("odd" + std::to_string(i) + ".pdf",
                                                   fixture::make_pdf(one_page(c.page, c.node)));
        // The counter moves on here, after the input's name has used it, so that input and output
        // share a number.
        const std::string out = fixture::temp_dir() + "/odd" + std::to_string(i++) + ".out.pdf";
        EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), c.before);
        ASSERT_TRUE(folvane_all(in.c_str(), out.c_str(), 90)) << folvane_last_error();
        // The turn starts from 0, not from the 45 in the file, which would give 135.
        EXPECT_EQ(folvane_get_rotation(out.c_str(), 1), 90);
        // No input holds this text, so a match comes from the turn. The trailing space keeps a
        // longer number such as 900 from matching.
        EXPECT_NE(fixture::read_file(out).find("/Rotate 90 "), std::string::npos);
    }
}

TEST(Rotation, ObjectStreamRecordsReadTheirBodyOnly) {
    // Page 3 from an object stream whose /Rotate is held by object 4, also
    // from an object stream; the file bytes after the body are not read.
    const std::string page = "<< /Type /Page /Parent 2 0 R /Rotate 4 0 R >>";
    const std::string holder = "-180";
    doc d;
    // The scanned file holds only objects 1 and 2. The /Rotate 270 after its end is bait that
    // would show up as a wrong answer if reading ran past a body.
    hand::scan(d, fixture::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Rotate 90 >>"}) +
                      "/Rotate 270");
    // Both records must be in the table before the page tree is located, since the node's /Kids
    // names object 3.
    d.objs.push_back(hand::objstm_record(3, page));
    d.objs.push_back(hand::objstm_record(4, holder));
    d.root_num = 1;
    select_effective_objs(d);
    ASSERT_TRUE(locate_page_tree(d, "in.pdf"));
    ASSERT_EQ(d.pages.size(), 1u);
    // The node's value is recorded even though the page has its own.
    EXPECT_EQ(d.pages[0].inherited_rotate, 90);
    // The holder's -180 becomes 180. An answer of 90 would mean the holder was missed, and 270
    // that the trailing bytes were read.
    EXPECT_EQ(effective_rotation(d, d.pages[0]), 180);
    // Without a /Rotate in its body the page inherits (read again from the changed table).
    const std::string bare = "<< /Type /Page >>";
    // Index 2 is page 3, as the two scanned objects come before it. The new body has no /Parent,
    // so the 90 expected below comes from the inherited value already recorded in the page entry.
    d.objs[2] = hand::objstm_record(3, bare);
    d.pages[0].rotate_at = rotation_unread;
    EXPECT_EQ(effective_rotation(d, d.pages[0]), 90);
}

TEST(Rotation, HolderWithStreamOrNoEntry) {
    doc d;
    ASSERT_TRUE(hand::load(d, fixture::make_pdf(one_page("/Rotate 4 0 R", "/Rotate 180", {"90"}))));
    // The starting point: while object 4 is a plain number, its 90 hides the node's 180.
    EXPECT_EQ(effective_rotation(d, d.pages[0]), 90);
    // A holder with a stream holds no rotation.
    for (obj& o : d.objs)
        if (o.num == 4) o.has_stream = true;
    // The entry still carries the reading made before the holder changed, so it is cleared to
    // force a new one.
    d.pages[0].rotate_at = rotation_unread;
    EXPECT_EQ(effective_rotation(d, d.pages[0]), 180);
    // An entry whose object is missing keeps its recorded value.
    EXPECT_EQ(effective_rotation(d, page_entry{99, 270}), 270);
}

} // namespace
