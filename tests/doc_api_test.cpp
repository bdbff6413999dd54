// The document interface: the answers of one open against the session's, turns
// and set rotations, both save forms, argument checks, error kinds and errno, and
// documents used on two threads at once.
#include "folvane.h"
#include "session.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using fixture::make_pdf;
using fixture::read_file;
using fixture::write_temp;

std::string err() {
    return folvane_last_error();
}

// Closes a document at the end of a scope.
struct doc_ptr {
    folvane_doc* d;
    explicit doc_ptr(folvane_doc* doc) : d(doc) {}
    ~doc_ptr() { folvane_doc_close(d); }
    doc_ptr(const doc_ptr&) = delete;
    doc_ptr& operator=(const doc_ptr&) = delete;
    operator folvane_doc*() const { return d; } // NOLINT(google-explicit-constructor)
};

// Six pages: 1 and 2 inherit /Rotate 90 and a MediaBox from their node, 2 has a
// CropBox inside it; 3 has its own /Rotate 180 and a fractional MediaBox; 4 has no
// MediaBox anywhere; 5 has /Rotate 45 (not a quarter turn); 6 a CropBox larger
// than its MediaBox, cut to it.
std::string six_pages() {
    return make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R 8 0 R 9 0 R] /Count 6 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /Rotate 90 "
        "/MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 3 0 R >>",
        "<< /Type /Page /Parent 3 0 R /CropBox [10 10 310 410] >>",
        "<< /Type /Page /Parent 2 0 R /Rotate 180 /MediaBox [0 0 595.276 841.89] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Rotate 45 /MediaBox [0 0 100 200] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /CropBox [-50 0 200 400] >>",
    });
}

struct size_answer {
    int result;
    std::string width, height;
};

size_answer size_of(const folvane_doc* d, int page) {
    char w[FOLVANE_NUMBER_MAX], h[FOLVANE_NUMBER_MAX];
    size_answer a;
    a.result = folvane_doc_size(d, page, w, h);
    a.width = w;
    a.height = h;
    return a;
}

TEST(DocApi, AnswersEveryPageAsTheSessionDoes) {
    const std::string path = write_temp("doc_six.pdf", six_pages());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    EXPECT_EQ(err(), "");
    EXPECT_EQ(folvane_last_error_kind(), FOLVANE_OK);
    ASSERT_EQ(folvane_doc_page_count(d), 6);
    struct {
        int rotation, known;
        const char *width, *height;
    } want[] = {
        {90, 1, "792", "612"},  {90, 1, "400", "300"}, {180, 1, "595.276", "841.89"},
        {0, 0, "null", "null"}, {45, 1, "100", "200"}, {0, 1, "200", "300"},
    };
    folvane::session s;
    ASSERT_TRUE(s.load(path.c_str()));
    for (int p = 1; p <= 6; p++) {
        const auto& w = want[p - 1];
        EXPECT_EQ(folvane_doc_rotation(d, p), w.rotation) << "page " << p;
        EXPECT_EQ(folvane_doc_rotation(d, p), s.rotation(p)) << "page " << p;
        EXPECT_EQ(folvane_doc_rotation(d, p), folvane_get_rotation(path.c_str(), p));
        const size_answer a = size_of(d, p);
        const folvane::page_size z = s.size(p);
        EXPECT_EQ(a.result, w.known) << "page " << p;
        EXPECT_EQ(a.width, w.width) << "page " << p;
        EXPECT_EQ(a.height, w.height) << "page " << p;
        EXPECT_EQ(a.result == 1, z.known);
        if (z.known) {
            EXPECT_EQ(a.width, z.width);
            EXPECT_EQ(a.height, z.height);
        }
        EXPECT_EQ(err(), "");
    }
}

TEST(DocApi, TurnsAndSetsListsAndAllPages) {
    const std::string path = write_temp("doc_turns.pdf", six_pages());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    const int two_and_three[] = {2, 3};
    const int twice[] = {1, 1};
    const int three[] = {3};
    struct step {
        bool set;
        const int* pages;
        int count, degrees;
        int rotations[6];
    } steps[] = {
        {false, two_and_three, 2, 90, {90, 180, 270, 0, 45, 0}},
        // Named twice, turned once.
        {false, twice, 2, 90, {180, 180, 270, 0, 45, 0}},
        // Every page; 45 counts as 0 when turned.
        {false, nullptr, 0, -90, {90, 90, 180, 270, 270, 270}},
        {true, three, 1, 450, {90, 90, 90, 270, 270, 270}},
        {true, nullptr, 0, -180, {180, 180, 180, 180, 180, 180}},
        // An empty list records nothing.
        {false, three, 0, 90, {180, 180, 180, 180, 180, 180}},
        {false, nullptr, 0, 360, {180, 180, 180, 180, 180, 180}},
    };
    int i = 0;
    for (const step& st : steps) {
        const int ok = st.set ? folvane_doc_set_rotation(d, st.pages, st.count, st.degrees)
                              : folvane_doc_turn(d, st.pages, st.count, st.degrees);
        EXPECT_EQ(ok, 1) << "step " << i << ": " << err();
        EXPECT_EQ(err(), "");
        for (int p = 1; p <= 6; p++)
            EXPECT_EQ(folvane_doc_rotation(d, p), st.rotations[p - 1])
                << "step " << i << " page " << p;
        i++;
    }
    // The size follows the turns: page 1 at 180 shows its MediaBox upright.
    const size_answer a = size_of(d, 1);
    EXPECT_EQ(a.width, "612");
    EXPECT_EQ(a.height, "792");
}

TEST(DocApi, ABadTurnRecordsNothing) {
    const std::string path = write_temp("doc_bad_turn.pdf", six_pages());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    const int out_late[] = {1, 7};
    const int out_zero[] = {0, 2};
    const int one[] = {1};
    struct {
        bool set;
        const int* pages;
        int count, degrees;
        const char* message;
    } cases[] = {
        {false, out_late, 2, 90, "page 7 out of range (document has 6 pages)"},
        {true, out_zero, 2, 90, "page 0 out of range (document has 6 pages)"},
        {false, one, -1, 90, "page_count must be >= 0 (got -1)"},
        {false, nullptr, 1, 90, "pages array is NULL"},
        {false, one, 1, 45, "degrees must be a multiple of 90 (got 45)"},
        {true, nullptr, 0, 100, "degrees must be a multiple of 90 (got 100)"},
    };
    for (const auto& c : cases) {
        const int ok = c.set ? folvane_doc_set_rotation(d, c.pages, c.count, c.degrees)
                             : folvane_doc_turn(d, c.pages, c.count, c.degrees);
        EXPECT_EQ(ok, 0) << c.message;
        EXPECT_EQ(err(), c.message);
        EXPECT_EQ(folvane_last_error_kind(), FOLVANE_ERR_ARGUMENT);
        EXPECT_EQ(folvane_last_errno(), 0);
    }
    EXPECT_EQ(folvane_doc_rotation(d, 1), 90);
    EXPECT_EQ(folvane_doc_rotation(d, 2), 90);
    // Nothing was recorded, so a save copies the input as it is.
    const std::string out = fixture::temp_dir() + "/doc_bad_turn_out.pdf";
    ASSERT_EQ(folvane_doc_save(d, out.c_str(), 0), 1) << err();
    EXPECT_EQ(read_file(out), read_file(path));
    const std::string inc = fixture::temp_dir() + "/doc_bad_turn_inc.pdf";
    ASSERT_EQ(folvane_doc_save(d, inc.c_str(), FOLVANE_SAVE_INCREMENTAL), 1) << err();
    EXPECT_EQ(read_file(inc), read_file(path));
}

TEST(DocApi, SavesInBothForms) {
    const std::string bytes = six_pages();
    const std::string path = write_temp("doc_save.pdf", bytes);
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    const int pages[] = {1, 4};
    ASSERT_EQ(folvane_doc_turn(d, pages, 2, 90), 1);
    ASSERT_EQ(folvane_doc_set_rotation(d, pages + 1, 1, 270), 1);
    ASSERT_EQ(folvane_doc_turn(d, nullptr, 0, 180), 1);
    const int want[] = {0, 270, 0, 90, 180, 180};
    for (const int flags : {0, FOLVANE_SAVE_INCREMENTAL}) {
        const std::string out = fixture::temp_dir() + "/doc_save_" + std::to_string(flags) + ".pdf";
        ASSERT_EQ(folvane_doc_save(d, out.c_str(), flags), 1) << err();
        EXPECT_EQ(err(), "");
        for (int p = 1; p <= 6; p++)
            EXPECT_EQ(folvane_get_rotation(out.c_str(), p), want[p - 1])
                << "flags " << flags << " page " << p;
        const std::string written = read_file(out);
        if (flags == FOLVANE_SAVE_INCREMENTAL) {
            // The input's bytes, then the update.
            ASSERT_GT(written.size(), bytes.size());
            EXPECT_EQ(written.compare(0, bytes.size(), bytes), 0);
        }
    }
    // The turns stay recorded, and the input is unchanged by saves elsewhere.
    EXPECT_EQ(folvane_doc_rotation(d, 1), 0);
    EXPECT_EQ(read_file(path), bytes);
    // Saved over its own input, incrementally: the input grows by the update.
    ASSERT_EQ(folvane_doc_save(d, path.c_str(), FOLVANE_SAVE_INCREMENTAL), 1) << err();
    for (int p = 1; p <= 6; p++) EXPECT_EQ(folvane_get_rotation(path.c_str(), p), want[p - 1]);
}

TEST(DocApi, AnIncrementalSaveRefusesAChangedInput) {
    const std::string bytes = six_pages();
    const std::string out = fixture::temp_dir() + "/doc_changed_out.pdf";
    // Appended to, rewritten with the same bytes at a later time, or replaced.
    enum { appended, touched, replaced };
    for (int how : {appended, touched, replaced}) {
        const std::string path = write_temp("doc_changed.pdf", bytes);
        doc_ptr d(folvane_doc_open(path.c_str()));
        ASSERT_NE(d.d, nullptr) << err();
        ASSERT_EQ(folvane_doc_turn(d, nullptr, 0, 90), 1);
        write_temp("doc_changed_out.pdf", "what was there");
        if (how == appended) {
            write_temp("doc_changed.pdf", bytes + "% a comment\n");
        } else if (how == touched) {
            ASSERT_TRUE(fixture::touch_later(path));
        } else {
            const std::string other = write_temp("doc_changed_new.pdf", bytes);
            std::error_code ec; // replacing a file that exists, as on Windows too
            std::filesystem::rename(other, path, ec);
            ASSERT_FALSE(ec) << ec.message();
        }
        EXPECT_EQ(folvane_doc_save(d, out.c_str(), FOLVANE_SAVE_INCREMENTAL), 0) << how;
        EXPECT_EQ(err(), "input file changed since it was opened: " + path);
        EXPECT_EQ(folvane_last_error_kind(), FOLVANE_ERR_CHANGED);
        EXPECT_EQ(folvane_last_errno(), 0);
        EXPECT_EQ(read_file(out), "what was there");
        // The full form writes what was opened.
        ASSERT_EQ(folvane_doc_save(d, out.c_str(), 0), 1) << err();
        EXPECT_EQ(folvane_get_rotation(out.c_str(), 3), 270);
    }
}

TEST(DocApi, NullArguments) {
    const std::string path = write_temp("doc_null.pdf", six_pages());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    char w[FOLVANE_NUMBER_MAX] = "x", h[FOLVANE_NUMBER_MAX] = "y";
    const int one[] = {1};
    struct {
        int result, expected;
        const char* message;
    } cases[] = {
        {folvane_doc_open(nullptr) == nullptr, 1, "NULL path argument"},
        {folvane_doc_page_count(nullptr), -1, "NULL document"},
        {folvane_doc_rotation(nullptr, 1), -1, "NULL document"},
        {folvane_doc_size(nullptr, 1, w, h), -1, "NULL document"},
        {folvane_doc_size(d, 1, nullptr, h), -1, "NULL size argument"},
        {folvane_doc_size(d, 1, w, nullptr), -1, "NULL size argument"},
        {folvane_doc_turn(nullptr, one, 1, 90), 0, "NULL document"},
        {folvane_doc_set_rotation(nullptr, nullptr, 0, 90), 0, "NULL document"},
        {folvane_doc_save(nullptr, "out.pdf", 0), 0, "NULL document"},
        {folvane_doc_save(d, nullptr, 0), 0, "NULL path argument"},
        {folvane_doc_save(d, "out.pdf", 2), 0,
         "flags must be 0 or FOLVANE_SAVE_INCREMENTAL (got 2)"},
    };
    int i = 0;
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << "case " << i++;
    // Each again, to read its own message and kind.
    const auto check = [](int got, int want, const char* message) {
        EXPECT_EQ(got, want) << message;
        EXPECT_EQ(err(), message);
        EXPECT_EQ(folvane_last_error_kind(), FOLVANE_ERR_ARGUMENT);
        EXPECT_EQ(folvane_last_errno(), 0);
    };
    check(folvane_doc_open(nullptr) == nullptr, 1, "NULL path argument");
    check(folvane_doc_page_count(nullptr), -1, "NULL document");
    check(folvane_doc_rotation(nullptr, 1), -1, "NULL document");
    check(folvane_doc_size(nullptr, 1, w, h), -1, "NULL document");
    check(folvane_doc_size(d, 1, nullptr, h), -1, "NULL size argument");
    check(folvane_doc_turn(nullptr, one, 1, 90), 0, "NULL document");
    check(folvane_doc_set_rotation(nullptr, nullptr, 0, 90), 0, "NULL document");
    check(folvane_doc_save(nullptr, "out.pdf", 0), 0, "NULL document");
    check(folvane_doc_save(d, nullptr, FOLVANE_SAVE_INCREMENTAL), 0, "NULL path argument");
    check(folvane_doc_save(d, "out.pdf", -1), 0,
          "flags must be 0 or FOLVANE_SAVE_INCREMENTAL (got -1)");
    // Pages out of range, for the questions.
    check(folvane_doc_rotation(d, 0), -1, "page 0 out of range (document has 6 pages)");
    check(folvane_doc_rotation(d, 7), -1, "page 7 out of range (document has 6 pages)");
    check(folvane_doc_size(d, 7, w, h), -1, "page 7 out of range (document has 6 pages)");
    EXPECT_STREQ(w, "");
    EXPECT_STREQ(h, "");
    // Closing NULL does nothing, and closing leaves the text as it is.
    folvane_doc_close(nullptr);
    EXPECT_EQ(err(), "page 7 out of range (document has 6 pages)");
}

TEST(DocApi, FileFailuresGiveTheirKindAndErrno) {
    const std::string dir = fixture::temp_dir();
    const std::string missing = dir + "/doc_missing.pdf";
    EXPECT_EQ(folvane_doc_open(missing.c_str()), nullptr);
    EXPECT_EQ(err(), "cannot open " + missing);
    EXPECT_EQ(folvane_last_error_kind(), FOLVANE_ERR_OPEN);
    EXPECT_EQ(folvane_last_errno(), ENOENT);
    // Reading them changes nothing.
    EXPECT_EQ(folvane_last_errno(), ENOENT);
    EXPECT_EQ(folvane_last_error_kind(), FOLVANE_ERR_OPEN);
    // The seven set the kind and errno too.
    EXPECT_EQ(folvane_get_rotation(missing.c_str(), 1), -1);
    EXPECT_EQ(folvane_last_errno(), ENOENT);
    EXPECT_EQ(folvane_doc_open(dir.c_str()), nullptr);
    EXPECT_EQ(folvane_last_error_kind(), FOLVANE_ERR_OPEN);
    EXPECT_EQ(folvane_last_errno(), EISDIR);

    const struct {
        const char* name;
        std::string bytes;
        int kind;
    } bad[] = {
        {"doc_empty.pdf", "", FOLVANE_ERR_NOT_PDF},
        {"doc_text.pdf", "just some text\n", FOLVANE_ERR_NOT_PDF},
        {"doc_encrypted.pdf",
         make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R >>", "<< /Filter /Standard /V 1 /R 2 >>"},
                  "/Encrypt 4 0 R"),
         FOLVANE_ERR_ENCRYPTED},
        {"doc_no_pages.pdf", make_pdf({"<< /Type /Catalog >>"}), FOLVANE_ERR_DAMAGED},
    };
    for (const auto& b : bad) {
        const std::string path = write_temp(b.name, b.bytes);
        EXPECT_EQ(folvane_doc_open(path.c_str()), nullptr) << b.name;
        EXPECT_EQ(folvane_last_error_kind(), b.kind) << b.name << ": " << err();
        EXPECT_EQ(folvane_last_errno(), 0) << b.name;
    }

    // A save into a directory that does not exist.
    const std::string path = write_temp("doc_write_fail.pdf", six_pages());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    ASSERT_EQ(folvane_doc_turn(d, nullptr, 0, 90), 1);
    const std::string nowhere = dir + "/no/such/dir/out.pdf";
    for (const int flags : {0, FOLVANE_SAVE_INCREMENTAL}) {
        EXPECT_EQ(folvane_doc_save(d, nowhere.c_str(), flags), 0);
        EXPECT_EQ(folvane_last_error_kind(), FOLVANE_ERR_WRITE) << err();
        EXPECT_EQ(folvane_last_errno(), ENOENT) << err();
    }
    // A success clears both.
    EXPECT_EQ(folvane_doc_page_count(d), 6);
    EXPECT_EQ(folvane_last_error_kind(), FOLVANE_OK);
    EXPECT_EQ(folvane_last_errno(), 0);
}

TEST(DocApi, TwoDocumentsOnTwoThreads) {
    const std::string a = write_temp("doc_thread_a.pdf", six_pages());
    const std::string b = write_temp("doc_thread_b.pdf", six_pages());
    const auto work = [](const std::string& path, int degrees, int* failures) {
        doc_ptr d(folvane_doc_open(path.c_str()));
        if (!d.d) {
            ++*failures;
            return;
        }
        for (int round = 0; round < 200; round++) {
            if (folvane_doc_turn(d, nullptr, 0, degrees) != 1) ++*failures;
            for (int p = 1; p <= 6; p++) {
                char w[FOLVANE_NUMBER_MAX], h[FOLVANE_NUMBER_MAX];
                if (folvane_doc_size(d, p, w, h) < 0) ++*failures;
            }
            // A failure on this thread names this thread's document only.
            if (folvane_doc_rotation(d, 7) != -1 ||
                std::string(folvane_last_error()) != "page 7 out of range (document has 6 pages)")
                ++*failures;
        }
        const std::string out = path + ".out";
        if (folvane_doc_save(d, out.c_str(), FOLVANE_SAVE_INCREMENTAL) != 1) ++*failures;
    };
    int fa = 0, fb = 0;
    std::thread ta(work, a, 90, &fa), tb(work, b, 180, &fb);
    ta.join();
    tb.join();
    EXPECT_EQ(fa, 0);
    EXPECT_EQ(fb, 0);
    // 200 quarter turns bring a page back; 200 half turns too.
    EXPECT_EQ(folvane_get_rotation((a + ".out").c_str(), 3), 180);
    EXPECT_EQ(folvane_get_rotation((b + ".out").c_str(), 3), 180);
    EXPECT_EQ(folvane_get_rotation((a + ".out").c_str(), 5), 0);
}

} // namespace
