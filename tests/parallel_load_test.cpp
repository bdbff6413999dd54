// Loading on several threads gives what one thread gives: the same answers, the
// same messages and byte-identical output, for the corpus and for made-up inputs.
#include "error.hpp"
#include "session.hpp"
#include "support/fixture.hpp"
#include "util/parallel.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// Everything a caller can see of one file: the load's answer and message, every
// page's rotation, object and size, and the bytes of two rewrites.
struct outcome {
    bool loaded = false;
    std::string message;
    int32_t pages = 0;
    int64_t max_obj = 0;
    std::vector<std::string> per_page;
    std::string all_turned, last_turned;
    bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
    return os << "loaded=" << o.loaded << " message=\"" << o.message << "\" pages=" << o.pages
              << " max_obj=" << o.max_obj << " output bytes=" << o.all_turned.size() << "/"
              << o.last_turned.size();
}

// The pages asked about: all of a small document, else the first and last 50.
std::vector<int32_t> sample_pages(int32_t count) {
    std::vector<int32_t> p;
    for (int32_t i = 1; i <= count; i++)
        if (count <= 200 || i <= 50 || i > count - 50) p.push_back(i);
    return p;
}

outcome load_on(const std::string& path, int threads) {
    setenv("FOLVANE_THREADS", std::to_string(threads).c_str(), 1);
    outcome o;
    folvane::session s;
    o.loaded = s.load(path.c_str());
    // A message counts where a call fails: one that succeeds may leave the text
    // of an earlier call.
    if (!o.loaded) {
        o.message = folvane::last_error();
        return o;
    }
    o.pages = s.page_count();
    o.max_obj = s.max_object_number();
    // The answers one page at a time, and for all of them at once (on threads), which
    // must agree; again after every page is turned.
    const std::vector<int32_t> pages = sample_pages(o.pages);
    const auto answer = [&](const char* when) {
        std::vector<folvane::page_facts> facts(pages.size());
        EXPECT_TRUE(s.describe(pages, facts));
        for (size_t i = 0; i < pages.size(); i++) {
            const folvane::page_size z = s.size(pages[i]);
            const int64_t r = s.rotation(pages[i]);
            EXPECT_EQ(facts[i].rotation, r) << when << " page " << pages[i];
            EXPECT_EQ(facts[i].size.known, z.known) << when << " page " << pages[i];
            EXPECT_EQ(facts[i].size.width + "x" + facts[i].size.height, z.width + "x" + z.height)
                << when << " page " << pages[i];
            EXPECT_EQ(facts[i].size.shape, z.shape) << when << " page " << pages[i];
            o.per_page.push_back(std::to_string(r) + " " + std::to_string(s.page_object(pages[i])) +
                                 " " + z.width + "x" + z.height);
        }
    };
    answer("loaded");
    const std::string out = fixture::temp_dir() + "/parallel-out.pdf";
    s.turn_all(folvane::turn_mode::by, 90);
    answer("turned");
    o.all_turned = s.write(out.c_str()) ? fixture::read_file(out) : folvane::last_error();
    const int32_t last = o.pages;
    s.turn(std::span<const int32_t>(&last, 1), folvane::turn_mode::to, 180);
    o.last_turned = s.write(out.c_str()) ? fixture::read_file(out) : folvane::last_error();
    return o;
}

// Every load here runs threads even on inputs of a few bytes, cut into parts of a
// few dozen bytes, so that headers, dictionaries and streams cross part edges.
class ParallelLoad : public ::testing::Test {
  protected:
    void SetUp() override { folvane::set_parallel_min_bytes(0); }
    void TearDown() override {
        folvane::set_parallel_min_bytes(-1);
        unsetenv("FOLVANE_THREADS");
    }
    // The outcome on one thread, and the same on each of the thread counts.
    void expect_same(const std::string& path, std::initializer_list<int> counts,
                     const std::string& what) {
        const outcome one = load_on(path, 1);
        for (int t : counts) EXPECT_EQ(load_on(path, t), one) << what << " on " << t << " threads";
    }
};

// ---------------------------------------------------------------------------
// Made-up inputs

std::string obj_text(long num, const std::string& body) {
    return std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
}

std::string stream_text(long num, const std::string& dict, const std::string& data) {
    return std::to_string(num) + " 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\n";
}

// The catalog 1 and page tree 2 over pages 3..n+2, then extra, then a table
// listing the offsets of the objects before extra and a trailer.
std::string pages_doc(int n, const std::function<std::string(int)>& page_body,
                      const std::string& extra = "") {
    std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int i = 0; i < n; i++) kids += std::to_string(i + 3) + " 0 R ";
    bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    for (int i = 0; i < n; i++) bodies.push_back(page_body(i));
    return fixture::make_pdf(bodies, "", extra);
}

std::string page(int i, const std::string& more = "") {
    static const char* const rot[] = {"", "/Rotate 90", "/Rotate 180", "/Rotate 270"};
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(300 + i % 7) + " 500] " +
           rot[i % 4] + " " + more + " >>";
}

std::string deflate(const std::string& raw) {
    uLongf n = compressBound(raw.size());
    std::string out(n, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &n,
                 reinterpret_cast<const Bytef*>(raw.data()), raw.size()) != Z_OK)
        return "";
    out.resize(n);
    return out;
}

// An object stream numbered num holding the objects first.., each body padded
// with pad spaces (padding compresses well: the decoder's first block is too small).
std::string objstm(long num, long first, const std::vector<std::string>& bodies, bool flate,
                   size_t pad = 0) {
    std::string head, text;
    for (size_t k = 0; k < bodies.size(); k++) {
        head +=
            std::to_string(first + static_cast<long>(k)) + " " + std::to_string(text.size()) + " ";
        text += bodies[k] + std::string(pad, ' ') + "\n";
    }
    const std::string raw = head + text;
    const std::string data = flate ? deflate(raw) : raw;
    return stream_text(num,
                       "<< /Type /ObjStm /N " + std::to_string(bodies.size()) + " /First " +
                           std::to_string(head.size()) + " /Length " + std::to_string(data.size()) +
                           (flate ? " /Filter /FlateDecode" : "") + " >>",
                       data);
}

// Catalog and tree in the file, the pages in object streams after them (no
// table: the scan finds everything), some compressed, some padded past the
// decoder's first block.
std::string objstm_doc(
    int n, int per_stream,
    const std::function<std::string(int)>& body = [](int k) { return page(k); }) {
    std::string kids;
    for (int i = 0; i < n; i++) kids += std::to_string(i + 3) + " 0 R ";
    std::string s =
        "%PDF-1.7\n" + obj_text(1, "<< /Type /Catalog /Pages 2 0 R >>") +
        obj_text(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    long container = n + 3;
    for (int i = 0; i < n; i += per_stream, container++) {
        std::vector<std::string> bodies;
        for (int k = i; k < n && k < i + per_stream; k++) bodies.push_back(body(k));
        const int kind = (i / per_stream) % 3;
        s += objstm(container, i + 3, bodies, kind != 0, kind == 2 ? 4000 : 0);
    }
    return s + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// A page tree of pages leaves under nodes of fanout kids, catalog 1 and root 2,
// the nodes before the pages, in a file with a table. Nodes at some depths carry
// /Rotate and /MediaBox for their subtrees to inherit; change(bodies) may then
// alter any object's text (bodies[k] is object k + 1) before the file is made.
std::string tree_doc(int pages, int fanout,
                     const std::function<void(std::vector<std::string>&)>& change = {}) {
    // Levels from the leaves up: each entry lists the object numbers of one level.
    std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::vector<std::vector<long>> levels;
    long next = 3;
    std::vector<long> below;
    const long first_page = 1000000; // placeholder numbers, fixed once counts are known
    for (int i = 0; i < pages; i++) below.push_back(first_page + i);
    while (below.size() > static_cast<size_t>(fanout)) {
        std::vector<long> up;
        for (size_t i = 0; i < below.size(); i += static_cast<size_t>(fanout)) up.push_back(next++);
        levels.push_back(below);
        below = up;
    }
    levels.push_back(below); // the root's kids
    // Page numbers come after every node.
    const long page_base = next;
    auto real = [&](long n) { return n >= first_page ? page_base + (n - first_page) : n; };
    bodies.resize(static_cast<size_t>(page_base - 1 + pages));
    auto kids_of = [&](const std::vector<long>& kids, size_t from, size_t to) {
        std::string k;
        for (size_t i = from; i < to && i < kids.size(); i++)
            k += std::to_string(real(kids[i])) + " 0 R ";
        return k;
    };
    bodies[1] = "<< /Type /Pages /Kids [" + kids_of(levels.back(), 0, levels.back().size()) +
                "] /Count " + std::to_string(pages) + " >>";
    for (size_t l = levels.size() - 1; l > 0; l--) {
        const std::vector<long>& nodes = levels[l];
        const std::vector<long>& kids = levels[l - 1];
        for (size_t i = 0; i < nodes.size(); i++) {
            std::string extra;
            if (i % 3 == 1) extra += " /Rotate " + std::to_string(90 * (l % 4));
            if (i % 5 == 2) extra += " /MediaBox [0 0 " + std::to_string(400 + l) + " 600]";
            bodies[static_cast<size_t>(nodes[i] - 1)] =
                "<< /Type /Pages /Kids [" +
                kids_of(kids, i * static_cast<size_t>(fanout),
                        (i + 1) * static_cast<size_t>(fanout)) +
                "]" + extra + " >>";
        }
    }
    for (int i = 0; i < pages; i++)
        bodies[static_cast<size_t>(page_base - 1 + i)] =
            i % 7 == 3 ? "<< /Type /Page /Rotate 270 >>" : "<< /Type /Page >>";
    if (change) change(bodies);
    return fixture::make_pdf(bodies);
}

// Replaces the first "what" in body with "with".
void swap_text(std::string& body, const std::string& what, const std::string& with) {
    const size_t p = body.find(what);
    if (p != std::string::npos) body.replace(p, what.size(), with);
}

struct made_case {
    const char* name;
    std::function<std::string()> make;
};

const made_case k_made[] = {
    {"many_small_pages", [] { return pages_doc(3000, [](int i) { return page(i); }); }},
    {"content_streams_with_good_bad_and_missing_lengths",
     [] {
         std::string extra;
         for (int i = 0; i < 400; i++) {
             const std::string data = "BT /F1 12 Tf (" + std::string(i % 50, 'x') + ") Tj ET";
             const std::string len = i % 5 == 0   ? ""
                                     : i % 5 == 1 ? "/Length 3"
                                     : i % 5 == 2 ? "/Length 99999"
                                     : i % 5 == 3 ? "/Length 1 0 R"
                                                  : "/Length " + std::to_string(data.size());
             extra += stream_text(1000 + i, "<< " + len + " >>", data);
         }
         return pages_doc(
             300, [](int i) { return page(i, "/Contents " + std::to_string(1000 + i) + " 0 R"); },
             extra);
     }},
    {"headers_inside_stream_data_and_strings",
     [] {
         std::string extra;
         for (int i = 0; i < 200; i++)
             extra += stream_text(2000 + i, "<< /Length 40 >>",
                                  "9 0 obj << /Type /Page >> endobj " + std::to_string(i)) +
                      obj_text(3000 + i, "(5 0 obj in a string) % 6 0 obj in a comment");
         return pages_doc(
             150, [](int i) { return page(i); }, extra);
     }},
    {"streams_without_endstream_or_endobj",
     [] {
         std::string extra;
         for (int i = 0; i < 100; i++)
             extra += std::to_string(4000 + i) + " 0 obj\n<< /Length 10 >>\nstream\n" +
                      std::string(static_cast<size_t>(i), 'z') + (i % 2 ? "\nendobj\n" : "\n");
         return pages_doc(
             120, [](int i) { return page(i); }, extra);
     }},
    {"comments_between_obj_and_value",
     [] {
         return pages_doc(500, [](int i) {
             return "% note " + std::string(static_cast<size_t>(i % 90), '%') + "\n" + page(i);
         });
     }},
    {"updates_appended_after_eof_marker",
     [] {
         std::string s = pages_doc(200, [](int i) { return page(i); });
         // Later definitions of the first pages, glued to the end-of-file marker.
         s.resize(s.size() - 1);
         for (int i = 0; i < 50; i++) s += obj_text(3 + i, page(i + 1, "/Rotate 270"));
         return s + "%%EOF\n";
     }},
    {"page_dictionaries_in_object_streams", [] { return objstm_doc(2000, 37); }},
    {"object_stream_pages_that_cannot_be_rebuilt",
     [] {
         // Every 97th page's text has no closing ">>": turning it fails, and the
         // message names the last such page, whichever part of the output holds it.
         return objstm_doc(2000, 37, [](int k) {
             std::string p = page(k);
             if (k % 97 == 5) p.resize(p.size() - 2);
             return p;
         });
     }},
    {"numbers_defined_twice_across_the_output",
     [] {
         // Each number from 3 on defined twice, the later one glued to the marker.
         std::string s = pages_doc(1500, [](int i) { return page(i); });
         s.resize(s.size() - 1);
         for (int i = 0; i < 1500; i += 3) s += obj_text(3 + i, page(i, "/Rotate 90"));
         return s + "%%EOF\n";
     }},
    {"streams_running_across_headers_the_table_names",
     [] {
         // Content streams 3.. whose /Length is wrong, every third one without
         // "endstream": the table is needed to end them, and bounds every one after.
         std::string s = "%PDF-1.7\n";
         std::vector<size_t> at;
         const int n = 300;
         std::string kids;
         for (int i = 0; i < n; i++) kids += std::to_string(3 + 2 * i) + " 0 R ";
         auto add = [&](const std::string& text) {
             at.push_back(s.size());
             s += text;
         };
         add(obj_text(1, "<< /Type /Catalog /Pages 2 0 R >>"));
         add(obj_text(2,
                      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>"));
         for (int i = 0; i < n; i++) {
             add(obj_text(3 + 2 * i, page(i, "/Contents " + std::to_string(4 + 2 * i) + " 0 R")));
             const std::string data = "q " + std::string(static_cast<size_t>(i % 13), 'Q');
             add(std::to_string(4 + 2 * i) + " 0 obj\n<< /Length " +
                 std::to_string(i % 2 ? 100000 : 2) + " >>\nstream\n" + data +
                 (i % 3 ? "\nendstream\nendobj\n" : "\n"));
         }
         return fixture::with_table(s, at);
     }},
    {"unclosed_dictionary_holding_many_headers",
     [] {
         // A dictionary that never closes, longer than a part's walking budget,
         // with headers inside it: the parts give up and finish on the calling thread.
         std::string junk = "9000 0 obj\n<< /Junk [";
         for (int i = 0; i < 60000; i++)
             junk += "(a) <61> 9001 0 obj << /K " + std::to_string(i) + " ";
         return pages_doc(
             100, [](int i) { return page(i); }, junk);
     }},
    // Page trees deep enough to be walked in parts, sound and with what makes a
    // walker give up deep inside: the answers are those of the walk in order.
    {"page_tree_of_many_levels_inheriting_rotation_and_boxes", [] { return tree_doc(4000, 5); }},
    {"page_tree_with_a_node_listed_twice",
     [] {
         return tree_doc(4000, 5, [](std::vector<std::string>& b) {
             // A node near the leaves listed again by a node in another subtree.
             swap_text(b[700], "/Kids [", "/Kids [" + std::to_string(300) + " 0 R ");
         });
     }},
    // Subtrees shared by two branches, near the root or two nodes listing each
    // other: the walk in parts gives up, and the walk in order walks each again.
    {"page_tree_with_a_high_subtree_listed_again_by_the_root",
     [] {
         return tree_doc(4000, 5, [](std::vector<std::string>& b) {
             // Node 995 holds 625 pages; the root lists it first as well.
             swap_text(b[1], "/Kids [", "/Kids [995 0 R ");
         });
     }},
    {"page_tree_with_two_nodes_listing_each_other",
     [] {
         return tree_doc(4000, 5, [](std::vector<std::string>& b) {
             // 996 and 1000 are nodes under different parents of the root's kids.
             swap_text(b[995], "/Kids [", "/Kids [1000 0 R ");
             swap_text(b[999], "/Kids [", "/Kids [996 0 R ");
         });
     }},
    {"page_tree_of_nodes_each_listing_the_next_twice",
     [] {
         std::vector<std::string> b{"<< /Type /Catalog /Pages 2 0 R >>"};
         for (int k = 2; k < 16 + 2; k++)
             b.push_back("<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R " +
                         std::to_string(k + 1) + " 0 R]" + (k % 5 == 0 ? " /Rotate 90" : "") +
                         " >>");
         b.push_back("<< /Type /Page /MediaBox [0 0 300 400] >>");
         return fixture::make_pdf(b);
     }},
    {"page_tree_with_a_page_listed_by_two_nodes",
     [] {
         return tree_doc(4000, 5, [](std::vector<std::string>& b) {
             swap_text(b[800], "/Kids [", "/Kids [" + std::to_string(b.size() - 5) + " 0 R ");
         });
     }},
    {"page_tree_with_a_cycle_deep_inside",
     [] {
         return tree_doc(4000, 5, [](std::vector<std::string>& b) {
             swap_text(b[900], "/Kids [", "/Kids [2 0 R ");
         });
     }},
    {"page_tree_with_a_missing_kid_deep_inside",
     [] {
         return tree_doc(4000, 5, [](std::vector<std::string>& b) {
             swap_text(b[950], "/Kids [", "/Kids [999999 0 R ");
         });
     }},
    {"page_tree_with_a_dictionary_among_kids_deep_inside",
     [] {
         return tree_doc(4000, 5, [](std::vector<std::string>& b) {
             swap_text(b[960], "/Kids [", "/Kids [<< /Type /Page >> ");
         });
     }},
    {"page_tree_with_a_kid_that_is_no_node",
     [] {
         return tree_doc(4000, 5,
                         [](std::vector<std::string>& b) { b[970] = "<< /Type /Catalog >>"; });
     }},
    {"not_a_pdf", [] { return std::string(100000, 'j'); }},
    {"no_pages",
     [] {
         return "%PDF-1.7\n" + obj_text(1, "<< /Type /Catalog /Pages 2 0 R >>") +
                obj_text(2, "<< /Type /Pages /Kids [] /Count 0 >>");
     }},
};

TEST_F(ParallelLoad, MadeUpInputsGiveTheSameOutcomeOnAnyNumberOfThreads) {
    for (const made_case& c : k_made) {
        const std::string path = fixture::write_temp(std::string(c.name) + ".pdf", c.make());
        expect_same(path, {2, 3, 16}, c.name);
    }
}

// The made-up documents load as meant, so that the comparison above is between
// real answers and not two failures.
TEST_F(ParallelLoad, MadeUpDocumentsLoadWithTheirPages) {
    const struct {
        const char* name;
        int32_t pages;
    } want[] = {{"many_small_pages", 3000},
                {"page_dictionaries_in_object_streams", 2000},
                {"unclosed_dictionary_holding_many_headers", 100},
                {"streams_running_across_headers_the_table_names", 300},
                {"page_tree_of_many_levels_inheriting_rotation_and_boxes", 4000},
                // The node listed again is walked again: its five pages count twice.
                {"page_tree_with_a_node_listed_twice", 4005},
                {"page_tree_with_a_page_listed_by_two_nodes", 4001},
                {"page_tree_with_a_high_subtree_listed_again_by_the_root", 4625},
                {"page_tree_of_nodes_each_listing_the_next_twice", 65536}};
    for (const auto& w : want) {
        for (const made_case& c : k_made) {
            if (std::string(c.name) != w.name) continue;
            const std::string path = fixture::write_temp(std::string(c.name) + ".pdf", c.make());
            const outcome o = load_on(path, 16);
            EXPECT_TRUE(o.loaded) << c.name << ": " << o.message;
            EXPECT_EQ(o.pages, w.pages) << c.name;
            EXPECT_EQ(o.all_turned.substr(0, 5), "%PDF-") << c.name;
        }
    }
    // The rewrite that must fail does, with the last page that cannot be rebuilt.
    for (const made_case& c : k_made) {
        if (std::string(c.name) != "object_stream_pages_that_cannot_be_rebuilt") continue;
        const std::string path = fixture::write_temp(std::string(c.name) + ".pdf", c.make());
        const outcome o = load_on(path, 16);
        ASSERT_TRUE(o.loaded) << o.message;
        EXPECT_EQ(o.all_turned, "failed to rebuild body for obj " + std::to_string(3 + 1945));
    }
}

TEST_F(ParallelLoad, CorpusGivesTheSameOutcomeOnAnyNumberOfThreads) {
    const std::string dir = fixture::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "corpus not present";
    for (const std::string& name : fixture::list_dir(dir)) {
        if (name.size() < 4 || name.substr(name.size() - 4) != ".pdf") continue;
        expect_same(dir + "/" + name, {3, 16}, name);
    }
}

// A file cut short or missing reads alike: the read's threads report the failure
// the single read would.
TEST_F(ParallelLoad, FailuresToReadGiveTheSameMessage) {
    const std::string missing = fixture::temp_dir() + "/no-such-file.pdf";
    const std::string empty = fixture::write_temp("parallel-empty.pdf", "");
    for (const std::string& path : {missing, empty, fixture::temp_dir()})
        expect_same(path, {2, 16}, path);
}

} // namespace

TEST(ThreadBudget, ReadsFolvaneThreads) {
    const struct {
        const char* value;
        int want; // 0: the default
    } cases[] = {{"1", 1},   {"7", 7},
                 {"64", 64}, {"1000", folvane::k_max_threads},
                 {"0", 0},   {"-3", 0},
                 {"4x", 0},  {"", 0},
                 {" 2", 0},  {"99999999999999999999", folvane::k_max_threads}};
    unsetenv("FOLVANE_THREADS");
    const int fallback = folvane::thread_budget();
    EXPECT_GE(fallback, 1);
    EXPECT_LE(fallback, folvane::k_default_threads);
    for (const auto& c : cases) {
        setenv("FOLVANE_THREADS", c.value, 1);
        EXPECT_EQ(folvane::thread_budget(), c.want ? c.want : fallback) << '"' << c.value << '"';
    }
    unsetenv("FOLVANE_THREADS");
}

// Steps whose work grows with objects give a small file of many of them threads,
// as a file of as many bytes would get; a few objects change nothing; no count,
// however large, goes past the budget.
TEST(ThreadBudget, ManySmallObjectsWeighAsTheirBytes) {
    folvane::set_parallel_min_bytes(-1);
    setenv("FOLVANE_THREADS", "8", 1);
    const int64_t mb = int64_t{1} << 20;
    const struct {
        int64_t len, items;
        int want;
    } cases[] = {
        {mb, 0, 1},             // small and few
        {mb, 1000, 1},          // small and still few
        {mb, 64 * 1024, 4},     // 32 MiB worth of objects in 1 MiB
        {160 * mb, 1000, 8},    // large: the bytes decide
        {mb, INT64_MAX / 2, 8}, // no overflow, the budget holds
    };
    for (const auto& c : cases)
        EXPECT_EQ(folvane::threads_for_items(c.len, c.items), c.want) << c.len << " " << c.items;
    unsetenv("FOLVANE_THREADS");
}

TEST(RunParallel, RunsEveryTaskOnceAndRethrowsAfterJoining) {
    for (int threads : {1, 2, 9}) {
        std::vector<int> hits(1000, 0);
        folvane::run_parallel(hits.size(), threads, [&](size_t i) { hits[i]++; });
        EXPECT_EQ(std::vector<int>(1000, 1), hits) << threads;
        EXPECT_THROW(folvane::run_parallel(100, threads,
                                           [](size_t i) {
                                               if (i == 42) throw std::bad_alloc();
                                           }),
                     std::bad_alloc)
            << threads;
    }
}
