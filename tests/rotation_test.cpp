// Rotation lookup: the /Rotate value reader, own values (signed, real,
// indirect) and inherited ones, through hand-built tables and the C interface.
#include "folvane.h"
#include "hand_doc.hpp"
#include "pages/pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace folvane;

TEST(ReadRotateValue, Forms) {
    struct {
        std::string text;
        rotate_kind kind;
        int64_t value;
        int64_t end;
    } cases[] = {
        {"90", rv_integer, 90, 2},
        {" \t\r\n\f90 ", rv_integer, 90, 7},
        {std::string("\0"
                     "180",
                     4),
         rv_integer, 180, 4},
        {"+90", rv_integer, 90, 3},
        {"-90", rv_integer, -90, 3},
        {"-0", rv_integer, 0, 2},
        {"007", rv_integer, 7, 3},
        {"90.5", rv_real, 90, 4},
        {"-90.75/X", rv_real, -90, 6},
        {"90.", rv_real, 90, 3},
        {"5 0 R", rv_reference, 5, 5},
        {"5\n0\nR>>", rv_reference, 5, 5},
        {"5 0 R/Parent", rv_reference, 5, 5},
        {"5 0Rx", rv_integer, 5, 1},
        {"5 0 RR", rv_integer, 5, 1},
        {"-5 0 R", rv_integer, -5, 2},
        {"+5 0 R", rv_integer, 5, 2},
        {"5 0 obj", rv_integer, 5, 1},
        {"5 R", rv_integer, 5, 1},
        {"5 0", rv_integer, 5, 1},
        {"5.0 0 R", rv_real, 5, 3},
        {"18446744073709551616", rv_integer, 0, 20},
        {"18446744073709551526", rv_integer, -90, 20},
        {"", rv_none, 0, -1},
        {"   ", rv_none, 0, -1},
        {"x90", rv_none, 0, -1},
        {"+", rv_none, 0, -1},
        {"- 90", rv_none, 0, -1},
        {".5", rv_none, 0, -1},
        {"/Foo", rv_none, 0, -1},
        {"null", rv_none, 0, -1},
        {"\v90", rv_none, 0, -1},
    };
    for (const auto& c : cases) {
        const auto& t = c.text;
        auto v = read_rotate_value(reinterpret_cast<const uint8_t*>(t.data()), 0,
                                   static_cast<int64_t>(t.size()), static_cast<int64_t>(t.size()));
        SCOPED_TRACE("text: " + t);
        EXPECT_EQ(v.kind, c.kind);
        if (c.kind != rv_none) {
            EXPECT_EQ(v.value, c.value);
            EXPECT_EQ(v.end, c.end);
        }
    }
}

TEST(ReadRotateValue, Limits) {
    const std::string t = "  905 0 R";
    auto at = [&](int64_t pos, int64_t ws_limit, int64_t limit) {
        return read_rotate_value(reinterpret_cast<const uint8_t*>(t.data()), pos, ws_limit, limit);
    };
    // White space is skipped only up to ws_limit.
    EXPECT_EQ(at(0, 1, 9).kind, rv_none);
    auto v = at(0, 2, 9);
    EXPECT_EQ(v.kind, rv_reference);
    EXPECT_EQ(v.value, 905);
    EXPECT_EQ(v.end, 9);
    // The value stops at limit: digits, the generation and the R.
    v = at(0, 9, 4);
    EXPECT_EQ(v.kind, rv_integer);
    EXPECT_EQ(v.value, 90);
    EXPECT_EQ(v.end, 4);
    v = at(0, 9, 8);
    EXPECT_EQ(v.kind, rv_integer);
    EXPECT_EQ(v.end, 5);
    // An R at the limit is whole.
    v = at(2, 9, 9);
    EXPECT_EQ(v.kind, rv_reference);
    // A position at or past the limit reads nothing.
    EXPECT_EQ(at(9, 9, 9).kind, rv_none);
    EXPECT_EQ(at(12, 9, 9).kind, rv_none);
}

// Catalog 1, node 2 (with node_keys), page 3 (with page_keys), then extra objects from 4.
std::vector<std::string> one_page(const std::string& page_keys, const std::string& node_keys = "",
                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 " + node_keys + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_keys + " >>",
    };
    objs.insert(objs.end(), extra.begin(), extra.end());
    return objs;
}

struct rotation_case {
    const char* name;
    std::vector<std::string> objects;
    int expected;
};

std::vector<rotation_case> rotation_cases() {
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
        {"value after the dictionary close",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
          "<< /Type /Page /Parent 2 0 R >> /Rotate 180"},
         180},
        {"first /Rotate in byte order wins", one_page("/X << /Rotate 90 >> /Rotate 180"), 90},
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
        ASSERT_EQ(hand::load(d, fixture::make_pdf(c.objects)), 0);
        ASSERT_EQ(d.pages.count, 1);
        EXPECT_EQ(effective_rotation(d, d.pages.items[0]), c.expected);
    }
}

TEST(Rotation, ThroughTheCInterface) {
    int i = 0;
    for (const auto& c : rotation_cases()) {
        SCOPED_TRACE(c.name);
        std::string path =
            fixture::write_temp("rot" + std::to_string(i++) + ".pdf", fixture::make_pdf(c.objects));
        EXPECT_EQ(folvane_get_rotation(path.c_str(), 1), c.expected) << folvane_last_error();
    }
}

TEST(Rotation, ObjectStreamRecordsReadTheirBodyOnly) {
    // Page 3 from an object stream whose /Rotate is held by object 4, also
    // from an object stream; the file bytes after the body are not read.
    const std::string page = "<< /Type /Page /Parent 2 0 R /Rotate 4 0 R >>";
    const std::string holder = "-180";
    doc d;
    hand::scan(d, fixture::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Rotate 90 >>"}) +
                      "/Rotate 270");
    objvec_push(d.objs, hand::objstm_record(3, page));
    objvec_push(d.objs, hand::objstm_record(4, holder));
    d.root_num = 1;
    select_effective_objs(d);
    ASSERT_EQ(locate_page_tree(d, "in.pdf"), 0);
    ASSERT_EQ(d.pages.count, 1);
    EXPECT_EQ(d.pages.items[0].inherited_rotate, 90);
    EXPECT_EQ(effective_rotation(d, d.pages.items[0]), 180);
    // Without a /Rotate in its body the page inherits.
    const std::string bare = "<< /Type /Page >>";
    d.objs.items[2] = hand::objstm_record(3, bare);
    EXPECT_EQ(effective_rotation(d, d.pages.items[0]), 90);
}

TEST(Rotation, HolderWithStreamOrNoEntry) {
    doc d;
    ASSERT_EQ(hand::load(d, fixture::make_pdf(one_page("/Rotate 4 0 R", "/Rotate 180", {"90"}))),
              0);
    EXPECT_EQ(effective_rotation(d, d.pages.items[0]), 90);
    // A holder with a stream holds no rotation.
    for (int32_t i = 0; i < d.objs.count; i++)
        if (d.objs.items[i].num == 4) d.objs.items[i].has_stream = 1;
    EXPECT_EQ(effective_rotation(d, d.pages.items[0]), 180);
    // An entry whose object is missing keeps its recorded value.
    EXPECT_EQ(effective_rotation(d, page_entry{99, 270}), 270);
}

} // namespace
