// Page tree: object classes, /Kids reading, the walk's results and messages,
// and trees a million levels deep or a million kids wide.
#include "folvane.h"
#include "hand_doc.hpp"
#include "pages/pages.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace folvane;

using hand::sanitized;

TEST(ObjType, Classes) {
    struct {
        const char* text;
        int expected;
    } cases[] = {
        {"<< /Type /Page >>", type_page},
        {"<< /Type /Pages >>", type_pages},
        {"<</Type/Pages/Kids[]>>", type_pages},
        {"<< /Type\r\n/Page >>", type_page},
        {"<< /Type /Page", type_page},
        {"<< /Type /Pages", type_pages},
        {"<< /Type /Page_x >>", type_page},
        {"<< /Type /Page-1 >>", type_page},
        {"<< /Type /Pages.x >>", type_pages},
        {"<< /Type /PageLabel >>", type_other},
        {"<< /Type /PagesX >>", type_other},
        {"<< /Type /PageLabel /Type /Page >>", type_other},
        {"<< /Type /Pag >>", type_other},
        {"<< /Type /Catalog /Type /Page >>", type_page},
        {"<< /R << /Type /Page >> /Type /Pages >>", type_pages},
        {"<< /Type /Pages /R << /Type /Page >> >>", type_pages},
        {"<< /X (/Type /Page) >>", type_other},
        {"<< /X <2F54797065> /Y 1 >>", type_other},
        {"<< /Types /Page >>", type_other},
        {"<< /Kids [] >>", type_other},
        {"", type_other},
    };
    for (const auto& c : cases) {
        std::string t = c.text;
        EXPECT_EQ(obj_type(nullptr, 0, hand::objstm_record(1, t)), c.expected) << t;
    }
}

TEST(ObjType, PlainRegion) {
    doc d;
    hand::scan(d, "1 0 obj\n<< /Type /Font >> /Type /Page\nendobj\n"
                  "2 0 obj\n/Type /Page\nendobj\n"
                  "3 0 obj\n<< /Type /Pages >>\nendobj\n");
    ASSERT_EQ(d.objs.count, 3);
    // The region runs past the dictionary's close up to endobj.
    EXPECT_EQ(obj_type(d.data, d.len, d.objs.items[0]), type_page);
    // Without a dictionary there is no region.
    EXPECT_EQ(obj_type(d.data, d.len, d.objs.items[1]), type_other);
    EXPECT_EQ(obj_type(d.data, d.len, d.objs.items[2]), type_pages);
    region r;
    ASSERT_TRUE(dict_region(d.data, d.len, d.objs.items[2], r));
    EXPECT_EQ(r.start, d.objs.items[2].dict_start);
    EXPECT_EQ(r.limit, d.objs.items[2].endobj_pos);
    // A stream object's region ends at its "stream" keyword.
    obj s = d.objs.items[2];
    s.stream_kw = s.dict_start + 5;
    ASSERT_TRUE(dict_region(d.data, d.len, s, r));
    EXPECT_EQ(r.limit, s.dict_start + 5);
}

struct walk {
    int rc;
    std::string error;
    std::vector<int64_t> pages;
    std::vector<int64_t> rotations;
};

walk run(const std::vector<std::string>& objects) {
    doc d;
    walk w;
    w.rc = hand::load(d, fixture::make_pdf(objects));
    w.error = w.rc == 0 ? "" : folvane_last_error();
    for (int32_t i = 0; i < d.pages.count; i++) {
        w.pages.push_back(d.pages.items[i].num);
        w.rotations.push_back(d.pages.items[i].inherited_rotate);
    }
    return w;
}

const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string page = "<< /Type /Page /Parent 2 0 R >>";
const std::string broken =
    "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is broken)";
const std::string inline_kids =
    "page tree uses inline page dictionaries in /Kids \xE2\x80\x94 pages must be indirect objects";
const std::string no_pages = "document has no pages";

TEST(PageTree, Walks) {
    struct {
        const char* name;
        std::vector<std::string> objects;
        std::string error;
        std::vector<int64_t> pages;
    } cases[] = {
        {"root is a page", {catalog, "<< /Type /Page >>"}, "", {2}},
        {"two pages in order",
         {catalog, "<< /Type /Pages /Kids [4 0 R 3 0 R] >>", page, page},
         "",
         {4, 3}},
        {"R is optional", {catalog, "<< /Type /Pages /Kids [3 0 R 4] >>", page, page}, "", {3, 4}},
        {"second integer is a generation",
         {catalog, "<< /Type /Pages /Kids [3 4] >>", page, page},
         "",
         {3}},
        {"kid 0 dropped", {catalog, "<< /Type /Pages /Kids [0 0 R 3 0 R] >>", page}, "", {3}},
        {"minus sign passed over",
         {catalog, "<< /Type /Pages /Kids [-4 0 R 3 0 R] >>", page, page},
         "",
         {4, 3}},
        {"page listed twice",
         {catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>", page},
         "",
         {3, 3}},
        {"kids held by reference",
         {catalog, "<< /Type /Pages /Kids 3 0 R >>", "[4 0 R]", page},
         no_pages,
         {}},
        {"later /Kids with an array",
         {catalog, "<< /Type /Pages /Kids 3 0 R /Kids [4 0 R] >>", "[4 0 R]", page},
         "",
         {4}},
        {"empty kids", {catalog, "<< /Type /Pages /Kids [] >>"}, no_pages, {}},
        {"kids unclosed at the limit", {catalog, "<< /Type /Pages /Kids ["}, no_pages, {}},
        {"array runs to the limit", {catalog, "<< /Type /Pages /Kids [3 0 R", page}, "", {3}},
        {"no kids", {catalog, "<< /Type /Pages /Count 0 >>"}, no_pages, {}},
        {"empty intermediate node",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", "<< /Type /Pages /Kids [] >>", page},
         "",
         {4}},
        {"node listed twice",
         {catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>", "<< /Type /Pages /Kids [4 0 R] >>",
          page},
         broken,
         {}},
        {"cycle",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Pages /Kids [2 0 R] >>"},
         broken,
         {}},
        {"inline dictionary in the root's kids",
         {catalog, "<< /Type /Pages /Kids [3 0 R << /Type /Page >>] >>", page},
         inline_kids,
         {}},
        {"inline dictionary one level deeper",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>",
          "<< /Type /Pages /Kids [<< /Type /Page >>] >>"},
         broken,
         {}},
        {"single < passed over", {catalog, "<< /Type /Pages /Kids [<00> 3 0 R] >>", page}, "", {3}},
        {"missing kid", {catalog, "<< /Type /Pages /Kids [3 0 R 9 0 R] >>", page}, broken, {}},
        {"kid is neither",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /PageLabel >>"},
         broken,
         {}},
        {"nested /Type /Page does not make a page",
         {catalog, "<< /Type /Pages /Kids [3 0 R] /R << /Type /Page >> >>", page},
         "",
         {3}},
        {"/Type/Pages without a space", {catalog, "<</Type/Pages/Kids[3 0 R]>>", page}, "", {3}},
        {"root /Type /PageLabel",
         {catalog, "<< /Type /PageLabel /Kids [3 0 R] >>", page},
         broken,
         {}},
        {"root missing",
         {"<< /Type /Catalog /Pages 7 0 R >>", page},
         "could not resolve the page tree (obj 7 is not a /Pages or /Page object, or tree is "
         "broken)",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        walk w = run(c.objects);
        EXPECT_EQ(w.error, c.error);
        EXPECT_EQ(w.rc, c.error.empty() ? 0 : -1);
        if (c.error.empty()) {
            EXPECT_EQ(w.pages, c.pages);
        }
    }
}

TEST(PageTree, InheritedRotationPerLeaf) {
    walk w = run({catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Rotate 90 >>", page,
                  "<< /Type /Pages /Kids [5 0 R] /Rotate -450 >>", page, page});
    ASSERT_EQ(w.rc, 0) << w.error;
    EXPECT_EQ(w.pages, (std::vector<int64_t>{3, 5, 6}));
    EXPECT_EQ(w.rotations, (std::vector<int64_t>{90, 270, 90}));
}

TEST(PageTree, ResultValues) {
    doc d;
    hand::scan(
        d, fixture::make_pdf({catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>", page,
                              "<< /Type /Pages /Kids [<<>>] >>", "<< /Type /Pages /Kids [] >>"}));
    select_effective_objs(d);
    EXPECT_EQ(resolve_pages(d, 2, 0, nullptr), 2);
    EXPECT_EQ(resolve_pages(d, 3, 450, nullptr), 1);
    EXPECT_EQ(d.pages.items[2].inherited_rotate, 90);
    EXPECT_EQ(resolve_pages(d, 4, 0, nullptr), -2);
    EXPECT_EQ(resolve_pages(d, 5, 0, nullptr), 0);
    EXPECT_EQ(resolve_pages(d, 1, 0, nullptr), -1);
    EXPECT_EQ(resolve_pages(d, 42, 0, nullptr), -1);
    // A node already marked in the caller's table is refused.
    std::vector<uint8_t> state(static_cast<size_t>(d.objs.count), 0);
    EXPECT_EQ(resolve_pages(d, 2, 0, state.data()), 3 + 2);
    EXPECT_EQ(resolve_pages(d, 2, 0, state.data()), -1);
}

TEST(PageTree, KidsBeyondTheCapacityAreDropped) {
    // "3R" takes two bytes per kid, more than the capacity of a quarter of
    // the object's bytes plus 4096.
    std::string kids;
    for (int i = 0; i < 20000; i++) kids += "3R";
    std::string node = "<< /Type /Pages /Kids [" + kids + "] >>";
    doc d;
    ASSERT_EQ(hand::load(d, fixture::make_pdf({catalog, node, page})), 0) << folvane_last_error();
    const obj* n = find_obj(d, 2);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(d.pages.count, (n->endobj_pos - n->offset) / 4 + 4096);
    // An inline dictionary after the dropped kids still counts.
    std::string inline_node = "<< /Type /Pages /Kids [" + kids + " <<>>] >>";
    doc e;
    EXPECT_EQ(hand::load(e, fixture::make_pdf({catalog, inline_node, page})), -1);
    EXPECT_EQ(std::string(folvane_last_error()), inline_kids);
}

// Objects for a chain of depth nodes under the catalog, with one page at the bottom.
std::vector<std::string> deep_tree(int depth, bool cycle) {
    std::vector<std::string> objs = {catalog};
    for (int i = 0; i < depth; i++) {
        int kid = cycle && i == depth - 1 ? 2 : i + 3;
        objs.push_back("<</Type/Pages/Kids[" + std::to_string(kid) + " 0 R]>>");
    }
    objs.push_back("<</Type/Page>>");
    return objs;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(PageTree, MillionLevelsDeep) {
    const int depth = 1000000;
    std::string bytes = fixture::make_pdf(deep_tree(depth, false));
    doc d;
    hand::scan(d, bytes);
    d.root_num = 1;
    auto t0 = std::chrono::steady_clock::now();
    select_effective_objs(d);
    ASSERT_EQ(locate_page_tree(d, "in.pdf"), 0) << folvane_last_error();
    double took = seconds_since(t0);
    ASSERT_EQ(d.pages.count, 1);
    EXPECT_EQ(d.pages.items[0].num, depth + 2);
    if (!sanitized) {
        EXPECT_LT(took, 1.0);
    }

    doc c;
    hand::scan(c, fixture::make_pdf(deep_tree(depth, true)));
    c.root_num = 1;
    select_effective_objs(c);
    EXPECT_EQ(locate_page_tree(c, "in.pdf"), -1);
    EXPECT_EQ(std::string(folvane_last_error()), broken);

    // Through the whole load too; skipped where sanitizer interceptors make
    // the loader's keyword search over 70 MB too slow to wait for.
    if (sanitized) return;
    std::string path = fixture::write_temp("deep.pdf", bytes);
    EXPECT_EQ(folvane_get_rotation(path.c_str(), 1), 0) << folvane_last_error();
}

TEST(PageTree, MillionKidsWide) {
    const int width = 1000000;
    std::string kids;
    for (int i = 0; i < width; i++) kids += std::to_string(i + 3) + " 0 R ";
    std::vector<std::string> objs = {catalog, "<</Type/Pages/Rotate 90/Kids[" + kids + "]>>"};
    for (int i = 0; i < width; i++) objs.push_back(page);
    std::string bytes = fixture::make_pdf(objs);
    doc d;
    hand::scan(d, bytes);
    d.root_num = 1;
    auto t0 = std::chrono::steady_clock::now();
    select_effective_objs(d);
    ASSERT_EQ(locate_page_tree(d, "in.pdf"), 0) << folvane_last_error();
    double took = seconds_since(t0);
    ASSERT_EQ(d.pages.count, width);
    EXPECT_EQ(d.pages.items[width - 1].num, width + 2);
    EXPECT_EQ(d.pages.items[width - 1].inherited_rotate, 90);
    if (!sanitized) {
        EXPECT_LT(took, 1.0);
    }

    if (sanitized) return;
    std::string path = fixture::write_temp("wide.pdf", bytes);
    EXPECT_EQ(folvane_get_rotation(path.c_str(), width), 90) << folvane_last_error();
}

} // namespace
