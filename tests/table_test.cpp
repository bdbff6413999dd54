// The object table and catalog: one definition per number, the lookup
// index, the catalog choice, /Info, the page-tree root and every load message.
#include "folvane.h"
#include "hand_doc.hpp"
#include "pages/pages.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace folvane;

// A plain record; offset tells records apart.
obj plain(int64_t num, int64_t offset) {
    obj o;
    o.num = num;
    o.offset = offset;
    return o;
}

// The same record as plain() but marked as coming out of an object stream, which loses to a plain
// record of the same number wherever the two stand.
obj from_objstm(int64_t num, int64_t offset) {
    obj o = plain(num, offset);
    o.in_objstm = true;
    return o;
}

// num:offset of every record, in table order.
std::vector<std::string> table_of(const doc& d) {
    std::vector<std::string> out;
    for (const obj& o : d.objs)
        out.push_back(std::to_string(o.num) + ":" + std::to_string(o.offset));
    return out;
}

// Appends to whatever the table already holds, then runs the selection, which both thins the table
// and fills the lookup index and max_obj_num that the tests read.
void settle(doc& d, const std::vector<obj>& records) {
    d.objs.insert(d.objs.end(), records.begin(), records.end());
    select_effective_objs(d);
}

// The lookup index lists every record once, by ascending number.
void expect_index(const doc& d) {
    // Equal sizes together with strictly rising numbers mean that no record is missing from the
    // index and none is listed twice. The bounds are asserted before the entry is used as a
    // subscript.
    ASSERT_EQ(d.order.size(), d.objs.size());
    for (size_t i = 0; i < d.order.size(); i++) {
        ASSERT_GE(d.order[i], 0);
        ASSERT_LT(static_cast<size_t>(d.order[i]), d.objs.size());
        if (i > 0) {
            EXPECT_LT(d.objs[d.order[i - 1]].num, d.objs[d.order[i]].num);
        }
    }
    // Compares addresses, not contents: the lookup must return the record inside this table, so an
    // index left over from before the records moved would show here.
    for (const obj& o : d.objs) EXPECT_EQ(find_obj(d, o.num), &o);
}

TEST(SelectEffective, OneDefinitionPerNumber) {
    // Each row gives the records in file order and the num:offset pairs that must survive, also in
    // order. In the first row 5:10 is superseded by 5:30, and the survivor stays at the later
    // position, after 3:20. The limit is inclusive: 0x7FFFFF is 8388607 and stays, 0x800000 is one
    // more and goes, and max_num does not count what was dropped.
    struct {
        const char* name;
        std::vector<obj> records;
        std::vector<std::string> kept;
        int64_t max_num;
    } cases[] = {
        {"later plain wins", {plain(5, 10), plain(3, 20), plain(5, 30)}, {"3:20", "5:30"}, 5},
        {"plain beats a later objstm one",
         {plain(7, 10), from_objstm(7, 20), plain(2, 30)},
         {"7:10", "2:30"},
         7},
        {"plain beats an earlier objstm one",
         {from_objstm(7, 10), plain(2, 20), plain(7, 30)},
         {"2:20", "7:30"},
         7},
        {"last objstm one wins",
         {from_objstm(7, 10), plain(1, 20), from_objstm(7, 30)},
         {"1:20", "7:30"},
         7},
        {"numbers above 0x7FFFFF dropped",
         {plain(0x800000, 10), plain(0x7FFFFF, 20), plain(1, 30), from_objstm(0x7FFFFFFF, 40)},
         {"8388607:20", "1:30"},
         0x7FFFFF},
        {"negative numbers dropped", {plain(-1, 10), plain(2, 20)}, {"2:20"}, 2},
        {"number 0 kept", {plain(0, 10)}, {"0:10"}, 0},
        {"kept records keep their order",
         {plain(9, 1), plain(2, 2), plain(40000, 3), plain(2, 4), plain(1, 5)},
         {"9:1", "40000:3", "2:4", "1:5"},
         40000},
        {"empty table", {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc d;
        settle(d, c.records);
        EXPECT_EQ(table_of(d), c.kept);
        EXPECT_EQ(d.max_obj_num, c.max_num);
        expect_index(d);
    }
}

TEST(SelectEffective, ContainersDropped) {
    // Object 3 is an object stream; object 4 is a stream of another kind.
    doc d;
    hand::scan(d, "3 0 obj\n<< /Type /ObjStm /N 1 /First 4 >>\nstream\n9 0 1\nendstream\nendobj\n"
                  "4 0 obj\n<< /Length 1 >>\nstream\nx\nendstream\nendobj\n");
    ASSERT_EQ(d.objs.size(), 2u);
    // The stream fields are filled in by hand here. The search starts at each record's own
    // dictionary, so the second record finds its own keyword and not the one of object 3 before
    // it.
    for (obj& o : d.objs) {
        o.has_stream = true;
        o.stream_kw = static_cast<int64_t>(std::string(reinterpret_cast<const char*>(d.data), d.len)
                                               .find("stream", static_cast<size_t>(o.dict_start)));
    }
    // Built before the selection, because afterwards objs[1] is a different record: the container
    // in front of it is gone and the others have moved up.
    const std::string stream4 = "4:" + std::to_string(d.objs[1].offset);
    // Number 9 is the object the container lists; number 3 collides with the container itself. A
    // plain record would normally beat it, so 3:200 survives only if the container is removed from
    // the contest as well as from the table.
    d.objs.push_back(from_objstm(9, 100));
    d.objs.push_back(from_objstm(3, 200));
    select_effective_objs(d);
    // The container's number is left to the object-stream record that
    // shares it, and max_obj_num follows the kept records only.
    EXPECT_EQ(table_of(d), (std::vector<std::string>{stream4, "9:100", "3:200"}));
    EXPECT_EQ(d.max_obj_num, 9);
    expect_index(d);
}

TEST(SelectEffective, SparseAndDenseNumbersIndexAlike) {
    // Few records with large numbers take the sorting path, many small ones
    // the counting path; both must settle identically.
    std::vector<obj> sparse, dense;
    // Every number comes twice, first with offset i and then with 100 + i, so the second of each
    // pair must win. The multiplication scatters 50 numbers over the whole permitted range.
    for (int64_t i = 0; i < 50; i++) {
        sparse.push_back(plain((i * 7919 * 131) % 0x7FFFFF, i));
        sparse.push_back(plain((i * 7919 * 131) % 0x7FFFFF, 100 + i));
    }
    // Plain numbers stay below 5003 and come round again after 5003 steps, so many have two
    // definitions. Object-stream numbers reach up to 6006, so those from 5003 on have no plain
    // rival: i = 456 gives 5016, which only an object-stream record can define.
    for (int64_t i = 0; i < 10000; i++) {
        dense.push_back(plain((i * 7) % 5003, i));
        if (i % 3 == 0) dense.push_back(from_objstm((i * 11) % 6007, 20000 + i));
    }
    for (const auto* records : {&sparse, &dense}) {
        doc d;
        settle(d, *records);
        expect_index(d);
        // Reference answer: the last plain definition, else the last objstm one.
        for (const obj& o : *records) {
            const obj* want = nullptr;
            for (const obj& p : *records)
                if (p.num == o.num && !p.in_objstm) want = &p;
            if (!want)
                for (const obj& p : *records)
                    if (p.num == o.num) want = &p;
            const obj* got = find_obj(d, o.num);
            ASSERT_NE(got, nullptr);
            // The table holds copies of the input records, so the offset, not the address, tells
            // which definition was kept.
            EXPECT_EQ(got->offset, want->offset);
        }
    }
}

// What a test needs to know after locate() returns, copied out because the document itself is
// local to that call.
struct outcome {
    bool ok;
    std::string error;
    int64_t catalog;
    int64_t info;
    std::vector<int64_t> pages;
};

outcome locate(const std::string& bytes, int64_t root, int64_t info = -1, bool encrypted = false) {
    doc d;
    hand::scan(d, bytes);
    // The bytes used with this helper carry no trailer, so the root, info and encryption values
    // are supplied directly. They are in place before the selection and the page-tree walk, in the
    // order a caller has to run those two.
    d.root_num = root;
    d.info_num = info;
    d.encrypted = encrypted;
    select_effective_objs(d);
    outcome o;
    o.ok = locate_page_tree(d, "in.pdf");
    // Read only after a failure, so a message left behind by an earlier row cannot appear in one
    // that succeeds.
    o.error = o.ok ? "" : folvane_last_error();
    o.catalog = d.catalog_num;
    o.info = d.info_ref;
    for (const page_entry& p : d.pages) o.pages.push_back(p.num);
    return o;
}

const std::string no_objects = "no PDF objects found \xE2\x80\x94 not a PDF: in.pdf";

// Writes the objects in list order, whatever their numbers, so a test decides the table order by
// the order of its list. No header or cross-reference table is added.
std::string objects(const std::vector<std::pair<int, std::string>>& list) {
    std::string out;
    for (const auto& [num, text] : list)
        out += std::to_string(num) + " 0 obj\n" + text + "\nendobj\n";
    return out;
}

TEST(LocatePageTree, MessagesAndChoices) {
    const std::string node = "<< /Type /Pages /Kids [3 0 R] >>";
    const std::string page = "<< /Type /Page >>";
    const std::string good =
        objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, node}, {3, page}});
    struct {
        const char* name;
        std::string bytes;
        int64_t root, info;
        bool encrypted;
        std::string error;
        int64_t catalog;
        int64_t info_ref;
    } cases[] = {
        {"empty table", "%PDF-1.4\nnothing here\n", 1, -1, 0, no_objects, -1, 0},
        {"only numbers above 0x7FFFFF", objects({{8388608, page}}), 1, -1, 0, no_objects, -1, 0},
        {"encrypted without objects", "%PDF-1.4\n", 1, -1, 1, no_objects, -1, 0},
        // The handler was opened before (or the chain named none): the tree is read.
        {"encrypted with objects", good, 1, -1, 1, "", 1, -1},
        {"valid", good, 1, 3, 0, "", 1, 3},
        {"info missing", good, 1, 9, 0, "", 1, -1},
        {"catalog without /Pages", objects({{1, "<< /Type /Catalog >>"}, {2, node}, {3, page}}), 1,
         -1, 0, "catalog (obj 1) has no /Pages reference", 1, -1},
        {"catalog without a dictionary", objects({{1, "[/Pages 2 0 R]"}, {2, node}, {3, page}}), 1,
         -1, 0, "catalog (obj 1) has no /Pages reference", 1, -1},
        {"/Pages 0 then a valid one",
         objects(
             {{1, "<< /Type /Catalog /Pages 0 /Pages -2 /Pages 2 0 R >>"}, {2, node}, {3, page}}),
         1, -1, 0, "", 1, -1},
        {"/Pages after the dictionary close is not the catalog's",
         objects({{1, "<< /Type /Catalog >> /Pages 2 0 R"}, {2, node}, {3, page}}), 1, -1, 0,
         "catalog (obj 1) has no /Pages reference", 1, -1},
        {"nested /Pages is not the catalog's",
         objects({{1, "<< /Type /Catalog /A << /Pages 2 0 R >> >>"}, {2, node}, {3, page}}), 1, -1,
         0, "catalog (obj 1) has no /Pages reference", 1, -1},
        {"/Pages as a bare number",
         objects({{1, "<< /Type /Catalog /Pages 2 >>"}, {2, node}, {3, page}}), 1, -1, 0, "", 1,
         -1},
        {"/Pages as a name",
         objects({{1, "<< /Type /Catalog /Pages /Two >>"}, {2, node}, {3, page}}), 1, -1, 0,
         "catalog (obj 1) has no /Pages reference", 1, -1},
        {"the last /Pages wins",
         objects({{1, "<< /Type /Catalog /Pages 2 0 R /Pages 0 0 R >>"}, {2, node}, {3, page}}), 1,
         -1, 0, "catalog (obj 1) has no /Pages reference", 1, -1},
        {"root node without /Type",
         objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Kids [3 0 R] >>"}, {3, page}}),
         1, -1, 0, "", 1, -1},
        {"/Root missing: first /Catalog in table order",
         objects({{5, "<< /Pages 2 0 R >>"},
                  {2, node},
                  {3, page},
                  {4, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {1, "<< /Type /Catalog >>"}}),
         9, -1, 0, "", 4, -1},
        {"/Root absent: /Catalog in a string counts",
         objects({{4, "<< /S (/Catalog) /Pages 2 0 R >>"}, {2, node}, {3, page}}), -1, -1, 0, "", 4,
         -1},
        {"/CatalogX does not count",
         objects({{4, "<< /Type /CatalogX /Pages 2 0 R >>"}, {2, node}, {3, page}}), 9, -1, 0,
         "catalog (obj 1) has no /Pages reference", 1, -1},
        {"no /Catalog: object 1 is tried",
         objects({{2, node}, {3, page}, {1, "<< /Pages 2 0 R >>"}}), 9, -1, 0, "", 1, -1},
        {"catalog is a Pages node", objects({{2, node}, {3, page}}), 2, -1, 0, "", 2, -1},
        {"catalog is a single page", objects({{7, page}}), 7, -1, 0, "", 7, -1},
        {"/Pages names a non-node",
         objects({{1, "<< /Type /Catalog /Pages 3 0 R >>"}, {3, "<< /A 1 >>"}}), 1, -1, 0,
         "could not resolve the page tree (obj 3 is not a /Pages or /Page object, or tree is "
         "broken)",
         1, -1},
        {"inline kids",
         objects(
             {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [<< >>] >>"}}),
         1, -1, 0,
         "page tree uses inline page dictionaries in /Kids \xE2\x80\x94 pages must be indirect "
         "objects",
         1, -1},
        {"no pages",
         objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] >>"}}), 1,
         -1, 0, "document has no pages", 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome o = locate(c.bytes, c.root, c.info, c.encrypted);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.ok, c.error.empty());
        if (c.error != no_objects) {
            EXPECT_EQ(o.catalog, c.catalog);
            EXPECT_EQ(o.info, c.info_ref);
        }
    }
}

TEST(LocatePageTree, CatalogNameCutByTheRange) {
    // The end of the range is a name boundary, so a "/CatalogX" whose range
    // ends after "/Catalog" holds the name.
    const std::string text = "<< /CatalogX /Pages 2 0 R >>";
    doc d;
    fixture::set_bytes(d, text);
    obj o;
    o.num = 4;
    o.offset = 0;
    o.dict_start = 0;
    // The range stops just before the X, leaving "<< /Catalog" as the record's text. The record is
    // built by hand because a scan would set the end at a real endobj or at one further on.
    o.endobj_pos = static_cast<int64_t>(text.find('X'));
    d.objs.push_back(o);
    // Without a root number the catalog has to be found by its name, which is the path under test.
    d.root_num = -1;
    select_effective_objs(d);
    // The cut leaves /Pages outside the range too, so loading fails even though the search
    // succeeded; catalog_num is what shows that object 4 was picked.
    EXPECT_FALSE(locate_page_tree(d, "in.pdf"));
    EXPECT_EQ(d.catalog_num, 4);
}

TEST(LocatePageTree, CatalogSearchOverOverlappingRanges) {
    // 200,000 objects without their own endobj share the last one, so every
    // record's text runs to the end of the file; no /Catalog anywhere.
    std::string bytes;
    // Each object takes about 24 bytes, so the file is near 4.7 MB and an average range covers
    // half of it. Reading every range separately would mean going over some 470 billion bytes,
    // which the time limit below rules out.
    for (int i = 2; i < 200002; i++) bytes += std::to_string(i) + " 0 obj\n<< /A 1 >>\n";
    // The near miss lies inside every record's range, so finding the letters /Catalog is not
    // enough to end the search: the name must be rejected for all of them.
    bytes += "/CatalogX\nendobj\n";
    doc d;
    hand::scan(d, bytes);
    ASSERT_EQ(d.objs.size(), 200000u);
    d.root_num = -1;
    // The clock starts after the scan, so the limit covers only the selection and the catalog
    // search.
    auto t0 = std::chrono::steady_clock::now();
    select_effective_objs(d);
    EXPECT_FALSE(locate_page_tree(d, "in.pdf"));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(std::string(folvane_last_error()), "catalog (obj 1) has no /Pages reference");
    // The time limit applies only where hand::sanitized is false; the message is checked in either
    // case.
    if (!hand::sanitized) {
        EXPECT_LT(took, 1.0);
    }
}

// bytes with an incremental update appended: object num redefined as body, and a
// cross-reference section for it whose /Prev is the last startxref of bytes.
std::string with_update(const std::string& bytes, int num, const std::string& body) {
    const size_t sx = bytes.rfind("startxref");
    // Nine is the length of "startxref". stoll skips the line break after it and stops at the next
    // one, which leaves just the offset.
    const std::string prev = std::to_string(std::stoll(bytes.substr(sx + 9)));
    std::string out = bytes + std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    // The new object is appended directly to bytes, so the old length is the offset of its header.
    const size_t at = bytes.size();
    const size_t xref = out.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    // Two sections, one for entry 0 and one for num alone; other numbers are found through /Prev.
    // The /Size is fixed, so num has to stay below 9.
    out += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(num) + " 1\n" + entry +
           "trailer\n<< /Size 9 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

TEST(LocatePageTree, AppendedUpdateWinsWhateverStreamsHold) {
    // Page 3 redefined by an appended update, while an unrelated content stream holds
    // text shaped like an object header. The header inside the stream is removed from
    // the table without moving any record, so the update stays the later definition.
    const std::string text = "BT (7 0 obj << /X 1 >> endobj) Tj ET";
    // Object 3 is the stream and object 4 the page, so the text inside the stream comes before
    // both definitions of the page. The header it imitates uses number 7, which no real object
    // has.
    std::string bytes = fixture::make_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
         "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>",
         "<< /Producer (x) >>", "<< /Title (y) >>"});
    bytes = with_update(bytes, 4,
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 3 0 R "
                        "/Rotate 90 >>");
    const std::string in = fixture::write_temp("update.pdf", bytes);
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), 90) << folvane_last_error();
    const std::string out = fixture::temp_dir() + "/update-out.pdf";
    // Turns the updated page by 90, from 90 to 180. Had the first definition been used, which has
    // no /Rotate, the result would be 90.
    ASSERT_EQ(folvane_all(in.c_str(), out.c_str(), 90), 1) << folvane_last_error();
    const std::string written = fixture::read_file(out);
    // The double space is expected: the old /Rotate entry is taken out from between its two
    // spaces, and the new one is put in just before the closing brackets.
    EXPECT_NE(written.find("/MediaBox [0 0 300 400] /Contents 3 0 R  /Rotate 180 >>"),
              std::string::npos);
    // The first page definition must be gone from the output, while the stream text has to come
    // through byte for byte, its false header included.
    EXPECT_EQ(written.find("612 792"), std::string::npos);
    EXPECT_NE(written.find(text), std::string::npos);
}

TEST(LocatePageTree, SoundCrossReferenceDataNamesTheDefinition) {
    const std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                           "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"};
    const std::string base = fixture::make_pdf(objs);
    const std::string decoy = "3 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 270 >>\nendobj\n";
    struct row {
        const char* name;
        std::string bytes;
        int want;
    };
    std::string broken_chain = base + decoy;
    // Ten is the length of "startxref\n", so this overwrites the first digit of the offset: 173
    // becomes 973, which lies past the end of the file. The length stays the same, so nothing else
    // moves.
    broken_chain.replace(broken_chain.rfind("startxref\n") + 10, 1, "9");
    const std::vector<row> rows = {
        // A later definition the sound chain does not name is a decoy.
        {"decoy after the file", base + decoy, 90},
        // The chain names the update: it wins.
        {"update", with_update(base, 3, "<< /Type /Page /Parent 2 0 R /Rotate 180 >>"), 180},
        // Without a sound chain the latest definition in the file wins.
        {"chain not sound", broken_chain, 270},
    };
    for (const row& r : rows) {
        // Every row reuses the name, and write_temp truncates, so no bytes of a longer earlier row
        // remain.
        const std::string in = fixture::write_temp("decoy.pdf", r.bytes);
        EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), r.want) << r.name << folvane_last_error();
    }
}

// Objects 1..n, then a cross-reference stream (object n + 1) whose rows are
// written in hex under the given /Filter, then extra bytes the stream does not list.
std::string with_hex_xref_stream(const std::vector<std::string>& bodies, const std::string& filter,
                                 const std::string& after) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> at;
    for (size_t i = 0; i < bodies.size(); i++) {
        at.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    at.push_back(out.size());
    const size_t n = bodies.size() + 2;
    std::string rows = "00"
                       "00000000"
                       "FFFF"; // object 0, free
    char row[16];
    for (size_t off : at) {
        std::snprintf(row, sizeof row, "01%08zX0000", off);
        rows += row;
    }
    rows += ">";
    out += std::to_string(n - 1) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(n) +
           " /W [1 4 2] /Root 1 0 R " + filter + " /Length " + std::to_string(rows.size()) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    return out + "startxref\n" + std::to_string(at.back()) + "\n%%EOF\n" + after;
}

TEST(LocatePageTree, HexEncodedCrossReferenceStreamNamesTheDefinition) {
    // Cross-reference data in hex is as sound as deflated data: the definitions it
    // names win over decoys appended after it (a blank content stream, a page turned).
    const std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 4 0 R >>",
        "<< /Length 12 >>\nstream\nBT (x) Tj ET\nendstream"};
    const std::string decoys = "3 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 270 >>\nendobj\n"
                               "4 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n";
    for (const char* filter : {"/Filter /ASCIIHexDecode", "/Filter [/AHx]"}) {
        const std::string in =
            fixture::write_temp("hexxref.pdf", with_hex_xref_stream(bodies, filter, decoys));
        EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), 90) << filter << folvane_last_error();
        doc d;
        ASSERT_TRUE(doc_load(in.c_str(), d)) << filter;
        const obj* content = find_obj(d, 4);
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->stream_end - content->stream_start, 12) << filter;
    }
}

TEST(SelectEffective, CrossReferenceStreamsAreNotObjectsOfTheOutput) {
    // The input's cross-reference stream describes its own structure: the table
    // keeps no record of it (nor an older definition of its number), and a rewrite
    // reads back without it.
    const std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"};
    const std::string older = "4 0 obj\n(an older definition of the number)\nendobj\n";
    const std::string base = with_hex_xref_stream(bodies, "/Filter /AHx", "");
    for (const std::string& bytes : {base, "%PDF-1.7\n" + older + base.substr(9)}) {
        const std::string in = fixture::write_temp("xrefstm.pdf", bytes);
        doc d;
        ASSERT_TRUE(doc_load(in.c_str(), d));
        EXPECT_EQ(find_obj(d, 4), nullptr);
        EXPECT_EQ(d.objs.size(), 3u);
        const std::string out = fixture::temp_dir() + "/xrefstm.out.pdf";
        ASSERT_TRUE(folvane_all(in.c_str(), out.c_str(), 90)) << folvane_last_error();
        const std::string written = fixture::read_file(out);
        EXPECT_EQ(written.find("/XRef"), std::string::npos);
        EXPECT_EQ(written.find("older definition"), std::string::npos);
        EXPECT_EQ(folvane_get_rotation(out.c_str(), 1), 180) << folvane_last_error();
    }
}

// A file whose objects stand in the given order of numbers 1..n, with a table that
// locates each, and a decoy definition of object 3 appended after the table.
std::string in_order(const std::vector<std::string>& bodies, const std::vector<int>& order) {
    std::string out = "%PDF-1.7\n";
    // One slot more than there are bodies, so that an object number is its own subscript; slot 0
    // is not used. The order must name each number once, since a number left out would keep offset
    // 0 in the table.
    std::vector<size_t> at(bodies.size() + 1);
    for (const int num : order) {
        at[static_cast<size_t>(num)] = out.size();
        out +=
            std::to_string(num) + " 0 obj\n" + bodies[static_cast<size_t>(num - 1)] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    // The table goes by number and the file by order, so the offsets read from top to bottom
    // follow the chosen order: descending objects give falling offsets.
    for (size_t num = 1; num <= bodies.size(); num++) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at[num]);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    // Standing after the end marker, the decoy is the last definition of object 3 in the file. If
    // the latest definition were taken, the answer would be 270 and not 90.
    return out + "3 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 270 >>\nendobj\n";
}

TEST(LocatePageTree, SoundChainDecidesWhateverOrderItsOffsetsTake) {
    // Offsets that fall as the numbers rise, or rise in a few runs, are still matched
    // with the headers the scan found; then the chain's definition wins over the decoy.
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"};
    // With the three real objects this makes 63, enough for the orders below to form many runs and
    // not just one or two.
    for (int i = 0; i < 60; i++) bodies.push_back("<< /Filler " + std::to_string(i) + " >>");
    const int n = static_cast<int>(bodies.size());
    std::vector<int> up, down, runs;
    for (int num = 1; num <= n; num++) up.push_back(num);
    for (int num = n; num >= 1; num--) down.push_back(num);
    // Objects 30 to 63 come first and 1 to 29 after them, so the offsets rise within each part and
    // drop once, between entries 29 and 30.
    for (int num = 30; num <= n; num++) runs.push_back(num);
    for (int num = 1; num < 30; num++) runs.push_back(num);
    std::vector<int> zigzag; // a new run every two objects
    for (int num = 1; num + 1 <= n; num += 2) {
        zigzag.push_back(num + 1);
        zigzag.push_back(num);
    }
    // With 63 objects the pairs end at 62, 61, and the odd one out is added here; without it
    // object 63 would have no place in the file and no offset.
    if (n % 2) zigzag.push_back(n);
    const std::vector<std::pair<const char*, std::vector<int>>> rows = {
        {"ascending", up}, {"descending", down}, {"two runs", runs}, {"pairs swapped", zigzag}};
    for (const auto& [name, order] : rows) {
        const std::string in = fixture::write_temp("order.pdf", in_order(bodies, order));
        EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), 90) << name << folvane_last_error();
    }
}

TEST(LocatePageTree, SoundChainDropsTheNumberItFrees) {
    // An update that marks the only page free: its single definition is dropped, and
    // the tree has nothing left to walk.
    const std::string base = fixture::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"});
    // The update is put together here and not by with_update, because it must define no object: it
    // is a table alone, and so its own offset is simply the length of base.
    const size_t sx = base.rfind("startxref");
    const std::string prev = std::to_string(std::stoll(base.substr(sx + 9)));
    const std::string freed = base + "xref\n0 1\n0000000000 65535 f \n3 1\n0000000000 00001 f \n" +
                              "trailer\n<< /Size 4 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
                              std::to_string(base.size()) + "\n%%EOF\n";
    const std::string in = fixture::write_temp("freed.pdf", freed);
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), -1);
    // The message names node 2, where the walk began, and not the freed page 3: the node is still
    // there but leads to nothing.
    EXPECT_EQ(std::string(folvane_last_error()),
              "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree "
              "is broken)");
    // The same bytes without the update load normally, which shows that the free entry alone
    // causes the failure above.
    const std::string kept = fixture::write_temp("kept.pdf", base);
    EXPECT_EQ(folvane_get_rotation(kept.c_str(), 1), 90) << folvane_last_error();
}

TEST(LocatePageTree, SoundChainKeepsHeadersInsideItsObjectsAsTheirText) {
    // "N G obj" in a string or a comment of an object the sound chain names is that
    // object's text: the object stays whole (its /Rotate after the text counts) and
    // no object takes the number. A header between the objects it names stays one.
    struct row {
        const char* name;
        std::string page_extra;
        std::string after; // bytes after the objects, which the table does not list
        int64_t num;       // the number the text names
        bool is_object;
    };
    const std::vector<row> rows = {
        {"in a string", "/T (x 8388000 0 obj) /Rotate 90", "", 8388000, false},
        {"in a comment", "% 9 0 obj\n/Rotate 90", "", 9, false},
        {"a number in use", "/T (2 0 obj) /Rotate 90", "", 2, true},
        {"between the objects", "/Rotate 90", "9 0 obj\n(loose)\nendobj\n", 9, true},
    };
    for (const row& r : rows) {
        const std::string in = fixture::write_temp(
            "inside.pdf",
            fixture::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R " + r.page_extra + " >>"},
                              "", r.after));
        EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), 90) << r.name << folvane_last_error();
        doc d;
        ASSERT_TRUE(doc_load(in.c_str(), d)) << r.name;
        EXPECT_EQ(find_obj(d, r.num) != nullptr, r.is_object) << r.name;
        EXPECT_EQ(d.objs.size(), r.is_object && r.num > 3 ? 4u : 3u) << r.name;
        const obj* page = find_obj(d, 3);
        ASSERT_NE(page, nullptr) << r.name;
        const std::string text(reinterpret_cast<const char*>(d.data) + page->offset,
                               static_cast<size_t>(page->endobj_pos - page->offset));
        EXPECT_NE(text.find(r.page_extra + " >>"), std::string::npos) << r.name << text;
    }
}

TEST(LocatePageTree, ThroughTheCInterface) {
    const std::string node = "<< /Type /Pages /Kids [3 0 R] >>";
    auto path = [](const char* name, const std::string& bytes) {
        return fixture::write_temp(name, bytes);
    };
    std::string enc =
        path("enc.pdf",
             fixture::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", node, "<< /Type /Page >>"},
                               "/Encrypt 4 0 R"));
    EXPECT_EQ(folvane_get_rotation(enc.c_str(), 1), -1);
    EXPECT_EQ(std::string(folvane_last_error()),
              "encrypted PDF: its /Encrypt dictionary cannot be read");

    std::string none = path("none.pdf", "%PDF-1.4\nno objects\n");
    EXPECT_EQ(folvane_get_rotation(none.c_str(), 1), -1);
    EXPECT_EQ(std::string(folvane_last_error()),
              "no PDF objects found \xE2\x80\x94 not a PDF: " + none);

    std::string two = path("two.pdf", fixture::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                         "<< /Type /Pages /Kids [3 0 R 3 0 R] >>",
                                                         "<< /Type /Page /Rotate 90 >>"}));
    EXPECT_EQ(folvane_get_rotation(two.c_str(), 2), 90) << folvane_last_error();
    EXPECT_EQ(folvane_get_rotation(two.c_str(), 3), -1);
    EXPECT_EQ(std::string(folvane_last_error()), "page 3 out of range (document has 2 pages)");
}

// Every position a record or a page entry keeps holds the whole range of the
// largest input (and -1 for none), so a narrower field shows here first.
TEST(Records, PositionsHoldTheWholeInputRange) {
    // Access goes through functions because this also works for bit-fields, to which no pointer to
    // member can be formed.
    struct field {
        const char* name;
        std::function<void(obj&, int64_t)> set;
        std::function<int64_t(const obj&)> get;
    };
// Makes one row from a member name: the name as text for failure messages, then a setter and a
// getter for that member.
#define FIELD(f)                                                                                   \
    field {                                                                                        \
#f, [](obj & o, int64_t v) { o.f = v; }, [](const obj& o) { return o.f; }                  \
    }
    const field fields[] = {FIELD(offset),       FIELD(dict_start), FIELD(stream_kw),
                            FIELD(stream_start), FIELD(stream_end), FIELD(endobj_pos),
                            FIELD(obj_kw),       FIELD(body_len),   FIELD(objstm_num)};
#undef FIELD
    for (const field& f : fields) {
        // Both ends of the range and their neighbours: -1 needs a sign, and max_input_len is one
        // more than the last position in the largest file, as an end position may be.
        for (int64_t v : {int64_t{-1}, int64_t{0}, max_input_len - 1, max_input_len}) {
            obj o;
            // The flags are set before the field is written, so a write that reached beyond its
            // field with zero bits would clear one of them.
            o.has_stream = true;
            o.in_objstm = true;
            f.set(o, v);
            EXPECT_EQ(f.get(o), v) << f.name;
            EXPECT_TRUE(o.has_stream && o.in_objstm) << f.name << " spills into the flags";
        }
    }
    obj o;
    // Too large for 16 bits, so a field cut down to that width would read back a different number.
    // The default must stay -1, which cannot be confused with the valid first index 0.
    o.objstm_index = 100000; // the most entries an object stream is read for
    EXPECT_EQ(o.objstm_index, 100000);
    EXPECT_EQ(obj{}.objstm_index, -1);

    // 359 does not fit in eight bits and 2 to the power of 40 does not fit in 32, so each of these
    // fields is given a value that shows if it is too narrow.
    page_entry p{7, 359, max_input_len, int64_t{1} << 40, 3};
    EXPECT_EQ(p.inherited_rotate, 359);
    EXPECT_EQ(p.rotate_at, max_input_len);
    EXPECT_EQ(p.media_from, int64_t{1} << 40);
    // Changing one field afterwards must leave its neighbour alone, so the rotation is read again
    // once the marker has been stored.
    p.rotate_at = rotation_unread;
    EXPECT_EQ(p.rotate_at, rotation_unread);
    EXPECT_EQ(p.inherited_rotate, 359);
}

// A file longer than the records can address is refused before it is read.
TEST(Records, InputAboveTheLargestIsOutOfMemory) {
    const std::string path = fixture::temp_dir() + "/huge.pdf";
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extending an empty file by ftruncate normally allocates no blocks, so the test needs
        // hardly any disk space. The size is one byte above the limit, the smallest that must be
        // refused.
        const bool sparse = ::ftruncate(fd, max_input_len + 1) == 0;
        ::close(fd);
        // A file system that cannot hold such a file says nothing about the loader, so the test is
        // skipped and the empty file is removed first.
        if (!sparse) {
            ::unlink(path.c_str());
            GTEST_SKIP() << "no sparse file of that size here";
        }
    }
    EXPECT_EQ(folvane_get_rotation(path.c_str(), 1), -1);
    EXPECT_EQ(std::string(folvane_last_error()), "out of memory");
    ::unlink(path.c_str());
}

} // namespace
