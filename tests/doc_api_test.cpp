// The document interface: the answers of one open against the session's, turns
// and set rotations, orientation answers, both save forms, argument checks, error
// kinds and errno, and documents used on two threads at once.
#include "folvane.h"
#include "orient_pages.hpp"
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

// Copies the library's text into a string, so EXPECT_EQ compares contents rather than pointers.
// After a macro's << it runs only when the check has failed, so it does not disturb a passing
// test.
std::string err() {
    return folvane_last_error();
}

// Closes a document at the end of a scope.
struct doc_ptr {
    // Owned, and NULL when the open failed. The tests compare this field directly with nullptr
    // before they use the document.
    folvane_doc* d;
    explicit doc_ptr(folvane_doc* doc) : d(doc) {}
    ~doc_ptr() { folvane_doc_close(d); }
    // A copy would hold the same pointer, and the document would then be closed twice.
    doc_ptr(const doc_ptr&) = delete;
    doc_ptr& operator=(const doc_ptr&) = delete;
    // Lets the wrapper stand wherever the C functions take a document. The pointer is only lent:
    // it is dead once the wrapper leaves its scope.
    operator folvane_doc*() const { return d; } // NOLINT(google-explicit-constructor)
};

// Six pages: 1 and 2 inherit /Rotate 90 and a MediaBox from their node, 2 has a
// CropBox inside it; 3 has its own /Rotate 180 and a fractional MediaBox; 4 has no
// MediaBox anywhere; 5 has /Rotate 45 (not a quarter turn); 6 a CropBox larger
// than its MediaBox, cut to it.
std::string six_pages() {
    // References count the strings from 1. Object 3 is the inner node with objects 4 and 5 as
    // pages 1 and 2, and objects 6 to 9 are pages 3 to 6. Inserting a string shifts every later
    // number, so the references and both /Count values must be changed with it.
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

// One answer of folvane_doc_size: result is 1 for a known size, 0 for a page without one, and -1
// for a refused call. The sizes stay text, so 595.276 is compared digit for digit and not as a
// rounded number.
struct size_answer {
    int result;
    std::string width, height;
};

// The buffers start without contents, so this relies on the call filling both. Page 4, which has
// no size, gives "null" twice, and a page out of range leaves empty strings. Callers pass a
// document that did open.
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
    // Sizes are as shown, after CropBox and rotation. Page 2 has a crop of 300 by 400 and lies at
    // 90, so it answers 400 by 300. Page 5 reports its 45 as it stands, but its sides are not
    // swapped. Page 6 keeps only the overlap of its boxes, x from 0 to 200 and y from 0 to 300.
    struct {
        int rotation, known;
        const char *width, *height;
    } want[] = {
        {90, 1, "792", "612"},  {90, 1, "400", "300"}, {180, 1, "595.276", "841.89"},
        {0, 0, "null", "null"}, {45, 1, "100", "200"}, {0, 1, "200", "300"},
    };
    // A second reading of the same file, through the C++ class. Each page is checked against both
    // this and the fixed table, so a mistake common to both interfaces still shows up against the
    // table.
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
        // The C result and the session's flag must agree on every page. The texts are compared
        // only for a known size; the "null" of page 4 is held by the table above.
        EXPECT_EQ(a.result == 1, z.known);
        if (z.known) {
            EXPECT_EQ(a.width, z.width);
            EXPECT_EQ(a.height, z.height);
        }
        // Page 4 passes here too: an unknown size is an answer, not an error.
        EXPECT_EQ(err(), "");
    }
}

// Runs a chain of turns and sets on one document and reads all six pages back after each. A turn
// adds to the rotation in force, while a set replaces it.
TEST(DocApi, TurnsAndSetsListsAndAllPages) {
    const std::string path = write_temp("doc_turns.pdf", six_pages());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    const int two_and_three[] = {2, 3};
    const int twice[] = {1, 1};
    const int three[] = {3};
    // The steps build on each other, so rotations holds the state after that step and all before
    // it, and a step moved or removed changes every row below. The file starts at 90, 90, 180, 0,
    // 45, 0. In the third step page 4 goes from 0 by -90 to 270, and in the fourth page 3 is set
    // to 450, which is kept as 90.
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
        // All pages are read, not just those named, so a step that touches a page outside its list
        // fails as well.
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

// A refused call must leave the document as it was, even when part of its list was good. The
// rotations and the bytes of both save forms are used to show it.
TEST(DocApi, ABadTurnRecordsNothing) {
    const std::string path = write_temp("doc_bad_turn.pdf", six_pages());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    // The good page comes first on purpose. If pages were turned while the list was still being
    // checked, page 1 would already stand at 180 when 7 is refused, and the check for 90 after the
    // loop would fail.
    const int out_late[] = {1, 7};
    const int out_zero[] = {0, 2};
    const int one[] = {1};
    // NULL stands for every page only together with a count of 0; with a count of 1 it is an
    // error. The last case shows that the degrees are checked for the whole document as they are
    // for a list.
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
    // The incremental form must add no empty update either: the output is the input byte for byte.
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
    // The pointer starts at the second entry and the count is 1, so only page 4 is set. This
    // replaces the turn just recorded for it instead of adding to it.
    ASSERT_EQ(folvane_doc_set_rotation(d, pages + 1, 1, 270), 1);
    ASSERT_EQ(folvane_doc_turn(d, nullptr, 0, 180), 1);
    // Page 1 goes 90 + 90 + 180 = 360, so 0. Page 4 is turned to 90, set to 270, then turned by
    // 180 to 450, so 90. Page 5 has its 45 counted as 0 and ends at 180.
    const int want[] = {0, 270, 0, 90, 180, 180};
    // Both forms are saved from the same open document, so the second round also shows that the
    // first save did not use up or double the recorded turns.
    for (const int flags : {0, FOLVANE_SAVE_INCREMENTAL}) {
        const std::string out = fixture::temp_dir() + "/doc_save_" + std::to_string(flags) + ".pdf";
        ASSERT_EQ(folvane_doc_save(d, out.c_str(), flags), 1) << err();
        EXPECT_EQ(err(), "");
        // Read back by path from the written file, so the answer comes from what was saved and not
        // from the document in memory.
        for (int p = 1; p <= 6; p++)
            EXPECT_EQ(folvane_get_rotation(out.c_str(), p), want[p - 1])
                << "flags " << flags << " page " << p;
        const std::string written = read_file(out);
        if (flags == FOLVANE_SAVE_INCREMENTAL) {
            // The input's bytes, then the update.
            ASSERT_GT(written.size(), bytes.size());
            // Compares only the first part of the output, as long as the input; the update behind
            // it is judged by the rotations read above.
            EXPECT_EQ(written.compare(0, bytes.size(), bytes), 0);
        }
    }
    // The turns stay recorded, and the input is unchanged by saves elsewhere.
    EXPECT_EQ(folvane_doc_rotation(d, 1), 0);
    // This has to stay ahead of the save over path below, which does change the file.
    EXPECT_EQ(read_file(path), bytes);
    // Saved over its own input, incrementally: the input grows by the update.
    ASSERT_EQ(folvane_doc_save(d, path.c_str(), FOLVANE_SAVE_INCREMENTAL), 1) << err();
    for (int p = 1; p <= 6; p++) EXPECT_EQ(folvane_get_rotation(path.c_str(), p), want[p - 1]);
}

// An incremental save needs the input file to be the one that was opened. Each way of changing it
// must be refused without touching the destination, and the document must remain usable
// afterwards.
TEST(DocApi, AnIncrementalSaveRefusesAChangedInput) {
    const std::string bytes = six_pages();
    const std::string out = fixture::temp_dir() + "/doc_changed_out.pdf";
    // Appended to, rewritten with the same bytes at a later time, or replaced.
    enum { appended, touched, replaced };
    // Each round writes the input anew and opens it again, so one kind of change does not carry
    // over into the next.
    for (int how : {appended, touched, replaced}) {
        const std::string path = write_temp("doc_changed.pdf", bytes);
        doc_ptr d(folvane_doc_open(path.c_str()));
        ASSERT_NE(d.d, nullptr) << err();
        ASSERT_EQ(folvane_doc_turn(d, nullptr, 0, 90), 1);
        // Gives the destination known contents, so a refused save that had already truncated or
        // replaced it would be noticed.
        write_temp("doc_changed_out.pdf", "what was there");
        if (how == appended) {
            write_temp("doc_changed.pdf", bytes + "% a comment\n");
        } else if (how == touched) {
            // Here, as in the replaced case, the bytes are equal to those opened, so comparing
            // contents alone would not be enough to refuse the save.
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
        // No system call failed, so the errno is 0 and the kind alone tells the caller what
        // happened.
        EXPECT_EQ(folvane_last_errno(), 0);
        EXPECT_EQ(read_file(out), "what was there");
        // The full form writes what was opened.
        ASSERT_EQ(folvane_doc_save(d, out.c_str(), 0), 1) << err();
        // Page 3 had 180 and was turned by 90. The refusal before did not drop the turn.
        EXPECT_EQ(folvane_get_rotation(out.c_str(), 3), 270);
    }
}

TEST(DocApi, NullArguments) {
    const std::string path = write_temp("doc_null.pdf", six_pages());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    // Filled with text beforehand, so the later check for empty strings does not depend on chance
    // contents.
    char w[FOLVANE_NUMBER_MAX] = "x", h[FOLVANE_NUMBER_MAX] = "y";
    const int one[] = {1};
    // The calls run while this array is being filled, before the loop starts, and each overwrites
    // the error state of the one before. The loop can therefore judge only the return values.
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
        // The call under test is an argument of this lambda, so it has finished before the body
        // starts, and the error state read here is its own.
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
    // In -1 every bit is set, including that of the incremental flag. It must be refused as a
    // whole, so testing for that one bit would not be enough.
    check(folvane_doc_save(d, "out.pdf", -1), 0,
          "flags must be 0 or FOLVANE_SAVE_INCREMENTAL (got -1)");
    // Pages out of range, for the questions.
    check(folvane_doc_rotation(d, 0), -1, "page 0 out of range (document has 6 pages)");
    check(folvane_doc_rotation(d, 7), -1, "page 7 out of range (document has 6 pages)");
    check(folvane_doc_size(d, 7, w, h), -1, "page 7 out of range (document has 6 pages)");
    // A refused size call leaves both buffers as empty strings, so a caller that prints them
    // without looking at the result shows no stale number.
    EXPECT_STREQ(w, "");
    EXPECT_STREQ(h, "");
    // Closing NULL does nothing, and closing leaves the text as it is.
    folvane_doc_close(nullptr);
    EXPECT_EQ(err(), "page 7 out of range (document has 6 pages)");
}

// Walks through failures to open, to accept the contents and to write, and checks that the errno
// is set only where the system gave a reason.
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
    // A directory counts as a failure to open, the same kind as a missing file; only the errno
    // tells the two apart.
    EXPECT_EQ(folvane_last_error_kind(), FOLVANE_ERR_OPEN);
    EXPECT_EQ(folvane_last_errno(), EISDIR);

    // These files can be read, but their contents are refused. An empty file is not a PDF, whereas
    // a catalog without a page tree is a damaged one.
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
        // The directory above left EISDIR behind. A failure without a system error must set the
        // errno back to 0 rather than let the old value stand.
        EXPECT_EQ(folvane_last_errno(), 0) << b.name;
    }

    // A save into a directory that does not exist.
    const std::string path = write_temp("doc_write_fail.pdf", six_pages());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    ASSERT_EQ(folvane_doc_turn(d, nullptr, 0, 90), 1);
    const std::string nowhere = dir + "/no/such/dir/out.pdf";
    // The input has not changed, so the incremental form gets past that check too, and both forms
    // must report the destination as the cause.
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

// Each thread has its own file, document and failure counter, so the two share nothing but the
// library itself.
TEST(DocApi, TwoDocumentsOnTwoThreads) {
    const std::string a = write_temp("doc_thread_a.pdf", six_pages());
    const std::string b = write_temp("doc_thread_b.pdf", six_pages());
    const auto work = [](const std::string& path, int degrees, int* failures) {
        doc_ptr d(folvane_doc_open(path.c_str()));
        if (!d.d) {
            ++*failures;
            return;
        }
        // Every round mixes calls that succeed with one that must fail. If the error text were
        // shared, the other thread's calls could change it between the failure and its reading.
        for (int round = 0; round < 200; round++) {
            if (folvane_doc_turn(d, nullptr, 0, degrees) != 1) ++*failures;
            for (int p = 1; p <= 6; p++) {
                char w[FOLVANE_NUMBER_MAX], h[FOLVANE_NUMBER_MAX];
                // Only a negative result is a failure: page 4 has no size and properly answers 0.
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
    // Each counter is written by one thread and read only after the joins, so no lock or atomic is
    // needed.
    int fa = 0, fb = 0;
    std::thread ta(work, a, 90, &fa), tb(work, b, 180, &fb);
    ta.join();
    tb.join();
    EXPECT_EQ(fa, 0);
    EXPECT_EQ(fb, 0);
    // 200 quarter turns bring a page back; 200 half turns too.
    EXPECT_EQ(folvane_get_rotation((a + ".out").c_str(), 3), 180);
    EXPECT_EQ(folvane_get_rotation((b + ".out").c_str(), 3), 180);
    // The turns add up to nothing, yet page 5 reads 0 and not its original 45: once turned it
    // counts as 0, and 200 quarter turns lead back there.
    EXPECT_EQ(folvane_get_rotation((a + ".out").c_str(), 5), 0);
}

} // namespace

// Orientation: pages whose text runs each quarter way (one of them also shown at
// /Rotate 90, one through its CTM), and pages without an answer.
namespace {

// The expected answer for one page. A turn of -1 means no answer, and only then does reason hold
// text.
struct orient_case {
    const char* what;
    int turn, method;
    const char* reason;
};

// Entry i belongs to page i + 1 of orient_file, so the two must be changed together. The turn is
// what would set the page upright as it is shown: text running a quarter counter-clockwise needs
// 90, but 0 when /Rotate 90 already shows it upright.
const std::vector<orient_case>& orient_cases() {
    static const std::vector<orient_case> v = {
        {"upright", 0, FOLVANE_ORIENT_TEXT, ""},
        {"text a quarter counter-clockwise", 90, FOLVANE_ORIENT_TEXT, ""},
        {"text upside down", 180, FOLVANE_ORIENT_TEXT, ""},
        {"text a quarter clockwise", 270, FOLVANE_ORIENT_TEXT, ""},
        {"text a quarter counter-clockwise, page at /Rotate 90", 0, FOLVANE_ORIENT_TEXT, ""},
        {"upside down through the CTM", 180, FOLVANE_ORIENT_TEXT, ""},
        {"no text", -1, FOLVANE_ORIENT_NONE, "no text"},
        {"a short label", -1, FOLVANE_ORIENT_NONE, "too little text"},
    };
    return v;
}

// Pages 1 to 4 have text at 0, 1, 2 and 3 quarter turns, page 5 adds a rotation, and page 6 turns
// the text by the CTM instead. Page 7 only fills a rectangle, and page 8 has a single short label.
std::string orient_file(const char* name) {
    using namespace orient_pages;
    builder b;
    for (int q = 0; q < 4; q++) b.page(text_by_tm(q));
    b.page(text_by_tm(1), "/Rotate 90");
    b.page(text_by_cm(2));
    b.page("0 0 100 100 re f");
    b.page(text_by_tm(1, "(Figure 1) Tj"));
    return write_temp(name, b.bytes());
}

// Every page's answer in one call, the pages left implicit.
std::vector<folvane_orientation> orientations(folvane_doc* d) {
    // A NULL list makes the call write one answer for each page, so the buffer must be that long.
    // The document must be open: the page count of a NULL one is -1, which would become a huge
    // size here.
    std::vector<folvane_orientation> out(static_cast<size_t>(folvane_doc_page_count(d)));
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(folvane_doc_orientations(d, nullptr, 0, out.data()), 1) << err();
    return out;
}

} // namespace

TEST(DocApi, OrientationOfEachPage) {
    const std::string path = orient_file("doc_orient.pdf");
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    const std::vector<orient_case>& cases = orient_cases();
    // The loop below uses one index for both lists, so a difference in length has to stop the test
    // here.
    ASSERT_EQ(folvane_doc_page_count(d), static_cast<int>(cases.size()));
    const std::vector<folvane_orientation> all = orientations(d);
    EXPECT_EQ(err(), "");
    EXPECT_EQ(folvane_last_error_kind(), FOLVANE_OK);
    for (size_t i = 0; i < cases.size(); i++) {
        const orient_case& c = cases[i];
        EXPECT_EQ(all[i].turn, c.turn) << c.what;
        EXPECT_EQ(all[i].method, c.method) << c.what;
        EXPECT_DOUBLE_EQ(all[i].confidence, c.turn < 0 ? 0.0 : 1.0) << c.what;
        // A page with an answer still has a reason, the empty string and not NULL, so a caller can
        // print it without a check.
        ASSERT_NE(all[i].reason, nullptr) << c.what;
        EXPECT_STREQ(all[i].reason, c.reason) << c.what;
    }
    // A list in any order, a page named twice, one page at a time: the same answers.
    const int listed[] = {8, 2, 2, 5};
    folvane_orientation some[4];
    ASSERT_EQ(folvane_doc_orientations(d, listed, 4, some), 1) << err();
    for (size_t i = 0; i < 4; i++) {
        const folvane_orientation& want = all[static_cast<size_t>(listed[i] - 1)];
        EXPECT_EQ(some[i].turn, want.turn) << "page " << listed[i];
        EXPECT_STREQ(some[i].reason, want.reason) << "page " << listed[i];
    }
    // No pages listed: nothing to answer, and out is not written.
    folvane_orientation untouched{7, 7, 7.0, "x"};
    // The list is not NULL here, so a count of 0 means no pages. With NULL the same count would
    // mean every page and write eight answers into one.
    EXPECT_EQ(folvane_doc_orientations(d, listed, 0, &untouched), 1);
    EXPECT_EQ(untouched.turn, 7);
    // The same answers as the session gives.
    folvane::session s;
    ASSERT_TRUE(s.load(path.c_str()));
    std::vector<int32_t> pages;
    for (int32_t p = 1; p <= s.page_count(); p++) pages.push_back(p);
    std::vector<folvane::page_orientation> want(pages.size());
    ASSERT_TRUE(s.orient(pages, want));
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(all[i].turn, want[i].turn) << "page " << i + 1;
        EXPECT_DOUBLE_EQ(all[i].confidence, want[i].confidence) << "page " << i + 1;
    }
}

// A host's automatic turn: each known answer recorded as a turn, then every answer
// is 0 (the unknown stay unknown), in the document and in both saved forms.
TEST(DocApi, TurningByTheAnswersMakesEveryPageUpright) {
    const std::string path = orient_file("doc_orient_auto.pdf");
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    const std::vector<folvane_orientation> before = orientations(d);
    for (size_t i = 0; i < before.size(); i++) {
        const int page = static_cast<int>(i + 1);
        // Leaves out both 0, which needs no turn, and -1, which as an amount of degrees would be
        // refused.
        if (before[i].turn > 0) {
            ASSERT_EQ(folvane_doc_turn(d, &page, 1, before[i].turn), 1) << err();
        }
    }
    const auto upright = [](const std::vector<folvane_orientation>& got, const char* how) {
        const std::vector<orient_case>& cases = orient_cases();
        ASSERT_EQ(got.size(), cases.size()) << how;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(got[i].turn, cases[i].turn < 0 ? -1 : 0) << how << ": " << cases[i].what;
    };
    // Nothing has been saved yet, so this shows that orientations are worked out from the recorded
    // turns and not from the file's own /Rotate.
    upright(orientations(d), "recorded");
    for (const int flags : {0, FOLVANE_SAVE_INCREMENTAL}) {
        const std::string out = fixture::temp_dir() + "/doc_orient_auto_out.pdf";
        ASSERT_EQ(folvane_doc_save(d, out.c_str(), flags), 1) << err();
        // Closed at the end of each round, before the next one writes to the same path.
        doc_ptr again(folvane_doc_open(out.c_str()));
        ASSERT_NE(again.d, nullptr) << err();
        upright(orientations(again), flags ? "saved incrementally" : "saved");
        // Pages 2 and 4 started at 0 and took their answers of 90 and 270. Page 5 already looked
        // upright, so it was not turned and keeps the 90 it came with.
        EXPECT_EQ(folvane_doc_rotation(again, 2), 90);
        EXPECT_EQ(folvane_doc_rotation(again, 4), 270);
        EXPECT_EQ(folvane_doc_rotation(again, 5), 90);
    }
}

// Many pages in one call (on threads) answer as one call a page does.
TEST(DocApi, OrientationOfManyPagesAtOnceEqualsOneByOne) {
    using namespace orient_pages;
    builder b;
    // Text direction repeats every 4 pages and the rotation every 5, so all combinations occur
    // within 20 pages, and an answer stored for a neighbouring page would differ from the expected
    // one.
    for (int i = 0; i < 300; i++) b.page(text_by_tm(i % 4), i % 5 ? "" : "/Rotate 180", 2, i % 2);
    const std::string path = write_temp("doc_orient_many.pdf", b.bytes());
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    const std::vector<folvane_orientation> all = orientations(d);
    for (int p = 1; p <= 300; p++) {
        folvane_orientation one;
        ASSERT_EQ(folvane_doc_orientations(d, &p, 1, &one), 1) << err();
        const folvane_orientation& many = all[static_cast<size_t>(p - 1)];
        EXPECT_EQ(one.turn, many.turn) << "page " << p;
        // The direction of the text less the rotation already applied; adding 360 keeps the value
        // from going negative before the remainder. Page 6 has 90 - 180 + 360 = 270, and page 11
        // has 180 - 180 + 360 = 360, so 0.
        EXPECT_EQ(many.turn, ((p - 1) % 4 * 90 - ((p - 1) % 5 ? 0 : 180) + 360) % 360)
            << "page " << p;
    }
}

TEST(DocApi, OrientationArgumentsAreChecked) {
    const std::string path = orient_file("doc_orient_args.pdf");
    doc_ptr d(folvane_doc_open(path.c_str()));
    ASSERT_NE(d.d, nullptr) << err();
    // The bad page stands between two good ones, so an answer written for page 1 before 9 is found
    // would show in out.
    const int pages[] = {1, 9, 2};
    const int zero[] = {0};
    folvane_orientation out[3];
    // The output is required even with a count of 0 when the list is NULL, since that asks for
    // every page.
    struct {
        const folvane_doc* doc;
        const int* pages;
        int count;
        folvane_orientation* out;
        const char* message;
    } cases[] = {
        {nullptr, nullptr, 0, out, "NULL document"},
        {d, pages, -1, out, "page_count must be >= 0 (got -1)"},
        {d, nullptr, 2, out, "pages array is NULL"},
        {d, pages, 1, nullptr, "NULL orientation argument"},
        {d, nullptr, 0, nullptr, "NULL orientation argument"},
        {d, pages, 3, out, "page 9 out of range (document has 8 pages)"},
        {d, zero, 1, out, "page 0 out of range (document has 8 pages)"},
    };
    for (const auto& c : cases) {
        // Refilled before each call, so a write is caught in the case that made it and does not
        // spill into later ones.
        for (folvane_orientation& o : out) o = {7, 7, 7.0, "x"};
        EXPECT_EQ(folvane_doc_orientations(c.doc, c.pages, c.count, c.out), 0) << c.message;
        EXPECT_EQ(err(), c.message);
        EXPECT_EQ(folvane_last_error_kind(), FOLVANE_ERR_ARGUMENT) << c.message;
        for (const folvane_orientation& o : out)
            EXPECT_EQ(o.turn, 7) << c.message << ": out was written";
    }
}
