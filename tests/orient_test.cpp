// Orientation through the session: generated pages whose text runs in known
// directions, read after both loads, and hostile content bounded in time.
#include "orient_pages.hpp"
#include "session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using folvane::orient_method;
using folvane::page_orientation;
using namespace orient_pages;

namespace {

// One page and the turn it needs (-1: unknown).
struct page_case {
    const char* name;
    int expected;
    // Adds the page to b.
    void (*build)(builder& b);
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// Text strings of 2-byte codes: n glyphs.
std::string two_byte_glyphs(int n) {
    return "<" + repeat("0041", n) + ">";
}

const std::vector<page_case>& cases() {
    static const std::vector<page_case> v = {
        {"tm_0", 0, [](builder& b) { b.page(text_by_tm(0)); }},
        {"tm_90", 90, [](builder& b) { b.page(text_by_tm(1)); }},
        {"tm_180", 180, [](builder& b) { b.page(text_by_tm(2)); }},
        {"tm_270", 270, [](builder& b) { b.page(text_by_tm(3)); }},
        {"cm_90", 90, [](builder& b) { b.page(text_by_cm(1)); }},
        {"cm_180", 180, [](builder& b) { b.page(text_by_cm(2)); }},
        {"cm_270", 270, [](builder& b) { b.page(text_by_cm(3)); }},
        // Text and CTM turned together: a half turn and a quarter make three quarters.
        {"tm_and_cm", 270,
         [](builder& b) { b.page("q " + quarter(1) + " 0 0 cm " + text_by_tm(2) + "Q"); }},
        // A /Rotate that already shows the text upright.
        {"compensated_90", 0, [](builder& b) { b.page(text_by_tm(1), "/Rotate 90"); }},
        {"compensated_270", 0, [](builder& b) { b.page(text_by_cm(3), "/Rotate -90"); }},
        // A /Rotate that turns upright text away: it must be turned back.
        {"rotated_upright", 270, [](builder& b) { b.page(text_by_tm(0), "/Rotate 90"); }},
        {"rotated_wrong", 90, [](builder& b) { b.page(text_by_tm(3), "/Rotate 180"); }},
        // The rotation inherited from a node.
        {"inherited_compensated", 0,
         [](builder& b) { b.page(text_by_tm(2), "", b.node("/Rotate 180")); }},
        {"inherited_own_wins", 90,
         [](builder& b) { b.page(text_by_tm(2), "/Rotate 90", b.node("/Rotate 180")); }},
        // Text inside a form drawn with a turning /Matrix, reached through inherited
        // resources, with a q/Q inside that must not undo the matrix.
        {"form_matrix", 90,
         [](builder& b) {
             const int form =
                 b.stream("q Q " + text_by_tm(0), false,
                          " /Type /XObject /Subtype /Form /BBox [0 0 500 500] /Matrix [" +
                              quarter(1) + " 0 0] /Resources << /Font << /F1 3 0 R >> >>");
             const int node =
                 b.node("/Resources << /XObject << /Fm " + std::to_string(form) + " 0 R >> >>");
             const int c = b.stream("q 1 0 0 1 10 10 cm /Fm Do Q");
             b.page_with("/Contents " + std::to_string(c) + " 0 R", node, false);
         }},
        // Upright vertical writing: 2-byte codes, glyphs upright.
        {"vertical_upright", 0,
         [](builder& b) {
             b.page("BT /V 12 Tf 1 0 0 1 300 700 Tm " + two_byte_glyphs(30) + " Tj ET");
         }},
        {"vertical_turned", 90,
         [](builder& b) {
             b.page("BT /V 12 Tf " + quarter(1) + " 300 700 Tm " + two_byte_glyphs(30) + " Tj ET");
         }},
        // 30 bytes of a 2-byte font are 15 glyphs: too few to judge.
        {"two_byte_counted_as_pairs", -1,
         [](builder& b) {
             b.page("BT /H 12 Tf " + quarter(1) + " 0 0 Tm " + two_byte_glyphs(15) + " Tj ET");
         }},
        {"flate_contents", 180, [](builder& b) { b.page(text_by_cm(2), "", 2, true); }},
        // Contents split over two streams in the middle of a text object.
        {"contents_array", 270,
         [](builder& b) {
             const int c1 = b.stream("BT /F1 12 Tf " + quarter(3));
             const int c2 = b.stream(" 0 0 Tm " + k_line + " Tj ET", true);
             b.page_with("/Contents [" + std::to_string(c1) + " 0 R " + std::to_string(c2) +
                         " 0 R]");
         }},
        // TJ arrays, ' and ", invisible text (an OCR layer) and a negative size.
        {"tj_array_invisible", 90,
         [](builder& b) {
             b.page("BT 3 Tr /F1 10 Tf " + quarter(1) +
                    " 0 0 Tm [(The quick) -250 (brown fox) 120 <6a756d7073>] TJ (over the) ' 1 2 "
                    "(lazy dog) \" ET");
         }},
        {"negative_font_size", 180,
         [](builder& b) { b.page("BT /F1 -12 Tf 1 0 0 1 0 0 Tm " + k_line + " Tj ET"); }},
        // A q/Q pair restores the CTM before the text.
        {"q_restores", 0,
         [](builder& b) { b.page("q " + quarter(1) + " 0 0 cm Q " + text_by_tm(0)); }},
        // Bytes of an inline image that look like operators are not read as such.
        {"inline_image_passed_over", 90,
         [](builder& b) {
             b.page("BI /W 4 /H 1 /BPC 8 /CS /G ID " + repeat("(x) Tj ", 30) + " EI " +
                    text_by_tm(1));
         }},
        // No text: unknown, whatever the drawing.
        {"no_text", -1, [](builder& b) { b.page("q 1 0 0 1 0 0 cm 0 0 100 100 re f Q"); }},
        {"no_contents", -1, [](builder& b) { b.page_with(""); }},
        {"too_little_text", -1, [](builder& b) { b.page(text_by_tm(1, "(Figure 1) Tj")); }},
    };
    return v;
}

std::string cases_file() {
    builder b;
    for (const page_case& c : cases()) c.build(b);
    return fixture::write_temp("cases.pdf", b.bytes());
}

std::vector<page_orientation> orient_all(const folvane::session& s) {
    std::vector<int32_t> pages;
    for (int32_t p = 1; p <= s.page_count(); p++) pages.push_back(p);
    std::vector<page_orientation> out(pages.size());
    EXPECT_TRUE(s.orient(pages, out)) << folvane::session::last_error();
    return out;
}

void expect_cases(const std::vector<page_orientation>& got, const char* how) {
    ASSERT_EQ(got.size(), cases().size()) << how;
    for (size_t i = 0; i < got.size(); i++) {
        const page_case& c = cases()[i];
        EXPECT_EQ(got[i].turn, c.expected) << how << ": " << c.name;
        if (c.expected >= 0) {
            EXPECT_EQ(got[i].method, orient_method::text) << how << ": " << c.name;
            EXPECT_DOUBLE_EQ(got[i].confidence, 1.0) << how << ": " << c.name;
        } else {
            EXPECT_EQ(got[i].method, orient_method::none) << how << ": " << c.name;
            EXPECT_STRNE(got[i].why, "") << how << ": " << c.name;
        }
    }
}

} // namespace

TEST(Orient, KnownPagesAfterEitherLoad) {
    const std::string path = cases_file();
    folvane::session full, lazy;
    ASSERT_TRUE(full.load(path.c_str())) << folvane::session::last_error();
    expect_cases(orient_all(full), "load");
    ASSERT_TRUE(lazy.load_incremental(path.c_str())) << folvane::session::last_error();
    expect_cases(orient_all(lazy), "load_incremental");
}

TEST(Orient, AnswersFollowRecordedTurns) {
    const std::string path = cases_file();
    folvane::session s;
    ASSERT_TRUE(s.load(path.c_str()));
    s.turn_all(folvane::turn_mode::by, 90);
    const std::vector<page_orientation> got = orient_all(s);
    for (size_t i = 0; i < got.size(); i++) {
        const int e = cases()[i].expected;
        EXPECT_EQ(got[i].turn, e < 0 ? -1 : (e + 270) % 360) << cases()[i].name;
    }
}

TEST(Orient, ManyPagesOnThreadsAgree) {
    builder b;
    for (int i = 0; i < 400; i++) b.page(text_by_tm(i % 4), i % 3 ? "" : "/Rotate 90", 2, i % 2);
    const std::string path = fixture::write_temp("many.pdf", b.bytes());
    folvane::session s;
    ASSERT_TRUE(s.load(path.c_str()));
    const std::vector<page_orientation> got = orient_all(s);
    for (int i = 0; i < 400; i++)
        EXPECT_EQ(got[static_cast<size_t>(i)].turn, ((i % 4) * 90 - (i % 3 ? 0 : 90) + 360) % 360)
            << "page " << i + 1;
}

TEST(Orient, MixedDirectionsHaveLowConfidence) {
    builder b;
    b.page(text_by_tm(0) + text_by_tm(1) + text_by_tm(1)); // two lines in three turned
    b.page(text_by_tm(0) + text_by_tm(1));                 // half and half
    const std::string path = fixture::write_temp("mixed.pdf", b.bytes());
    folvane::session s;
    ASSERT_TRUE(s.load(path.c_str()));
    const std::vector<page_orientation> got = orient_all(s);
    EXPECT_EQ(got[0].turn, 90);
    EXPECT_NEAR(got[0].confidence, 2.0 / 3, 1e-9);
    EXPECT_NEAR(got[1].confidence, 0.5, 1e-9);
}

TEST(Orient, PageOutOfRangeIsRefused) {
    const std::string path = cases_file();
    folvane::session s;
    ASSERT_TRUE(s.load(path.c_str()));
    const int32_t pages[] = {1, 9999};
    page_orientation out[2];
    EXPECT_FALSE(s.orient(pages, out));
    EXPECT_NE(std::string(folvane::session::last_error()).find("9999"), std::string::npos);
    EXPECT_EQ(out[0].turn, -1); // out unchanged
}

// A page with no text that one image covers is handed to the image method, drawn
// through its CTM; a small image is not.
TEST(Orient, ScannedPageGoesToTheImageMethod) {
    builder b;
    const int image = b.stream("\x80", false,
                               " /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                               "/BitsPerComponent 8 /ColorSpace /DeviceGray");
    const std::string res = "/Resources << /XObject << /Im " + std::to_string(image) + " 0 R >> >>";
    b.page_with("/Contents " + std::to_string(b.stream("q 0 792 -612 0 612 0 cm /Im Do Q")) +
                " 0 R " + res);
    b.page_with("/Contents " + std::to_string(b.stream("q 100 0 0 100 0 0 cm /Im Do Q")) + " 0 R " +
                res);
    const std::string path = fixture::write_temp("scan.pdf", b.bytes());
    folvane::session full, lazy;
    ASSERT_TRUE(full.load(path.c_str()));
    ASSERT_TRUE(lazy.load_incremental(path.c_str()));
    const std::vector<page_orientation> got = orient_all(full), lazy_got = orient_all(lazy);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].method, orient_method::text);
    EXPECT_STRNE(got[0].why, "no text");
    EXPECT_EQ(got[1].turn, -1);
    EXPECT_STREQ(got[1].why, "no text");
    // The lazy reading judges the same image the same way.
    ASSERT_EQ(lazy_got.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(lazy_got[i].turn, got[i].turn) << i;
        EXPECT_EQ(lazy_got[i].method, got[i].method) << i;
        EXPECT_STREQ(lazy_got[i].why, got[i].why) << i;
    }
}

// Hostile content: each page answers, in bounded time.
TEST(Orient, HostileContentIsBounded) {
    builder b;
    // Deeply nested forms, each drawing the next, and a cycle back to the first.
    const int first = static_cast<int>(5 + 1);
    for (int i = 0; i < 200; i++) {
        const int next = i + 1 < 200 ? first + i + 1 : first;
        b.stream("q /X Do Q " + text_by_tm(1), false,
                 " /Subtype /Form /Resources << /Font << /F1 3 0 R >> /XObject << /X " +
                     std::to_string(next) + " 0 R >> >>");
    }
    b.page_with("/Contents " + std::to_string(b.stream("/X Do")) +
                " 0 R /Resources << /XObject << /X " + std::to_string(first) + " 0 R >> >>");
    // q without Q, a million times; endless operands; an unterminated string.
    b.page(repeat("q ", 1 << 20) + text_by_tm(2));
    b.page(repeat("1 ", 1 << 20) + repeat("[ (x) ", 1 << 16) + text_by_tm(3));
    b.page(text_by_tm(1) + "BT (never closed");
    // A Flate bomb: 64 MiB of spaces behind 64 KiB, then text.
    b.page(std::string(size_t{64} << 20, ' ') + text_by_tm(1), "", 2, true);
    // A form whose content ends in operands that the page's operator after it
    // must not take (the form's decoded bytes are gone by then).
    const int tail = b.stream("/F1 (dangling", true, " /Subtype /Form");
    b.page_with("/Contents " + std::to_string(b.stream("/T Do 12 Tf Tj " + text_by_tm(3))) +
                " 0 R /Resources << /Font << /F1 3 0 R >> /XObject << /T " + std::to_string(tail) +
                " 0 R >> >>");
    // A hundred thousand font names, each asked for once.
    std::string fonts, calls;
    for (int i = 0; i < 100000; i++) {
        fonts += "/F" + std::to_string(i) + "x 3 0 R ";
        calls += "/F" + std::to_string(i) + "x 1 Tf ";
    }
    b.page_with("/Contents " + std::to_string(b.stream(calls + text_by_tm(2))) +
                " 0 R /Resources << /Font << " + fonts + " /F1 3 0 R >> >>");
    const std::string path = fixture::write_temp("hostile.pdf", b.bytes());
    folvane::session s;
    ASSERT_TRUE(s.load(path.c_str())) << folvane::session::last_error();
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<page_orientation> got = orient_all(s);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(got.size(), 7u);
    // The nested forms are read to their bound, the deepest text still counted.
    EXPECT_EQ(got[0].turn, 90);
    EXPECT_EQ(got[1].turn, 180);
    EXPECT_EQ(got[2].turn, 270);
    EXPECT_EQ(got[3].turn, 90);
    EXPECT_EQ(got[4].turn, -1); // the bomb is cut off before its text
    EXPECT_EQ(got[5].turn, 270);
    EXPECT_EQ(got[6].turn, 180);
    EXPECT_LT(secs, 20.0);
}

// Pages that each inflate one bomb, judged on eight threads: the peak memory
// stays within the bound the hostile suite sets, whatever the bombs would fill.
TEST(Orient, BombsOnThreadsStayInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "shadow memory makes resident sizes meaningless";
#elif defined(_WIN32)
    GTEST_SKIP() << "measured in a forked child, which Windows has not";
#else
    builder b;
    const int bomb = b.stream(std::string(size_t{256} << 20, ' ') + text_by_tm(1), true);
    for (int i = 0; i < 32; i++) b.page_with("/Contents " + std::to_string(bomb) + " 0 R");
    const std::string bytes = b.bytes();
    const std::string path = fixture::write_temp("bombs.pdf", bytes);
    // What this process holds now, which the child starts from.
    long long resident_pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        long long size_pages = 0;
        if (std::fscanf(f, "%lld %lld", &size_pages, &resident_pages) != 2) resident_pages = 0;
        std::fclose(f);
    }
    const long long held = resident_pages * sysconf(_SC_PAGESIZE);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("FOLVANE_THREADS", "8", 1);
        folvane::session s;
        if (!s.load(path.c_str())) _exit(2);
        std::vector<int32_t> pages(32);
        for (int32_t i = 0; i < 32; i++) pages[static_cast<size_t>(i)] = i + 1;
        std::vector<page_orientation> out(32);
        _exit(s.orient(pages, out) && out[31].turn == -1 ? 0 : 3);
    }
    int status = 0;
    rusage ru{};
    ASSERT_EQ(wait4(child, &status, 0, &ru), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const long long mib = 1024 * 1024;
    const long long peak = static_cast<long long>(ru.ru_maxrss) * 1024;
    const long long bound = held + 64 * mib + 16 * static_cast<long long>(bytes.size());
    EXPECT_LT(peak, bound) << "peak " << peak / mib << " MiB, file " << bytes.size() << " bytes";
#endif
}
