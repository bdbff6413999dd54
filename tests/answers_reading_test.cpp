// The reading for answers through the session: it answers exactly as the full reading
// on sound files and on each kind of file where the chain reading alone would not.
#include "session.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using fixture::make_pdf;
using fixture::write_temp;

// What a reading answers: the result and message, the page count and each page's
// rotation and displayed size.
struct answers {
    bool ok = false;
    std::string error;
    int32_t pages = 0;
    std::vector<std::string> values;
    bool operator==(const answers&) const = default;
};

answers collect(folvane::session& s, bool ok) {
    answers a;
    a.ok = ok;
    if (!ok) {
        a.error = folvane::session::last_error();
        return a;
    }
    a.pages = s.page_count();
    for (int32_t p = 1; p <= a.pages; p++) {
        const folvane::page_size z = s.size(p);
        a.values.push_back(std::to_string(s.rotation(p)) + " " +
                           (z.known ? z.width + "x" + z.height : "unknown"));
    }
    return a;
}

answers read_with(const std::string& path, int how) {
    folvane::session s;
    const bool ok = how == 0   ? s.load(path.c_str())
                    : how == 1 ? s.load_answers(path.c_str())
                               : s.load_incremental(path.c_str());
    return collect(s, ok);
}

const std::vector<std::string> k_pages = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 20] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 30 40] /Rotate 180 >>",
};

// An update after the last section that no startxref names: a new catalog and page
// tree under a trailer of their own, which the full reading takes.
std::string trailing_update() {
    return make_pdf(k_pages) + "5 0 obj\n<< /Type /Catalog /Pages 6 0 R >>\nendobj\n"
                               "6 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                               "trailer\n<< /Size 7 /Root 5 0 R >>\n";
}

// An update after the last section redefining a page, with no section of its own.
std::string trailing_definition() {
    return make_pdf(k_pages) +
           "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 60] /Rotate 270 >>\n"
           "endobj\n";
}

// A second definition of a page the table does not list, before the table.
std::string duplicate_definition() {
    return make_pdf(k_pages, "",
                    "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 70 80] >>\nendobj\n");
}

// An entry whose offset holds another object's header.
std::string broken_entry() {
    std::string f = make_pdf(k_pages);
    const size_t at = f.find("xref\n0 5\n") + 9 + 20 * 4;
    f.replace(at, 10, f.substr(f.find("xref\n0 5\n") + 9 + 20 * 3, 10));
    return f;
}

// A page whose /MediaBox is a reference to an array object.
std::string reference_box() {
    std::vector<std::string> objs = k_pages;
    objs[2] = "<< /Type /Page /Parent 2 0 R /MediaBox 5 0 R >>";
    objs.push_back("[0 0 90 100]");
    return make_pdf(objs);
}

// A stream whose /Length runs past its "endstream" over the next object's header.
std::string long_stream() {
    std::vector<std::string> objs = k_pages;
    objs.push_back("<< /Length 500 >>\nstream\nab\nendstream");
    objs.push_back("<< /Length 2 >>\nstream\nab\nendstream");
    return make_pdf(objs);
}

// A header glued to the byte before it, which the full reading does not take.
std::string glued_header() {
    std::string f = make_pdf(k_pages);
    const size_t at = f.find("endobj\n3 0 obj");
    f[at + 6] = 'X';
    return f;
}

TEST(AnswersReading, AnswersAsTheFullReading) {
    const struct {
        const char* name;
        std::string bytes;
        bool chain_differs; // the chain reading alone answers otherwise (or fails)
    } cases[] = {
        {"sound.pdf", make_pdf(k_pages), false},
        {"trailing-update.pdf", trailing_update(), true},
        {"trailing-definition.pdf", trailing_definition(), false},
        {"duplicate.pdf", duplicate_definition(), false},
        {"broken-entry.pdf", broken_entry(), true},
        {"reference-box.pdf", reference_box(), false},
        {"long-stream.pdf", long_stream(), false},
        {"glued-header.pdf", glued_header(), true},
        {"encrypted-name.pdf", make_pdf(k_pages, "/Encrypt 9 0 R"), false},
        {"no-pages.pdf", make_pdf({"<< /Type /Catalog >>"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp(c.name, c.bytes);
        const answers full = read_with(path, 0);
        EXPECT_EQ(read_with(path, 1), full);
        if (c.chain_differs) {
            EXPECT_NE(read_with(path, 2), full);
        }
    }
}

// Objects 1..n (an object-stream entry for each of compressed, as (number, stream,
// index)), then a cross-reference stream numbered n + 1 listing them and itself, with
// /Root root 0 R, which startxref names.
std::string with_xref_stream(const std::vector<std::string>& objs,
                             const std::vector<std::array<int, 3>>& compressed = {}, int root = 1) {
    std::string f = "%PDF-1.5\n";
    std::vector<size_t> at;
    for (size_t i = 0; i < objs.size(); i++) {
        at.push_back(f.size());
        f += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t self = objs.size() + 1;
    at.push_back(f.size());
    int size = static_cast<int>(self) + 1;
    for (const auto& c : compressed) size = std::max(size, c[0] + 1);
    std::string data;
    auto entry = [&](int type, size_t x, int y) {
        data += static_cast<char>(type);
        for (int k = 3; k >= 0; k--) data += static_cast<char>((x >> (8 * k)) & 0xFF);
        data += static_cast<char>(y);
    };
    for (int num = 0; num < size; num++) {
        const auto c = std::find_if(compressed.begin(), compressed.end(),
                                    [&](const std::array<int, 3>& e) { return e[0] == num; });
        if (c != compressed.end())
            entry(2, static_cast<size_t>((*c)[1]), (*c)[2]);
        else if (num >= 1 && static_cast<size_t>(num) <= self)
            entry(1, at[static_cast<size_t>(num) - 1], 0);
        else
            entry(0, 0, num == 0 ? 255 : 0);
    }
    f += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
         " /W [1 4 1] /Root " + std::to_string(root) + " 0 R /Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
         std::to_string(at.back()) + "\n%%EOF\n";
    return f;
}

// An object stream holding one object, the page "<< /Type /Page /Parent 2 0 R >>", as
// the body of an object; type is its /Type entry.
std::string object_stream(const std::string& type, int num) {
    const std::string head = std::to_string(num) + " 0 ";
    const std::string body = head + "<< /Type /Page /Parent 2 0 R >>";
    return "<< " + type + " /N 1 /First " + std::to_string(head.size()) + " /Length " +
           std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
}

// An object stream whose "endstream" is damaged and whose /Length does not fit: the
// first "endstream" after its data is the next object's, and the offset it gives its
// one object, a page, points into that next object's data, where a page stands.
std::string stream_past_next_object() {
    const std::string page = "<< /Type /Page /Parent 2 0 R >>";
    const std::string next_head = "<< /Length " + std::to_string(page.size()) + " >>\nstream\n";
    // The page's offset counts from the end of the stream's own header, which is all
    // its data holds, to the page in the next object's data.
    const size_t to_page = std::string("\nendstrea\nendobj\n5 0 obj\n").size() + next_head.size();
    const std::string data = "6 " + std::to_string(to_page) + " ";
    const std::string objstm = "<< /Type /ObjStm /N 1 /First " + std::to_string(data.size()) +
                               " /Length 999 >>\nstream\n" + data + "\nendstrea";
    return with_xref_stream(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R >>", objstm, next_head + page + "\nendstream"},
        {{6, 4, 0}});
}

// An object stream whose index lists number 6 twice, the chain naming its first
// entry: a page turned 90 there, 180 in the second.
std::string number_twice_in_object_stream() {
    const std::string a = "<< /Type /Page /Parent 2 0 R /Rotate 90 >>";
    const std::string b = "<< /Type /Page /Parent 2 0 R /Rotate 180 >>";
    const std::string head = "6 0 6 " + std::to_string(a.size() + 1) + " ";
    const std::string body = head + a + " " + b;
    const std::string objstm = "<< /Type /ObjStm /N 2 /First " + std::to_string(head.size()) +
                               " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body +
                               "\nendstream";
    return with_xref_stream({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
                             "<< /Type /Page /Parent 2 0 R >>", objstm},
                            {{6, 4, 0}});
}

// A page-tree node without "endobj" whose closed dictionary holds the word startxref
// before its /Kids: the word is the dictionary's text, and the node keeps its kid.
std::string structure_word_in_node() {
    const std::vector<std::string> objs = {
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
        "2 0 obj\n<< /Type /Pages /T startxref /Kids [3 0 R] /Count 1 >>\n",
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /Rotate 90 >>\nendobj\n",
    };
    std::string head = "%PDF-1.4\n";
    std::vector<size_t> at;
    for (const std::string& o : objs) {
        at.push_back(head.size());
        head += o;
    }
    return fixture::with_table(head, at);
}

// An update whose trailer names no /Root over a cross-reference stream that does (a
// catalog without /Type, which no search for one finds): the older section supplies
// it to both readings.
std::string update_without_root() {
    std::string f =
        with_xref_stream({"<< /Kind /Other >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /Rotate 270 >>", "<< /Pages 2 0 R >>"},
                         {}, 4);
    const size_t kw = f.rfind("startxref\n") + 10;
    const std::string prev = f.substr(kw, f.find('\n', kw) - kw);
    const size_t six = f.size();
    f += "6 0 obj\n(six)\nendobj\n";
    const size_t table = f.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", six);
    f += std::string("xref\n6 1\n") + entry + "trailer\n<< /Size 7 /Prev " + prev +
         " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return f;
}

// Files whose chain reads soundly and names every object, so that the chain reading
// answers as the full reading: page tree kids that name a stream of the file's own
// structure (its cross-reference stream, an object stream by its /Type or by the
// entries that name it), which the full reading keeps no object for; a "startxref"
// glued to a regular byte after the last one, which is no keyword to either reading.
TEST(AnswersReading, TheChainReadingAnswersAsTheFullReading) {
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const std::string page = "<< /Type /Page /Parent 2 0 R >>";
    const struct {
        const char* name;
        std::string bytes;
        bool reads; // the readings succeed (else both fail)
    } cases[] = {
        {"kid-xref-stream.pdf",
         with_xref_stream({catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page}),
         false},
        {"kid-object-stream.pdf",
         with_xref_stream({catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page,
                           object_stream("/Type /ObjStm", 6)},
                          {{6, 4, 0}}),
         false},
        {"kid-named-container.pdf",
         with_xref_stream({catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page,
                           object_stream("/Type /Page", 6)},
                          {{6, 4, 0}}),
         false},
        {"object-stream-past-next-object.pdf", stream_past_next_object(), false},
        {"number-twice-in-object-stream.pdf", number_twice_in_object_stream(), true},
        {"structure-word-in-node.pdf", structure_word_in_node(), true},
        {"update-without-root.pdf", update_without_root(), true},
        {"glued-startxref.pdf",
         with_xref_stream({"<< /Kind /Other >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /Rotate 90 >>", "<< /Pages 2 0 R >>"},
                          {}, 4) +
             "x+startxref\n0\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp(c.name, c.bytes);
        const answers full = read_with(path, 0), chain = read_with(path, 2);
        EXPECT_EQ(full.ok, c.reads) << full.error;
        EXPECT_EQ(chain.ok, full.ok) << chain.error << " / " << full.error;
        EXPECT_EQ(chain.pages, full.pages);
        EXPECT_EQ(chain.values, full.values);
    }
}

// A sound file is answered whole, every page's values as the full reading gives them.
TEST(AnswersReading, SoundFileAnswered) {
    const std::string path = write_temp("sound-values.pdf", make_pdf(k_pages));
    const answers a = read_with(path, 1);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.pages, 2);
    EXPECT_EQ(a.values, (std::vector<std::string>{"90 20x10", "180 30x40"}));
}

} // namespace
