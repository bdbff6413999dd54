// The written file keeps what identifies the input: the header's version when
// it is above 1.4, and the /ID of the trailer that wins (its first string as
// it stood, its second renewed the same way for the same request).
#include "folvane.h"
#include "session.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> k_objects = {
    "<</Type/Catalog/Pages 2 0 R>>",
    "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>",
    "<</Type/Page/Parent 2 0 R>>",
    "<</Type/Page/Parent 2 0 R>>",
};

// Writes bytes as an input, turns pages (every page when empty) by 90 and
// returns the output ("<failed: message>" when the call fails).
std::string turned(const std::string& bytes, const std::vector<int>& pages = {}) {
    static int n = 0;
    std::string in = fixture::write_temp("id-in-" + std::to_string(n) + ".pdf", bytes);
    std::string out = fixture::temp_dir() + "/id-out-" + std::to_string(n++) + ".pdf";
    int ok = pages.empty() ? folvane_all(in.c_str(), out.c_str(), 90)
                           : folvane_pages(in.c_str(), out.c_str(), pages.data(),
                                           static_cast<int>(pages.size()), 90);
    if (!ok) return std::string("<failed: ") + folvane_last_error() + ">";
    return fixture::read_file(out);
}

// The value of /ID in the output's trailer, or "" when it has none.
std::string trailer_id(const std::string& out) {
    size_t t = out.rfind("trailer\n<<");
    size_t e = out.find(">>\nstartxref", t);
    if (t == std::string::npos || e == std::string::npos) return "<no trailer>";
    std::string trailer = out.substr(t, e - t);
    size_t id = trailer.find("/ID[");
    if (id == std::string::npos) return "";
    size_t close = trailer.rfind(']');
    return close == std::string::npos || close < id ? "<open>"
                                                    : trailer.substr(id + 4, close - id - 4);
}

// A classic file, then an update that redefines page 2 with its own
// section and trailer; startxref names the update's section, or the first
// one when stale (a damaged file, whose every trailer is read).
std::string updated(const std::string& first_extra, const std::string& second_extra,
                    bool stale_startxref) {
    std::string base = fixture::make_pdf(k_objects, first_extra);
    size_t first_xref = base.rfind("xref\n0 ");
    std::string s = base + "4 0 obj\n<</Type/Page/Parent 2 0 R/Rotate 180>>\nendobj\n";
    size_t xref = s.size();
    s += "xref\n0 1\n0000000000 65535 f \ntrailer\n<</Size 5/Root 1 0 R/Prev " +
         std::to_string(first_xref) + second_extra + ">>\nstartxref\n" +
         std::to_string(stale_startxref ? first_xref : xref) + "\n%%EOF\n";
    return s;
}

// Objects and a cross-reference stream (no trailer keyword) whose
// dictionary carries extra; startxref names the stream.
std::string with_xref_stream(const std::string& extra) {
    std::string s = "%PDF-1.5\n";
    for (size_t i = 0; i < k_objects.size(); i++)
        s += std::to_string(i + 1) + " 0 obj\n" + k_objects[i] + "\nendobj\n";
    size_t at = s.size();
    s += "9 0 obj\n<</Type/XRef/Size 10/Root 1 0 R/W[1 2 1]" + extra +
         "/Length 0>>\nstream\n\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return s;
}

} // namespace

TEST(Identity, HeaderVersionAboveOnePointFourIsKept) {
    const std::string plain = fixture::make_pdf(k_objects);
    struct {
        std::string header; // replaces "%PDF-1.4\n"
        std::string written;
    } cases[] = {
        {"%PDF-1.7\n", "%PDF-1.7\n"},
        {"%PDF-2.0\n", "%PDF-2.0\n"},
        {"%PDF-1.5\r\n", "%PDF-1.5\n"},
        {"%PDF-1.4\n", "%PDF-1.4\n"},
        {"%PDF-1.3\n", "%PDF-1.4\n"},
        {"%PDF-1.0\n", "%PDF-1.4\n"},
        {"%!PS-1.7\n", "%PDF-1.4\n"},                          // no PDF header at all
        {"%PDF-1.10\n", "%PDF-1.4\n"},                         // no version of this form
        {"%PDF-\n", "%PDF-1.4\n"},                             // none at all
        {"junk before it\n%PDF-1.6\n", "%PDF-1.6\n"},          // within the first 1024 bytes
        {std::string(1100, ' ') + "%PDF-1.6\n", "%PDF-1.4\n"}, // beyond them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.substr(c.header.size() > 20 ? c.header.size() - 20 : 0));
        std::string out = turned(c.header + plain.substr(9));
        EXPECT_EQ(out.substr(0, c.written.size()), c.written);
        EXPECT_EQ(out.substr(c.written.size(), 6), "%\xE2\xE3\xCF\xD3\n");
    }
}

TEST(Identity, TrailerIdKeptWithItsFirstStringAsItStood) {
    const std::string hex = "<0123456789ABCDEF0123456789abcdef>";
    struct {
        const char* name;
        std::string input;
        std::string first; // "" when the output has no /ID
    } cases[] = {
        {"classic trailer", fixture::make_pdf(k_objects, "/ID[" + hex + "<FEDCBA9876543210>]"),
         hex},
        {"spaces and literal strings", fixture::make_pdf(k_objects, "/ID [ (a\\)b(c\\n)) \n (x) ]"),
         "(a\\)b(c\\n))"},
        {"hex with spaces", fixture::make_pdf(k_objects, "/ID[<01 23\n45><67>]"), "<01 23\n45>"},
        {"update: its own trailer", updated("/ID[<A1><B1>]", "/ID[<A2><B2>]", false), "<A2>"},
        {"update without one: none", updated("/ID[<A1><B1>]", "", false), ""},
        {"damaged update: the last trailer that names one", updated("/ID[<A1><B1>]", "", true),
         "<A1>"},
        {"cross-reference stream", with_xref_stream("/ID[<C1><D1>]"), "<C1>"},
        {"one string only", fixture::make_pdf(k_objects, "/ID[<A1>]"), ""},
        {"not hexadecimal", fixture::make_pdf(k_objects, "/ID[<A1><XY>]"), ""},
        {"a reference", fixture::make_pdf(k_objects, "/ID 3 0 R"), ""},
        {"unterminated", fixture::make_pdf(k_objects, "/ID[(abc"), ""},
        {"no /ID", fixture::make_pdf(k_objects), ""},
        {"a longer name", fixture::make_pdf(k_objects, "/IDTree[<A1><B1>]"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = turned(c.input);
        ASSERT_EQ(out.find("<failed"), std::string::npos) << out;
        std::string id = trailer_id(out);
        if (c.first.empty()) {
            EXPECT_EQ(id, "");
            continue;
        }
        // The first string as it stood, a renewed second one of 16 bytes.
        ASSERT_EQ(id.substr(0, c.first.size()), c.first) << id;
        std::string second = id.substr(c.first.size());
        ASSERT_EQ(second.size(), 34u) << id;
        EXPECT_EQ(second.front(), '<');
        EXPECT_EQ(second.back(), '>');
        EXPECT_EQ(second.find_first_not_of("0123456789ABCDEF", 1), 33u) << second;
    }
}

TEST(Identity, SecondStringRenewedAlikeForTheSameRequest) {
    std::string input = fixture::make_pdf(k_objects, "/ID[<A1B2><C3D4>]");
    std::string all = turned(input), again = turned(input), one = turned(input, {2});
    EXPECT_TRUE(all == again) << "the same request writes the same bytes";
    std::string id_all = trailer_id(all), id_one = trailer_id(one);
    EXPECT_EQ(id_all.substr(0, 6), "<A1B2>");
    EXPECT_EQ(id_one.substr(0, 6), "<A1B2>");
    EXPECT_NE(id_all.substr(6), "<C3D4>") << "the second string is renewed";
    EXPECT_NE(id_all, id_one) << "another result, another second string";
    // Turning the result again renews it again.
    std::string twice = turned(all);
    EXPECT_NE(trailer_id(twice), id_all);
    EXPECT_EQ(trailer_id(twice).substr(0, 6), "<A1B2>");
}

TEST(Identity, AnUpdateThatDropsInfoDropsItFromTheOutput) {
    // The newest trailer decides /Info: an update that removed it (an author's name,
    // say) is not undone by turning a page, in the full rewrite or in an update.
    struct {
        const char* name;
        std::string input;
        bool info;
    } cases[] = {
        {"kept by the update", updated("/Info 3 0 R", "/Info 3 0 R", false), true},
        {"dropped by the update", updated("/Info 3 0 R", "", false), false},
        {"named by the update only", updated("", "/Info 3 0 R", false), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = turned(c.input);
        ASSERT_EQ(out.find("<failed"), std::string::npos) << out;
        const std::string trailer = out.substr(out.rfind("trailer\n"));
        EXPECT_EQ(trailer.find("/Info 3 0 R") != std::string::npos, c.info) << trailer;

        const std::string in = fixture::write_temp("info-" + std::to_string(n) + ".pdf", c.input);
        const std::string inc = fixture::temp_dir() + "/info-" + std::to_string(n++) + ".inc.pdf";
        folvane::session s;
        ASSERT_TRUE(s.load_incremental(in.c_str())) << folvane_last_error();
        s.turn_all(folvane::turn_mode::by, 90);
        ASSERT_TRUE(s.write(inc.c_str(), folvane::write_form::incremental)) << folvane_last_error();
        const std::string appended = fixture::read_file(inc);
        const std::string last = appended.substr(appended.rfind("trailer"));
        EXPECT_EQ(last.find("/Info") != std::string::npos, c.info) << last;
    }
}
