// Page tree: object classes, /Kids reading, the walk's results and messages,
// and trees a million levels deep or a million kids wide.
#include "folvane.h"
#include "hand_doc.hpp"
#include "pages/pages.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace folvane;

using hand::sanitized;

// Gives the class as a word so that a failed EXPECT_STREQ prints "page" or "pages" instead of a
// raw enum value. Any value besides these two reads as "other".
const char* kind_name(obj_kind k) {
    return k == obj_kind::page ? "page" : k == obj_kind::pages ? "pages" : "other";
}

// The kind the page-tree walk gives an object with this text when a node's /Kids
// names it: a page is appended, a node (these have no usable /Kids) leaves the tree
// without pages, anything else breaks it.
obj_kind kind_as_kid(const std::string& text) {
    // Object 2 is the node under test and object 3 its single kid. The string is declared before
    // d, so it outlives the records built from it, as does the caller's text.
    const std::string node = "<< /Type /Pages /Kids [3 0 R] >>";
    doc d;
    d.objs = {hand::objstm_record(2, node), hand::objstm_record(3, text)};
    // Filled by hand with the positions of the two records in objs, in ascending object number.
    // The tests that start from scanned bytes call select_effective_objs before the walk instead.
    d.order = {0, 1};
    switch (resolve_pages(d, 2)) {
    case walk_result::ok:
        // An ok result alone is not enough: the walk must have appended exactly one page and it
        // must be the kid, object 3. Anything else counts as other, so a wrong leaf cannot pass
        // for a page.
        return d.pages.size() == 1 && d.pages[0].num == 3 ? obj_kind::page : obj_kind::other;
    case walk_result::no_pages:
        // The kid was accepted as a node but led to no leaf. This reading holds only while the
        // texts passed in have no /Kids that reaches a page; with a usable array a node would come
        // back as ok.
        return obj_kind::pages;
    default:
        return obj_kind::other;
    }
}

TEST(ObjType, Classes) {
    // Each text is judged twice, because the two answers may differ: "/Type /Page_x" is other by
    // its /Type alone, yet becomes a page as a kid, since it has no /Kids. A new row needs both
    // columns worked out separately.
    struct {
        const char* text;
        obj_kind by_type; // obj_type: the /Type alone
        obj_kind in_tree; // as a kid: without /Type, /Kids decides
    } cases[] = {
        {"<< /Type /Page >>", obj_kind::page, obj_kind::page},
        {"<< /Type /Pages >>", obj_kind::pages, obj_kind::pages},
        {"<</Type/Pages/Kids[]>>", obj_kind::pages, obj_kind::pages},
        {"<< /Type\r\n/Page >>", obj_kind::page, obj_kind::page},
        {"<< /Type %c\n/Page >>", obj_kind::page, obj_kind::page},
        {"<< /Type /Pag#65s >>", obj_kind::pages, obj_kind::pages},
        {"<< /Type /Page", obj_kind::page, obj_kind::page},
        {"<< /Type /Pages", obj_kind::pages, obj_kind::pages},
        // Names compare whole; as a kid, another /Type leaves the kind to /Kids.
        {"<< /Type /Page_x >>", obj_kind::other, obj_kind::page},
        {"<< /Type /Pages.x >>", obj_kind::other, obj_kind::page},
        {"<< /Type /PageLabel >>", obj_kind::other, obj_kind::page},
        {"<< /Type /Pag >>", obj_kind::other, obj_kind::page},
        {"<< /Type (Page) >>", obj_kind::other, obj_kind::page},
        {"<< /Type /Template /Kids [] >>", obj_kind::other, obj_kind::pages},
        // A catalog or an object stream is never part of the tree.
        {"<< /Type /Catalog >>", obj_kind::other, obj_kind::other},
        {"<< /Type /Catalog /Kids [] >>", obj_kind::other, obj_kind::other},
        {"<< /Type /ObjStm /N 1 >>", obj_kind::other, obj_kind::other},
        // The last top-level /Type wins; nested ones, strings and comments never count.
        {"<< /Type /PageLabel /Type /Page >>", obj_kind::page, obj_kind::page},
        {"<< /Type /Page /Type /Catalog >>", obj_kind::other, obj_kind::other},
        {"<< /R << /Type /Page >> /Type /Pages >>", obj_kind::pages, obj_kind::pages},
        {"<< /Type /Pages /R << /Type /Page >> >>", obj_kind::pages, obj_kind::pages},
        {"<< /X (/Type /Page) >>", obj_kind::other, obj_kind::page},
        {"<< % /Type /Pages\n/Kids [] >>", obj_kind::other, obj_kind::pages},
        {"<< /Types /Page >>", obj_kind::other, obj_kind::page},
        // Without /Type: a node when /Kids stands at the top level, else a page.
        {"<< /Kids [] >>", obj_kind::other, obj_kind::pages},
        {"<< /Kids 7 0 R /Count 0 >>", obj_kind::other, obj_kind::pages},
        {"<< /MediaBox [0 0 1 1] >>", obj_kind::other, obj_kind::page},
        {"<< /A << /Kids [] >> >>", obj_kind::other, obj_kind::page},
        {"<< /Type /Page /Kids [] >>", obj_kind::page, obj_kind::page},
        // No dictionary at all.
        {"", obj_kind::other, obj_kind::other},
        {"12", obj_kind::other, obj_kind::other},
        {"[/Type /Page]", obj_kind::other, obj_kind::other},
    };
    for (const auto& c : cases) {
        std::string t = c.text;
        // The null buffer with length 0 works because an object-stream record carries its own
        // text; offsets into the file bytes play no part for it.
        EXPECT_STREQ(kind_name(obj_type(nullptr, 0, hand::objstm_record(1, t))),
                     kind_name(c.by_type))
            << t;
        EXPECT_STREQ(kind_name(kind_as_kid(t)), kind_name(c.in_tree)) << t;
    }
}

TEST(ObjType, PlainRegion) {
    doc d;
    // Three shapes for objects read from file bytes: a dictionary with a stray key pair behind it,
    // a key pair with no dictionary around it, and an ordinary dictionary as the control.
    hand::scan(d, "1 0 obj\n<< /Type /Font >> /Type /Page\nendobj\n"
                  "2 0 obj\n/Type /Page\nendobj\n"
                  "3 0 obj\n<< /Type /Pages >>\nendobj\n");
    ASSERT_EQ(d.objs.size(), 3u);
    // Keys after the dictionary's close are not the dictionary's.
    EXPECT_EQ(obj_type(d.data, d.len, d.objs[0]), obj_kind::other);
    // Without a dictionary there is no region.
    EXPECT_EQ(obj_type(d.data, d.len, d.objs[1]), obj_kind::other);
    EXPECT_EQ(obj_type(d.data, d.len, d.objs[2]), obj_kind::pages);
    region r;
    // For an object without a stream the region runs from the dictionary's start to "endobj", not
    // to the closing ">>". Bytes after the close can therefore lie inside the region, so finding
    // the limit does not replace watching for the dictionary's end, as the first object shows.
    ASSERT_TRUE(dict_region(d.data, d.len, d.objs[2], r));
    EXPECT_EQ(r.start, d.objs[2].dict_start);
    EXPECT_EQ(r.limit, d.objs[2].endobj_pos);
    // A stream object's region ends at its "stream" keyword.
    obj s = d.objs[2];
    // The position is arbitrary; it just has to lie before endobj_pos, so that the check below can
    // tell which of the two bounds was used. The change is made on a copy and leaves the table as
    // scanned.
    s.stream_kw = s.dict_start + 5;
    ASSERT_TRUE(dict_region(d.data, d.len, s, r));
    EXPECT_EQ(r.limit, s.dict_start + 5);
}

// Plain copies of what one load produced, usable after the doc is gone. The two vectors run in
// parallel: rotations[i] belongs to pages[i].
struct walk {
    bool ok;
    std::string error;
    std::vector<int64_t> pages;
    std::vector<int64_t> rotations;
};

// Loads a document built from the given texts, which are numbered from 1 in list order: the first
// is object 1, the second object 2. References inside the texts have to be written with that
// numbering in mind.
walk run(const std::vector<std::string>& objects) {
    doc d;
    walk w;
    w.ok = hand::load(d, fixture::make_pdf(objects));
    // The message is fetched right after the failing load, before another call can replace it.
    // After a success it is not consulted at all, so the result does not depend on what an earlier
    // test left there.
    w.error = w.ok ? "" : folvane_last_error();
    for (const page_entry& p : d.pages) {
        w.pages.push_back(p.num);
        w.rotations.push_back(p.inherited_rotate);
    }
    return w;
}

// Meant to be the first object of a list, which makes the second one the root of the tree.
const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
// /Parent names object 2 even where a case hangs the page under a deeper node. The walk goes down
// through /Kids, so such a page is still found.
const std::string page = "<< /Type /Page /Parent 2 0 R >>";
// The number in the message is that of the root, not of the object that caused the failure: a
// missing kid 9 under root 2 is still reported as obj 2. A case with another root has to spell out
// its own text.
const std::string broken =
    "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is broken)";
// The three escaped bytes are one dash in UTF-8. The space after \x94 matters, because a hex
// escape takes in every hex digit that follows it.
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
        // Only references are kids; other elements are passed over.
        {"a bare number is no kid",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4] >>", page, page},
         "",
         {3}},
        {"two numbers are no kid", {catalog, "<< /Type /Pages /Kids [3 4] >>", page}, no_pages, {}},
        {"kid 0 dropped", {catalog, "<< /Type /Pages /Kids [0 0 R 3 0 R] >>", page}, "", {3}},
        {"signed number is no reference",
         {catalog, "<< /Type /Pages /Kids [-4 0 R 3 0 R] >>", page, page},
         "",
         {3}},
        {"names, strings and nested arrays passed over",
         {catalog, "<< /Type /Pages /Kids [/N (4 0 R) [4 0 R] 3 0 R] >>", page, page},
         "",
         {3}},
        {"comments inside the array",
         {catalog, "<< /Type /Pages /Kids [3 % 4 0 R\n 0 R] >>", page, page},
         "",
         {3}},
        {"/Kids of a nested dictionary is not the node's",
         {catalog, "<< /Type /Pages /A << /Kids [4 0 R] >> /Kids [3 0 R] >>", page, page},
         "",
         {3}},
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
        // A node or page reached again through another branch is walked again;
        // only a node on its own path (a cycle) is skipped.
        {"node listed twice",
         {catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>", "<< /Type /Pages /Kids [4 0 R] >>",
          page},
         "",
         {4, 4}},
        {"page reached through two nodes",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] >>",
          "<< /Type /Pages /Kids [5 0 R] >>", "<< /Type /Pages /Kids [5 0 R 5 0 R] >>", page},
         "",
         {5, 5, 5, 5}},
        {"page reached through two branches",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
          "<< /Type /Pages /Kids [5 0 R 6 0 R] >>", "<< /Type /Pages /Kids [7 0 R 6 0 R] >>", page,
          page, page},
         "",
         {5, 6, 7, 6}},
        {"shared intermediate node",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
          "<< /Type /Pages /Kids [5 0 R 6 0 R] >>", "<< /Type /Pages /Kids [3 0 R 7 0 R] >>", page,
          page, page},
         "",
         {5, 6, 5, 6, 7}},
        {"shared node under a shared node",
         {catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>",
          "<< /Type /Pages /Kids [4 0 R 4 0 R] >>", "<< /Type /Pages /Kids [5 0 R 6 0 R] >>", page,
          page},
         "",
         {5, 6, 5, 6, 5, 6, 5, 6}},
        {"cycle",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Pages /Kids [2 0 R] >>"},
         no_pages,
         {}},
        {"cycle back to the root after a page",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", page,
          "<< /Type /Pages /Kids [2 0 R 3 0 R] >>"},
         "",
         {3, 3}},
        {"node listing itself",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", page,
          "<< /Type /Pages /Kids [4 0 R 3 0 R 4 0 R] >>"},
         "",
         {3, 3}},
        // 3 and 4 list each other: each is skipped below itself, and walked
        // below the other.
        {"two nodes listing each other",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
          "<< /Type /Pages /Kids [5 0 R 4 0 R] >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] >>", page,
          page},
         "",
         {5, 6, 5, 6}},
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
        {"kid with a misspelt /Type is a page",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /PageLabel >>"},
         "",
         {3}},
        {"kid that is a catalog",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Catalog /Pages 2 0 R >>"},
         broken,
         {}},
        {"kid that is an object stream",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /ObjStm /N 0 /First 0 >>"},
         broken,
         {}},
        {"nested /Type /Page does not make a page",
         {catalog, "<< /Type /Pages /Kids [3 0 R] /R << /Type /Page >> >>", page},
         "",
         {3}},
        {"/Type/Pages without a space", {catalog, "<</Type/Pages/Kids[3 0 R]>>", page}, "", {3}},
        {"root /Type /PageLabel with /Kids is a node",
         {catalog, "<< /Type /PageLabel /Kids [3 0 R] >>", page},
         "",
         {3}},
        // Without /Type a kid is a node when it has /Kids, else a page; the same for
        // the root the catalog names.
        {"pages without /Type",
         {catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", "<< /Parent 2 0 R >>",
          "<< /MediaBox [0 0 1 1] >>"},
         "",
         {3, 4}},
        {"node without /Type",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Kids [4 0 R] /Count 1 >>", page},
         "",
         {4}},
        {"root without /Type", {catalog, "<< /Kids [3 0 R] /Count 1 >>", page}, "", {3}},
        {"root without /Type or /Kids", {catalog, "<< /MediaBox [0 0 1 1] >>"}, broken, {}},
        {"kid with another /Type",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Template >>"},
         "",
         {3}},
        {"kid with another /Type and /Kids is a node",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "<< /Type /Template /Kids [4 0 R] >>", page},
         "",
         {4}},
        {"kid that is no dictionary",
         {catalog, "<< /Type /Pages /Kids [3 0 R] >>", "42"},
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
        EXPECT_EQ(w.ok, c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(w.pages, c.pages);
        }
    }
}

TEST(PageTree, InheritedRotationPerLeaf) {
    // Page 3 and page 6 hang directly under the root, on either side of node 4, which holds page 5
    // and has its own /Rotate.
    walk w = run({catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Rotate 90 >>", page,
                  "<< /Type /Pages /Kids [5 0 R] /Rotate -450 >>", page, page});
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.pages, (std::vector<int64_t>{3, 5, 6}));
    // The nearest node's value replaces the root's and is brought into the range 0 to 359: -450 +
    // 720 = 270. Page 6 comes after that node and must be back at 90, so a node's rotation may not
    // leak to its later siblings.
    EXPECT_EQ(w.rotations, (std::vector<int64_t>{90, 270, 90}));
}

// A node or page reached through two branches takes, each time, what that
// branch passes on: the rotation and the boxes of its ancestors on the path.
TEST(PageTree, SharedObjectsInheritPerPath) {
    doc d;
    ASSERT_TRUE(hand::load(
        d, fixture::make_pdf({catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Rotate 90 >>",
                              "<< /Type /Pages /Kids [5 0 R 6 0 R] >>",
                              "<< /Type /Pages /Kids [3 0 R 6 0 R] /Rotate 180 "
                              "/MediaBox [0 0 10 20] /CropBox [0 0 5 5] >>",
                              "<< /Type /Page /Rotate 270 >>", "<< /Type /Page >>"})))
        << folvane_last_error();
    struct seen {
        int64_t num, inherited, effective, media_from, crop_from;
        bool operator==(const seen&) const = default;
    };
    std::vector<seen> got;
    for (const page_entry& p : d.pages)
        got.push_back(
            {p.num, p.inherited_rotate, effective_rotation(d, p), p.media_from, p.crop_from});
    const std::vector<seen> want = {
        {5, 90, 270, 0, 0},  {6, 90, 90, 0, 0},   {5, 180, 270, 4, 4},
        {6, 180, 180, 4, 4}, {6, 180, 180, 4, 4},
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_TRUE(got[i] == want[i])
            << "page " << i + 1 << ": object " << got[i].num << " inherits " << got[i].inherited
            << ", shows " << got[i].effective << ", boxes from " << got[i].media_from << "/"
            << got[i].crop_from;
        // A page met again needs no second reading of its own /Rotate.
        EXPECT_EQ(d.pages[i].rotate_at, d.pages[got[i].num == 5 ? 0 : 1].rotate_at);
    }
}

TEST(PageTree, ResultValues) {
    doc d;
    hand::scan(
        d, fixture::make_pdf({catalog, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>", page,
                              "<< /Type /Pages /Kids [<<>>] >>", "<< /Type /Pages /Kids [] >>"}));
    // Has to come after the scan and before the first resolve_pages call, which looks objects up
    // by number.
    select_effective_objs(d);
    EXPECT_EQ(resolve_pages(d, 2), walk_result::ok);
    EXPECT_EQ(d.pages.size(), 2u);
    // The root here is itself a page. Its entry is added behind the two from the call above,
    // giving 3, so resolve_pages does not clear d.pages; a caller that wants a fresh list needs an
    // empty one beforehand.
    EXPECT_EQ(resolve_pages(d, 3), walk_result::ok);
    EXPECT_EQ(d.pages.size(), 3u);
    // With the page as root there is no node above it to inherit from, hence 0.
    EXPECT_EQ(d.pages[2].inherited_rotate, 0);
    EXPECT_EQ(resolve_pages(d, 4), walk_result::inline_kid);
    EXPECT_EQ(resolve_pages(d, 5), walk_result::no_pages);
    // Object 1 exists but is a catalog, while 42 does not exist; both end in the same result.
    EXPECT_EQ(resolve_pages(d, 1), walk_result::broken);
    EXPECT_EQ(resolve_pages(d, 42), walk_result::broken);
}

TEST(PageTree, InlineDictionaryAfterManyKids) {
    // The whole array is read before any kid is looked up.
    std::string kids;
    for (int i = 0; i < 20000; i++) kids += "3 0 R ";
    doc d;
    ASSERT_TRUE(hand::load(
        d, fixture::make_pdf({catalog, "<< /Type /Pages /Kids [" + kids + "] >>", page})))
        << folvane_last_error();
    EXPECT_EQ(d.pages.size(), 20000u);
    doc e;
    // The 20000 good references ahead of the dictionary do not soften the outcome: the load fails
    // with the inline message, just as it does for a short array.
    EXPECT_FALSE(hand::load(
        e, fixture::make_pdf({catalog, "<< /Type /Pages /Kids [" + kids + " <<>>] >>", page})));
    EXPECT_EQ(std::string(folvane_last_error()), inline_kids);
}

// Objects for a chain of depth nodes under the catalog, with one page at the bottom.
std::vector<std::string> deep_tree(int depth, bool cycle) {
    std::vector<std::string> objs = {catalog};
    for (int i = 0; i < depth; i++) {
        // Node i is object i + 2, since the catalog takes number 1, so its kid is i + 3. With
        // depth 3 the nodes are 2, 3 and 4, and node 4 names the page, object 5. For a cycle the
        // last node names object 2, the root, instead.
        int kid = cycle && i == depth - 1 ? 2 : i + 3;
        objs.push_back("<</Type/Pages/Kids[" + std::to_string(kid) + " 0 R]>>");
    }
    // Added for the cyclic chain as well, where no node refers to it; finding it there would mean
    // the walk had left the /Kids links.
    objs.push_back("<</Type/Page>>");
    return objs;
}

// Processor time of this process, all threads: unlike the wall clock it does not
// grow when other work loads the machine, so the linear-time bound stays a fair test.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // The starting point of this clock is of no use by itself; callers subtract two readings.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A walk that called itself once per level would need a million stack frames here, so this test
// guards the walk's use of memory and stack as well as its speed.
TEST(PageTree, MillionLevelsDeep) {
    const int depth = 1000000;
    std::string bytes = fixture::make_pdf(deep_tree(depth, false));
    doc d;
    hand::scan(d, bytes);
    // Set by hand because this path runs the scan and the page-tree steps separately instead of
    // the whole load. locate_page_tree starts from the catalog this number names.
    d.root_num = 1;
    // Started after the bytes are built and scanned, so the limit covers selecting the objects and
    // walking the tree, nothing else.
    double t0 = cpu_seconds();
    select_effective_objs(d);
    ASSERT_TRUE(locate_page_tree(d, "in.pdf")) << folvane_last_error();
    double took = cpu_seconds() - t0;
    ASSERT_EQ(d.pages.size(), 1u);
    // The catalog is object 1 and the nodes are 2 to 1000001, which leaves 1000002 for the page.
    EXPECT_EQ(d.pages[0].num, depth + 2);
    // Sanitizer instrumentation slows the code by a large factor, so the time limit is checked in
    // ordinary builds only; the results above are checked in both.
    if (!sanitized) {
        EXPECT_LT(took, 1.0);
    }

    doc c;
    hand::scan(c, fixture::make_pdf(deep_tree(depth, true)));
    c.root_num = 1;
    select_effective_objs(c);
    // A cycle at the bottom: the node reached again is skipped, and no page is left.
    EXPECT_FALSE(locate_page_tree(c, "in.pdf"));
    EXPECT_EQ(std::string(folvane_last_error()), no_pages);

    // Through the whole load too; skipped where sanitizer interceptors make
    // the loader's keyword search over 70 MB too slow to wait for.
    if (sanitized) return;
    std::string path = fixture::write_temp("deep.pdf", bytes);
    // The page argument counts from 1. No node in the chain has a /Rotate, so the expected
    // rotation is 0.
    EXPECT_EQ(folvane_get_rotation(path.c_str(), 1), 0) << folvane_last_error();
}

// Nodes each listing the next one twice (or a thousand times) would give
// 2^depth pages: the walk stops within its bound of steps, about a million
// beyond the kid references it reads, in linear time, with the pages met so
// far; a tree under the bound gives every page. A bottom node without kids
// leaves no page at all, found as fast.
TEST(PageTree, SharedNodesRepeatedExponentiallyStopAtTheBound) {
    struct {
        const char* name;
        int depth;
        int repeats;
        bool page_at_bottom;
        size_t at_least, at_most;
    } cases[] = {
        {"12 levels, each listing the next twice", 12, 2, true, 4096, 4096},
        // At most 2^20 steps beyond the kid references read.
        {"60 levels, each listing the next twice", 60, 2, true, size_t{1} << 18,
         (size_t{1} << 20) + 120},
        {"4 levels, each listing the next 1000 times", 4, 1000, true, size_t{1} << 18,
         (size_t{1} << 20) + 4000},
        {"60 levels and no page", 60, 2, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> objs = {catalog};
        for (int i = 0; i < c.depth; i++) {
            std::string kids;
            for (int k = 0; k < c.repeats; k++) kids += std::to_string(i + 3) + " 0 R ";
            objs.push_back("<< /Type /Pages /Kids [" + kids + "] >>");
        }
        objs.push_back(c.page_at_bottom ? "<< /Type /Page /Rotate 90 >>"
                                        : "<< /Type /Pages /Kids [] >>");
        doc d;
        const double t0 = cpu_seconds();
        const bool ok = hand::load(d, fixture::make_pdf(objs));
        const double took = cpu_seconds() - t0;
        if (!sanitized) {
            EXPECT_LT(took, 1.0);
        }
        if (!c.page_at_bottom) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(std::string(folvane_last_error()), no_pages);
            continue;
        }
        ASSERT_TRUE(ok) << folvane_last_error();
        EXPECT_GE(d.pages.size(), c.at_least);
        EXPECT_LE(d.pages.size(), c.at_most);
        EXPECT_EQ(d.pages.back().num, c.depth + 2);
        EXPECT_EQ(effective_rotation(d, d.pages.back()), 90);
    }
}

TEST(PageTree, MillionKidsWide) {
    const int width = 1000000;
    std::string kids;
    // Objects 1 and 2 are the catalog and the root, so kid i is object i + 3 and the array lists
    // the pages in file order.
    for (int i = 0; i < width; i++) kids += std::to_string(i + 3) + " 0 R ";
    std::vector<std::string> objs = {catalog, "<</Type/Pages/Rotate 90/Kids[" + kids + "]>>"};
    for (int i = 0; i < width; i++) objs.push_back(page);
    std::string bytes = fixture::make_pdf(objs);
    doc d;
    hand::scan(d, bytes);
    d.root_num = 1;
    double t0 = cpu_seconds();
    select_effective_objs(d);
    // One node holds every kid, so work that grew with the square of the array length, such as
    // searching earlier kids for repeats, would break the time limit below.
    ASSERT_TRUE(locate_page_tree(d, "in.pdf")) << folvane_last_error();
    double took = cpu_seconds() - t0;
    ASSERT_EQ(d.pages.size(), static_cast<size_t>(width));
    // The last kid has i = 999999 and so number 1000002. Checking the far end shows that order and
    // numbering held across the whole array.
    EXPECT_EQ(d.pages[width - 1].num, width + 2);
    EXPECT_EQ(d.pages[width - 1].inherited_rotate, 90);
    if (!sanitized) {
        EXPECT_LT(took, 1.0);
    }

    if (sanitized) return;
    std::string path = fixture::write_temp("wide.pdf", bytes);
    // Asks for the last page, number 1000000 counted from 1, through the file-based call; the 90
    // can come only from the root, as the pages have no /Rotate.
    EXPECT_EQ(folvane_get_rotation(path.c_str(), width), 90) << folvane_last_error();
}

} // namespace
