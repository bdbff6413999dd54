// Tests of the document writer: the output bytes (header, objects, cross-reference
// table, trailer), the chosen pages, and the replacement of the output file.
#include "folvane.h"

#include "error.hpp"
#include "support/fixture.hpp"
#include "util/parallel.hpp"
#include "write/write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace folvane;

namespace {

// Sets d.order to the positions of d.objs sorted by number, stable.
void sort_order(doc& d) {
    // Positions are rebuilt from scratch, so this can run again after every object added to
    // d.objs.
    d.order.resize(d.objs.size());
    for (size_t i = 0; i < d.objs.size(); i++) d.order[i] = static_cast<int32_t>(i);
    // Objects sharing a number keep their file order here.
    // RepeatedNumberWrittenEachTimeTheLastHoldsItsSlot depends on that: an unstable sort could put
    // "2 1 obj" before "2 0 obj" and change which one the table names.
    std::stable_sort(d.order.begin(), d.order.end(),
                     [&](int32_t a, int32_t b) { return d.objs[a].num < d.objs[b].num; });
}

// The explicit length must match the bytes: 9 for the version line, then a percent sign, four high
// bytes and a newline, 15 in all. The first object of each output therefore starts at offset 15,
// the number seen in the expected tables.
const std::string k_header = std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15);

// Indexes every "N G obj" header of bytes the way the loader would for these
// simple files, settles the order and sets the catalog (1), no /Info and the pages.
void make_doc(doc& d, const std::string& bytes, const std::vector<int64_t>& page_nums = {}) {
    // The code below appends to d.objs and only raises d.max_obj_num, so filling one doc a second
    // time, as the sparse test does, relies on set_bytes to start it afresh.
    fixture::set_bytes(d, bytes);
    // The search also stops at the tail of each "endobj", where the byte before "obj" is a "d" and
    // not a separator, so the first check in the loop skips it.
    for (size_t kw = bytes.find("obj"); kw != std::string::npos; kw = bytes.find("obj", kw + 1)) {
        // Back from "obj": a separator, the generation, a separator, the number.
        auto sep = [&](size_t at) { return bytes[at] == ' ' || bytes[at] == '\x0b'; };
        // Worked example for "4 0 obj": kw is 4, the separator at 3 makes g_end 3, the digits take
        // g back to 2, the separator at 1 makes n_end 1, and n ends at 0. The number is then bytes
        // [0, 1) and the generation bytes [2, 3).
        size_t g = kw;
        if (g < 2 || !sep(g - 1)) continue;
        size_t g_end = --g;
        while (g > 0 && std::isdigit(static_cast<unsigned char>(bytes[g - 1]))) g--;
        // No digits were found for the generation, or fewer than two bytes are left in front of it
        // for a separator and a number. The second test also keeps g - 1 from wrapping below zero.
        if (g == g_end || g < 2 || !sep(g - 1)) continue;
        size_t n = g - 1, n_end = n;
        while (n > 0 && std::isdigit(static_cast<unsigned char>(bytes[n - 1]))) n--;
        if (n == n_end) continue;
        obj o;
        o.num = std::stoll(bytes.substr(n, n_end - n));
        o.gen = std::stoll(bytes.substr(g, g_end - g));
        // The offset is that of the number's first digit, whatever stands before it on the line.
        o.offset = static_cast<int64_t>(n);
        o.obj_kw = static_cast<int64_t>(kw);
        // Moves past "obj" and the white space after it. strchr matches the terminator of its
        // string as well, so a zero byte counts as white space here.
        size_t p = static_cast<size_t>(o.obj_kw + 3);
        while (p < bytes.size() && std::strchr(" \r\n\t", bytes[p])) p++;
        // Stays at its default for a body that is no dictionary, such as 42 or (hello); the stream
        // check below reads a negative value as "no dictionary".
        if (bytes.compare(p, 2, "<<") == 0) o.dict_start = static_cast<int64_t>(p);
        size_t end = bytes.find("endobj", p);
        // This may find the keyword of a later object, so it counts only when it comes before this
        // object's endobj. With no stream ahead, find gives npos, which is never less than end.
        size_t skw = bytes.find("stream\n", p);
        if (o.dict_start >= 0 && skw < end) {
            o.has_stream = true;
            o.stream_kw = static_cast<int64_t>(skw);
            // "stream\n" is 7 bytes, so the data begins right after its newline. The end is found
            // by searching for "\nendstream", not by reading /Length, which lets a test give a
            // wrong length.
            o.stream_start = o.stream_kw + 7;
            o.stream_end = static_cast<int64_t>(bytes.find("\nendstream", skw));
            // The first endobj found may lie inside the stream data, as in
            // StreamsCopiedRawWithTheirLength, so the search is made again from the end of the
            // data.
            end = bytes.find("endobj", static_cast<size_t>(o.stream_end));
        }
        o.endobj_pos = static_cast<int64_t>(end);
        d.objs.push_back(o);
    }
    sort_order(d);
    for (const obj& o : d.objs) d.max_obj_num = std::max(d.max_obj_num, o.num);
    d.catalog_num = 1;
    // A negative number means no /Info. Tests that want one set info_ref after this call, which
    // would otherwise overwrite it.
    d.info_ref = -1;
    for (int64_t n : page_nums) d.pages.push_back(page_entry{n, 0});
}

// Adds object num from an object stream with the given text.
void add_objstm_obj(doc& d, int64_t num, const std::string& text) {
    // The text is copied to a block obtained from d because callers pass temporaries, which are
    // gone when the document is written.
    uint8_t* body = d.new_block(text.size());
    std::memcpy(body, text.data(), text.size());
    obj o;
    o.num = num;
    // Such an object has no place in the file bytes: its text is found through body and body_len,
    // and the file positions keep their defaults.
    o.in_objstm = true;
    o.body = body;
    o.body_len = static_cast<int64_t>(text.size());
    d.objs.push_back(o);
    // The new object went to the end of d.objs, so the order must be settled again. Call this
    // after make_doc, which provides the catalog and the objects already in place.
    sort_order(d);
    d.max_obj_num = std::max(d.max_obj_num, num);
}

std::string out_path(const std::string& name) {
    return fixture::temp_dir() + "/" + name;
}

// Writes d with the entries and returns the output ("<failed: message>" on failure).
std::string write(const doc& d, const std::vector<out_entry>& entries,
                  const std::string& name = "out.pdf") {
    // Calls that give no name write to the same out.pdf, so a second call in one test replaces the
    // first output. The bytes are returned, so earlier results stay usable.
    std::string path = out_path(name);
    // The failure text holds none of the expected output, so a search in it fails and, where the
    // test prints the output, shows the message.
    if (!write_doc(d, path.c_str(), entries.data(), static_cast<int64_t>(entries.size())))
        return std::string("<failed: ") + last_error() + ">";
    return fixture::read_file(path);
}

const std::string k_example =
    "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n"
    "2 0 obj\n<</Type/Pages/Kids[4 0 R]/Count 1>>\nendobj\n"
    "4 0 obj\n<</Type/Page/Parent 2 0 R/Rotate 90/MediaBox[0 0 612 792]>>\n"
    "endobj\n";

// Checks what a reader needs of the output's tail: startxref names the
// "xref" keyword, and every in-use entry of every subsection the head
// "N G obj" of its number. The numbers listed, in order, go to *listed.
void expect_offsets_hold(const std::string& out, std::vector<int64_t>* listed = nullptr) {
    // Searching from the end keeps stream data that happens to hold the same word from being taken
    // for the tail. The ASSERT macros return from this function alone, and they need it to be
    // void, which is why the numbers go out through a pointer.
    const size_t sx = out.rfind("startxref ");
    ASSERT_NE(sx, std::string::npos);
    const size_t xref = std::stoull(out.substr(sx + 10));
    ASSERT_EQ(out.compare(xref, 7, "xref\n0 "), 0) << out;
    // Skips "xref\n" to the first digit of the first subsection head. The loop then reads one
    // subsection a turn and stops at the "t" of "trailer".
    size_t at = xref + 5;
    while (at < out.size() && std::isdigit(static_cast<unsigned char>(out[at]))) {
        const size_t eol = out.find('\n', at);
        ASSERT_NE(eol, std::string::npos);
        const int64_t first = std::stoll(out.substr(at));
        // stoll stops at the first character that is no digit, so a head "5000 2" gives 5000 from
        // its start and 2 from after its space.
        const int64_t count = std::stoll(out.substr(out.find(' ', at) + 1));
        at = eol + 1;
        // Each entry is exactly 20 bytes: ten digits of offset, a space, five digits of generation
        // at 11, a space, the letter at 17, a space and a newline. A free entry is listed too, but
        // has no object to look up.
        for (int64_t j = first; j < first + count; j++, at += 20) {
            ASSERT_LE(at + 20, out.size());
            if (listed) listed->push_back(j);
            if (out[at + 17] != 'n') continue;
            const size_t head = std::stoull(out.substr(at, 10));
            // The generation goes through a number to lose its leading zeros: 00003 in the table
            // must match "3" in the object's head.
            const std::string want = std::to_string(j) + " " +
                                     std::to_string(std::stoll(out.substr(at + 11, 5))) + " obj\n";
            EXPECT_EQ(out.compare(head, want.size(), want), 0) << "entry " << j << " in\n" << out;
        }
    }
    EXPECT_EQ(out.compare(at, 8, "trailer\n"), 0) << out;
}

// A file of the given objects (each "N 0 obj\nN\nendobj\n", 1 the catalog).
std::string numbered(const std::vector<int64_t>& nums) {
    std::string s;
    // A body other than the catalog's is the object's own number, so the sizes can be worked out:
    // the catalog takes 33 bytes, object 2 takes 17 and object 5000 takes 23. From 15 this gives
    // the offsets 48, 65, 82, 105 and 128 of the sparse test.
    for (int64_t n : nums)
        s += std::to_string(n) + " 0 obj\n" + (n == 1 ? "<</Type/Catalog>>" : std::to_string(n)) +
             "\nendobj\n";
    return s;
}

} // namespace

TEST(Writer, WorkedExampleByteForByte) {
    doc d;
    make_doc(d, k_example, {4});
    std::string path = out_path("example.pdf");
    // The page is named by its object number, 4, not by its place among the pages. Its old /Rotate
    // 90 goes and the new value is put last in the dictionary.
    const out_entry turn{4, 180};
    ASSERT_TRUE(write_doc(d, path.c_str(), &turn, 1)) << last_error();
    // The offsets follow from the sizes: 15 + 45 = 60 for object 2, 60 + 51 = 111 for object 4,
    // and 111 + 77 = 188 for the table. Number 3 is unused, and its free entry repeats the 60 of
    // object 2.
    EXPECT_EQ(fixture::read_file(path),
              k_header +
                  "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n"
                  "2 0 obj\n<</Type/Pages/Kids[4 0 R]/Count 1>>\nendobj\n"
                  "4 0 obj\n<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Rotate 180 >>\nendobj\n"
                  "xref\n0 5\n"
                  "0000000000 65535 f \n"
                  "0000000015 00000 n \n"
                  "0000000060 00000 n \n"
                  "0000000060 65535 f \n"
                  "0000000111 00000 n \n"
                  "trailer\n<</Size 5/Root 1 0 R>>\nstartxref 188\n%%EOF\n");
}

// Number 2 follows object 1 and so repeats its offset 15; numbers 3 and 4 follow a free entry and
// get 0.
TEST(Writer, FreeEntriesRepeatThePreviousOffsetOnlyRightAfterAnObject) {
    doc d;
    make_doc(d, "1 0 obj\n<</Type/Catalog>>\nendobj\n5 0 obj\n42\nendobj\n");
    std::string out = write(d, {});
    EXPECT_NE(out.find("xref\n0 6\n"
                       "0000000000 65535 f \n"
                       "0000000015 00000 n \n"
                       "0000000015 65535 f \n"
                       "0000000000 65535 f \n"
                       "0000000000 65535 f \n"
                       "0000000048 00000 n \n"
                       "trailer\n<</Size 6/Root 1 0 R>>"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("5 0 obj\n42\nendobj\n"), std::string::npos);
}

TEST(Writer, SparseNumbersAreListedInSubsections) {
    doc d;
    make_doc(d, numbered({1, 2, 3, 5000, 5001, 9000}));
    std::string out = write(d, {});
    // Unused numbers between the runs have no entries, yet /Size is still the highest number plus
    // one, 9001.
    EXPECT_NE(out.find("xref\n0 4\n"
                       "0000000000 65535 f \n"
                       "0000000015 00000 n \n"
                       "0000000048 00000 n \n"
                       "0000000065 00000 n \n"
                       "5000 2\n"
                       "0000000082 00000 n \n"
                       "0000000105 00000 n \n"
                       "9000 1\n"
                       "0000000128 00000 n \n"
                       "trailer\n<</Size 9001/Root 1 0 R>>"),
              std::string::npos)
        << out;
    expect_offsets_hold(out);

    // Up to twice the objects and 1,024 numbers more keep the one section: a file
    // whose numbers are dense is written as it always was.
    struct row {
        std::vector<int64_t> nums;
        bool sparse;
    };
    // The rows stand on both sides of the limit. Two objects allow 2 * 2 + 1024 = 1028 table
    // entries: the highest number 1027 needs exactly 1028, counting entry 0, while 1028 needs 1029
    // and turns to subsections. With three objects the limit is 1030, reached by 1029 and passed
    // by 1030.
    for (const row& r : {row{{1, 1027}, false}, row{{1, 1028}, true}, row{{1, 2, 1029}, false},
                         row{{1, 2, 1030}, true}}) {
        make_doc(d, numbered(r.nums));
        out = write(d, {});
        std::vector<int64_t> listed;
        expect_offsets_hold(out, &listed);
        const int64_t top = r.nums.back();
        EXPECT_EQ(out.find("xref\n0 " + std::to_string(top + 1) + "\n") == std::string::npos,
                  r.sparse)
            << top;
        // In subsections the table lists the objects and entry 0; in one section it lists every
        // number from 0 to the highest.
        EXPECT_EQ(listed.size(), r.sparse ? r.nums.size() + 1 : static_cast<size_t>(top + 1))
            << top;
        EXPECT_NE(out.find("/Size " + std::to_string(top + 1) + "/"), std::string::npos) << top;
    }
}

TEST(Writer, SparseSubsectionsJoinAcrossThreadedParts) {
    // Two long runs of numbers far apart, written in parts of a few objects on
    // threads: each run is one subsection whatever parts it spans.
    std::vector<int64_t> nums;
    for (int64_t n = 1; n <= 300; n++) nums.push_back(n);
    for (int64_t n = 100000; n < 100300; n++) nums.push_back(n);
    doc d;
    make_doc(d, numbered(nums));
    const std::string one = write(d, {}, "one.pdf");
    // The setting is changed for the second write alone. No assertion stands between the two
    // calls, so a failing check cannot leave it at 0 for later tests.
    set_parallel_min_bytes(0);
    const std::string many = write(d, {}, "many.pdf");
    set_parallel_min_bytes(-1);
    EXPECT_EQ(one, many);
    std::vector<int64_t> listed;
    expect_offsets_hold(many, &listed);
    // Entry 0, the head of the free list, belongs to the first run, which is why its head counts
    // 301 numbers for 300 objects.
    std::vector<int64_t> want = {0};
    want.insert(want.end(), nums.begin(), nums.end());
    EXPECT_EQ(listed, want);
    EXPECT_NE(many.find("xref\n0 301\n"), std::string::npos);
    EXPECT_NE(many.find("\n100000 300\n"), std::string::npos);
}

TEST(Writer, InfoInTrailerOnlyWhenPresent) {
    doc d;
    make_doc(d, "1 0 obj\n<</Type/Catalog>>\nendobj\n3 0 obj\n<</Title(x)>>\nendobj\n");
    // The trailer is built from this field, not from a search for a dictionary that looks like
    // /Info, so the same document gives both forms.
    d.info_ref = 3;
    EXPECT_NE(write(d, {}).find("<</Size 4/Root 1 0 R/Info 3 0 R>>\nstartxref "),
              std::string::npos);
    d.info_ref = -1;
    EXPECT_NE(write(d, {}).find("<</Size 4/Root 1 0 R>>\nstartxref "), std::string::npos);
}

TEST(Writer, OwnGenerationsInHeadsXrefAndTrailer) {
    doc d;
    make_doc(d, "1 2 obj\n<</Type/Catalog>>\nendobj\n2 3 obj\n<</Producer(p)>>\nendobj\n"
                "3 70000 obj\n7\nendobj\n");
    // The field holds a number without a generation; the 3 in the expected "/Info 2 3 R" comes
    // from the object itself.
    d.info_ref = 2;
    std::string out = write(d, {});
    EXPECT_NE(out.find("1 2 obj\n<</Type/Catalog>>\nendobj\n2 3 obj\n"), std::string::npos);
    // A generation beyond the table's five digits (no valid file has one) is written
    // as 0 in the head as in the entry, so that the output's table holds its header.
    EXPECT_NE(out.find("3 0 obj\n7\nendobj\n"), std::string::npos);
    EXPECT_NE(out.find(" 00002 n \n"), std::string::npos);
    EXPECT_NE(out.find(" 00003 n \n"), std::string::npos);
    EXPECT_NE(out.find(" 00000 n \ntrailer"), std::string::npos) << "gen above 65535 gives 00000";
    EXPECT_NE(out.find("<</Size 4/Root 1 2 R/Info 2 3 R>>"), std::string::npos) << out;
    // With the catalog's generation out of range, the head, the table entry and /Root must all
    // fall back to 0 together, or the trailer would refer to an object that the file does not
    // hold.
    make_doc(d, "1 70000 obj\n<</Type/Catalog>>\nendobj\n");
    out = write(d, {});
    EXPECT_NE(out.find("1 0 obj\n"), std::string::npos);
    EXPECT_NE(out.find("/Root 1 0 R"), std::string::npos) << out;
    expect_offsets_hold(out);
}

TEST(Writer, StreamsCopiedRawWithTheirLength) {
    // The length is given because the data holds a zero byte, which would end a plain literal. The
    // "endobj" inside shows that the copy goes by the recorded stream positions and not by a
    // search.
    std::string data("AB\0\nC endobj", 12);
    doc d;
    // The wrong /Length 99 and the "\r\n" before the keyword must both come out as they are, since
    // object 2 is not a turned page.
    make_doc(d, "1 0 obj\n<</Type/Catalog>>\nendobj\n2 0 obj\n<</Length 99>>\r\nstream\n" + data +
                    "\nendstream\nendobj\n3 0 obj\n<</Type/Page/Length "
                    "1>>\nstream\nZ\nendstream\nendobj\n");
    std::string out = write(d, {{3, 90}});
    EXPECT_NE(out.find("2 0 obj\n<</Length 99>>\r\nstream\n" + data + "\nendstream\nendobj\n"),
              std::string::npos);
    EXPECT_NE(
        out.find("3 0 obj\n<</Type/Page/Length 1/Rotate 90 >>\nstream\nZ\nendstream\nendobj\n"),
        std::string::npos);
}

TEST(Writer, ObjectStreamObjectsBecomePlainObjects) {
    doc d;
    make_doc(d, "1 0 obj\n<</Type/Catalog>>\nendobj\n");
    // This text ends in a newline and the next one does not, yet in the output one newline stands
    // before each endobj.
    add_objstm_obj(d, 2, "<</Type/Page/Rotate 90>>\n");
    add_objstm_obj(d, 3, "[1 2 3]");
    std::string out = write(d, {{2, 270}});
    EXPECT_NE(
        out.find("2 0 obj\n<</Type/Page/Rotate 270 >>\nendobj\n3 0 obj\n[1 2 3]\nendobj\nxref"),
        std::string::npos)
        << out;
}

TEST(Writer, TextCopiedFromAfterTheObjKeyword) {
    // VT between number and generation; whitespace before endobj is kept.
    doc d;
    // The literal is split after \x0b because the 0 that follows is a hexadecimal digit and would
    // be read as part of the escape. Object 3 has no body at all, so its endobj comes straight
    // after its head.
    make_doc(d, "1 0 obj\n<</Type/Catalog>>\nendobj\n2\x0b"
                "0 obj \r\n (hello)  \nendobj\n3 0 obj\nendobj\n");
    std::string out = write(d, {});
    EXPECT_NE(out.find("2 0 obj\n(hello)  \nendobj\n3 0 obj\nendobj\n"), std::string::npos) << out;
}

TEST(Writer, ChosenPageValueLastEntryWinsAndOthersUntouched) {
    doc d;
    make_doc(d, "1 0 obj\n<</Type/Catalog>>\nendobj\n2 0 obj\n  <</Type/Page>>\nendobj\n"
                "3 0 obj\n<</Type/Page>>\nendobj\n");
    std::string out = write(d, {{2, 90}, {2, 180}});
    // Whatever stood between "obj" and "<<" is not written for a rebuilt page.
    EXPECT_NE(out.find("2 0 obj\n<</Type/Page/Rotate 180 >>\nendobj\n"), std::string::npos) << out;
    EXPECT_NE(out.find("3 0 obj\n<</Type/Page>>\nendobj\n"), std::string::npos);
}

// Bytes the writer generates are taken from the input where it holds the
// same ones; whatever the input holds around them, the output is what the
// writer would generate, and written again it comes out unchanged.
TEST(Writer, OutputTheSameWhereTheInputHoldsItsBytes) {
    struct example {
        const char* what;
        std::string input;
        std::vector<out_entry> turns;
        std::vector<std::string> expect; // each found in the output
    };
    const std::string cat = "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
    // A space before /Rotate in an expected page is left over from the input: taking "/Rotate 90"
    // out of "/Page/Rotate 90 >>" leaves "/Page >>", and the new key goes after that space.
    // Turning a page to the value it already has goes the same way, so it changes the bytes too.
    const example examples[] = {
        {"the writer's own form",
         k_header + cat + "2 0 obj\n<</Type/Page/Rotate 90 >>\nendobj\n",
         {},
         {k_header + cat + "2 0 obj\n<</Type/Page/Rotate 90 >>\nendobj\nxref\n"}},
        {"the same page turned",
         k_header + cat + "2 0 obj\n<</Type/Page/Rotate 90 >>\nendobj\n",
         {{2, 180}},
         {cat + "2 0 obj\n<</Type/Page /Rotate 180 >>\nendobj\nxref\n"}},
        {"a page turned to the value it has",
         cat + "2 0 obj\n<</Type/Page/Rotate 90 >>\nendobj\n",
         {{2, 90}},
         {cat + "2 0 obj\n<</Type/Page /Rotate 90 >>\nendobj\nxref\n"}},
        {"other line ends and a header of its own",
         "%PDF-1.4\r%\xE2\xE3\xCF\xD3\r\n1 0 obj\r\n<</Type/Catalog/Pages 2 0 R>>\r\nendobj\r\n"
         "2 0 obj\n<</Type/Page>>endobj\n\n3 0 obj\n42\nendobj",
         {{2, 270}},
         {k_header + "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\r\nendobj\n"
                     "2 0 obj\n<</Type/Page/Rotate 270 >>endobj\n3 0 obj\n42\nendobj\nxref\n"}},
        {"every /Rotate taken out, what follows >> kept",
         cat + "2 0 obj\n<</Rotate 0/Type/Page/Rotate 270>>  \nendobj\n"
               "3 0 obj\n<</Rotate 90/Type/Page>>\nendobj\n",
         {{3, 90}, {2, 90}, {3, 0}},
         {"2 0 obj\n<</Type/Page/Rotate 90 >>  \nendobj\n3 0 obj\n<</Type/Page/Rotate 0 "
          ">>\nendobj\n"}},
        {"objects out of file order",
         "2 0 obj\n<</Type/Page>>\nendobj\n" + cat,
         {{2, 90}},
         {k_header + cat + "2 0 obj\n<</Type/Page/Rotate 90 >>\nendobj\nxref\n"}},
        {"a stream page",
         cat + "2 0 obj\n<</Type/Page/Length 2>>\nstream\nAB\nendstream\nendobj\n",
         {{2, 90}},
         {cat + "2 0 obj\n<</Type/Page/Length 2/Rotate 90 >>\nstream\nAB\nendstream\nendobj\n"}},
    };
    for (const example& ex : examples) {
        doc d;
        make_doc(d, ex.input, {2});
        const std::string out = write(d, ex.turns);
        for (const std::string& want : ex.expect)
            EXPECT_NE(out.find(want), std::string::npos) << ex.what << ":\n" << out;
        expect_offsets_hold(out);
        // The output is indexed as a new input and written with no turns. Equal bytes show that
        // the writer's own form is a fixed point, down to the offsets in the table.
        doc again;
        make_doc(again, out, {2});
        EXPECT_EQ(write(again, {}, "again.pdf"), out) << ex.what;
    }
}

TEST(Writer, RepeatedNumberWrittenEachTimeTheLastHoldsItsSlot) {
    doc d;
    make_doc(d, "1 0 obj\n<</Type/Catalog>>\nendobj\n2 0 obj\n(a)\nendobj\n2 1 obj\n(b)\nendobj\n"
                "4 0 obj\n(c)\nendobj\n");
    const std::string out = write(d, {});
    const size_t second = out.find("2 1 obj\n(b)\nendobj\n");
    ASSERT_NE(out.find("2 0 obj\n(a)\nendobj\n"), std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    // Builds the entry expected for number 2 from where its second copy was found: ten digits with
    // leading zeros, then generation 1.
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00001 n \n", second);
    EXPECT_NE(out.find(std::string("xref\n0 5\n0000000000 65535 f \n0000000015 00000 n \n") + line),
              std::string::npos)
        << out;
    expect_offsets_hold(out);
}

TEST(Writer, ObjectStreamPageTurnedKeepsOnlyItsDictionary) {
    doc d;
    make_doc(d, "1 0 obj\n<</Type/Catalog>>\nendobj\n");
    // The comment after ">>" is dropped with the old /Rotate. In a page that stands in the file
    // itself, what follows ">>" is kept, as the examples above show.
    add_objstm_obj(d, 2, "<</Rotate 90/Type/Page>> %tail\n");
    add_objstm_obj(d, 3, "<</Type/Page/Rotate 90>>");
    const std::string out = write(d, {{3, 90}, {2, 180}});
    EXPECT_NE(out.find("2 0 obj\n<</Type/Page/Rotate 180 >>\nendobj\n"
                       "3 0 obj\n<</Type/Page/Rotate 90 >>\nendobj\nxref"),
              std::string::npos)
        << out;
    expect_offsets_hold(out);
}

TEST(Writer, BuildFailureLeavesTheFileAlone) {
    doc d;
    make_doc(d, "1 0 obj\n<</Type/Catalog>>\nendobj\n");
    // Neither object can be rebuilt: the first dictionary is not closed, and the second text is no
    // dictionary. Two failures are needed to see which message is reported.
    add_objstm_obj(d, 2, "<</Type/Page>");
    add_objstm_obj(d, 3, "x");
    std::string path = fixture::write_temp("keep.pdf", "old contents");
    EXPECT_FALSE(write_doc(d, path.c_str(), std::vector<out_entry>{{2, 90}, {3, 90}}.data(), 2));
    EXPECT_STREQ(last_error(), "failed to rebuild body for obj 3") << "the later failure wins";
    EXPECT_EQ(fixture::read_file(path), "old contents");
}

TEST(OutputFile, PathFailures) {
    doc d;
    make_doc(d, k_example, {4});
    // The document itself is valid, so each failure here comes from the path, and each message
    // repeats the path as it was given.
    std::string missing = fixture::temp_dir() + "/no-such-dir/out.pdf";
    EXPECT_FALSE(write_doc(d, missing.c_str(), nullptr, 0));
    EXPECT_EQ(std::string(last_error()), "cannot write " + missing);

    std::string dir = fixture::temp_dir() + "/a-dir";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    EXPECT_FALSE(write_doc(d, dir.c_str(), nullptr, 0));
    EXPECT_EQ(std::string(last_error()), "cannot write " + dir);
    EXPECT_TRUE(fixture::list_dir(dir).empty());

    EXPECT_FALSE(write_doc(d, "", nullptr, 0));
    EXPECT_STREQ(last_error(), "cannot write ");

    // The final slash asks for a directory that does not exist; it must not be dropped to make a
    // file named new-dir.
    std::string slash = fixture::temp_dir() + "/new-dir/";
    EXPECT_FALSE(write_doc(d, slash.c_str(), nullptr, 0));
    EXPECT_EQ(std::string(last_error()), "cannot write " + slash);
}

TEST(OutputFile, ReplacementKeepsModeAndLeavesNoTemporaryFile) {
    doc d;
    make_doc(d, k_example, {4});
    std::string dir = fixture::temp_dir() + "/mode";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string path = dir + "/out.pdf";
    fixture::write_temp("mode/out.pdf", "old");
    // The mode is set explicitly so that the check does not depend on the umask the test runs
    // under.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(write_doc(d, path.c_str(), nullptr, 0)) << last_error();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(fixture::read_file(path).substr(0, 15), k_header);
    EXPECT_EQ(fixture::list_dir(dir), std::vector<std::string>{"out.pdf"});

    // A new file gets 0666 less the umask.
    mode_t old_mask = umask(027);
    // Created under umask 027: 0666 loses group write and all access for others, which leaves
    // 0640.
    std::string fresh = dir + "/fresh.pdf";
    ASSERT_TRUE(write_doc(d, fresh.c_str(), nullptr, 0));
    // The umask belongs to the whole process, so the old value is put back for the tests that
    // follow.
    umask(old_mask);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(OutputFile, SymbolicLinkTargetReplacedLinkKept) {
    doc d;
    make_doc(d, k_example, {4});
    std::string dir = fixture::temp_dir() + "/links";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
    fixture::write_temp("links/real/target.pdf", "old");
    std::string link = dir + "/link.pdf";
    // A relative link target is resolved from the directory of the link, not from the working
    // directory, so the writer has to follow it from there.
    ASSERT_EQ(symlink("real/target.pdf", link.c_str()), 0);
    ASSERT_TRUE(write_doc(d, link.c_str(), nullptr, 0)) << last_error();
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and could not tell whether it had
    // been replaced by a file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fixture::read_file(dir + "/real/target.pdf").substr(0, 15), k_header);
    EXPECT_EQ(fixture::list_dir(dir + "/real"), std::vector<std::string>{"target.pdf"});

    // A dangling link: its target is created.
    std::string dangling = dir + "/dangling.pdf";
    ASSERT_EQ(symlink("real/new.pdf", dangling.c_str()), 0);
    ASSERT_TRUE(write_doc(d, dangling.c_str(), nullptr, 0)) << last_error();
    EXPECT_EQ(fixture::read_file(dir + "/real/new.pdf").substr(0, 15), k_header);
}

TEST(OutputFile, UnwritableDirectoryFallsBackToTheExistingFile) {
    doc d;
    make_doc(d, k_example, {4});
    std::string dir = fixture::temp_dir() + "/locked";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string path = fixture::write_temp("locked/out.pdf", "old");
    std::string fresh = dir + "/new.pdf";
    // Root creates files anywhere: the child runs as nobody, which may write
    // the file but not the directory that holds it.
    bool root = geteuid() == 0;
    if (root) {
        // The child needs search permission on the parent directory to reach the file under its
        // new user. The locked directory can stay 0755, as it belongs to root.
        ASSERT_EQ(chmod(fixture::temp_dir().c_str(), 0711), 0);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    }
    // A child process is used because giving up root cannot be undone. Its exit code names the
    // step that failed, and it compares last_error itself, as the parent does not see the child's
    // memory.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first: once the user is no longer root, setgid would be refused.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        if (write_doc(d, path.c_str(), nullptr, 0) != 1) _exit(1);
        if (write_doc(d, fresh.c_str(), nullptr, 0) != 0) _exit(2);
        if (std::string(last_error()) != "cannot write " + fresh) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Write permission comes back before any check that could end the test, so the directory can
    // be removed afterwards.
    chmod(dir.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fixture::read_file(path).substr(0, 15), k_header);
    EXPECT_EQ(fixture::list_dir(dir), std::vector<std::string>{"out.pdf"});
}

// End to end through the C interface (needs the loaders).
TEST(CApi, TurnsPagesAndReplacesItsOwnInput) {
    // Page 1 is object 3 and inherits 90 from the page tree; page 2 is object 4 and has its own
    // 270, so both sources of a rotation are covered.
    std::string pdf = fixture::make_pdf(
        {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2/Rotate 90>>",
         "<</Type/Page/Parent 2 0 R>>", "<</Type/Page/Parent 2 0 R/Rotate 270>>"});
    std::string in = fixture::write_temp("capi.pdf", pdf);
    // Pages count from 1 here, and the angle is added: 270 + 90 wraps to 0. The 0 is written out,
    // since without it page 2 would inherit 90.
    ASSERT_EQ(folvane_page(in.c_str(), in.c_str(), 2, 90), 1) << folvane_last_error();
    EXPECT_STREQ(folvane_last_error(), "");
    std::string out = fixture::read_file(in);
    EXPECT_EQ(out.substr(0, 15), k_header);
    EXPECT_NE(out.find("3 0 obj\n<</Type/Page/Parent 2 0 R>>\nendobj\n"), std::string::npos);
    EXPECT_NE(out.find("4 0 obj\n<</Type/Page/Parent 2 0 R/Rotate 0 >>\nendobj\n"),
              std::string::npos);
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), 90);
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 2), 0);

    ASSERT_EQ(folvane_all(in.c_str(), in.c_str(), 180), 1) << folvane_last_error();
    // The inherited 90 of page 1 is the base for its new value, 90 + 180 = 270, while page 2 goes
    // from 0 to 180.
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), 270);
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 2), 180);

    std::string missing = fixture::temp_dir() + "/capi-out.pdf";
    // The page number is rejected before any output appears, so the target path must still not
    // exist.
    EXPECT_EQ(folvane_page(in.c_str(), missing.c_str(), 3, 90), 0);
    EXPECT_STREQ(folvane_last_error(), "page 3 out of range (document has 2 pages)");
    EXPECT_FALSE(fixture::exists(missing));
}
