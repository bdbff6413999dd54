// The incremental reading through the session: the early stop at a known last page, and
// the copy of the input under an update written to another file.
#include "error.hpp"
#include "session.hpp"
#include "support/fixture.hpp"
#include "sys/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using fixture::make_pdf;
using fixture::write_temp;

struct reading {
    bool ok = false;
    std::string error;
    std::vector<int64_t> objects, rotations;
};

reading read_lazy(const std::string& path, int32_t stop) {
    folvane::session s;
    reading r;
    r.ok = s.load_incremental(path.c_str(), stop);
    if (!r.ok) r.error = folvane::last_error();
    for (int32_t p = 1; r.ok && p <= s.page_count(); p++) {
        r.objects.push_back(s.page_object(p));
        r.rotations.push_back(s.rotation(p));
    }
    return r;
}

// Two pages under a node that inherits /Rotate 90, the first with an indirect /Rotate,
// and then a second node whose kid is no page-tree object at all (or a sound page).
std::string tree(bool broken_after) {
    return make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /Rotate 90 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [8 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 3 0 R /Rotate 7 0 R /MediaBox [0 0 10 20] >>",
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 10 20] >>",
        "270",
        broken_after ? "<< /Type /Catalog /Pages 2 0 R >>"
                     : "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 10 20] >>",
    });
}

// The early stop reads the tree only up to the last page it needs: a damage after it
// is not seen, a damage before it fails as the whole reading does.
TEST(IncrementalEarlyStop, StopsAtTheLastNeededPage) {
    const std::string broken = write_temp("broken-after.pdf", tree(true));
    const std::string sound = write_temp("sound.pdf", tree(false));
    const reading whole_broken = read_lazy(broken, 0);
    ASSERT_FALSE(whole_broken.ok);
    struct {
        const std::string& path;
        int32_t stop;
        bool ok;
        std::vector<int64_t> objects, rotations;
    } cases[] = {
        {broken, 1, true, {5}, {270}},
        {broken, 2, true, {5, 6}, {270, 90}},
        {broken, 3, false, {}, {}},
        {sound, 1, true, {5}, {270}},
        {sound, 3, true, {5, 6, 8}, {270, 90, 90}},
        {sound, 9, true, {5, 6, 8}, {270, 90, 90}},
        {sound, 0, true, {5, 6, 8}, {270, 90, 90}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " stopping at " + std::to_string(c.stop));
        const reading r = read_lazy(c.path, c.stop);
        ASSERT_EQ(r.ok, c.ok) << r.error;
        if (!c.ok) {
            EXPECT_EQ(r.error, whole_broken.error);
            continue;
        }
        EXPECT_EQ(r.objects, c.objects);
        EXPECT_EQ(r.rotations, c.rotations);
    }
}

// Trees whose first leaves in reading order are not the walk's first pages: the early
// stop falls back to the whole reading and gives its answer.
TEST(IncrementalEarlyStop, TreesTheStopCannotSettleGiveTheWholeReading) {
    const struct {
        const char* name;
        std::vector<std::string> objects;
    } trees[] = {
        // The last /Kids counts: the page in the first one is no page of the document.
        {"two-kids",
         {"<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [5 0 R] /Kids [3 0 R 4 0 R] /Count 2 >>",
          "<< /Type /Page /Parent 2 0 R /Rotate 180 >>", "<< /Type /Page /Parent 2 0 R >>",
          "<< /Type /Page /Rotate 90 >>"}},
        // A kid listed twice by one node is two pages.
        {"repeat",
         {"<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [3 0 R 3 0 R 4 0 R] /Count 3 >>",
          "<< /Type /Page /Parent 2 0 R /Rotate 180 >>", "<< /Type /Page /Parent 2 0 R >>"}},
        // A kid that is no dictionary ends the walk as broken.
        {"not-a-dictionary",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
          "42", "<< /Type /Page /Parent 2 0 R >>"}},
    };
    for (const auto& t : trees) {
        const std::string path = write_temp(std::string(t.name) + ".pdf", make_pdf(t.objects));
        const reading whole = read_lazy(path, 0);
        for (int32_t stop = 1; stop <= 4; stop++) {
            SCOPED_TRACE(std::string(t.name) + " stopping at " + std::to_string(stop));
            const reading part = read_lazy(path, stop);
            ASSERT_EQ(part.ok, whole.ok) << part.error;
            EXPECT_EQ(part.error, whole.error);
            // The first pages of the whole reading; all of them after a fallback.
            const size_t want = std::min(whole.objects.size(), static_cast<size_t>(stop));
            if (part.objects.size() != whole.objects.size()) {
                EXPECT_EQ(part.objects.size(), want);
            }
            ASSERT_GE(part.objects.size(), want);
            EXPECT_TRUE(
                std::equal(part.objects.begin(), part.objects.end(), whole.objects.begin()));
            EXPECT_TRUE(
                std::equal(part.rotations.begin(), part.rotations.end(), whole.rotations.begin()));
        }
    }
}

reading read_full(const std::string& path) {
    folvane::session s;
    reading r;
    r.ok = s.load(path.c_str());
    if (!r.ok) r.error = folvane::last_error();
    for (int32_t p = 1; r.ok && p <= s.page_count(); p++) {
        r.objects.push_back(s.page_object(p));
        r.rotations.push_back(s.rotation(p));
    }
    return r;
}

// Trees with nodes and pages reached through two branches, and cycles: the
// incremental reading, whole or stopping early, gives the full reading's pages
// in its order with each path's inherited rotation.
TEST(IncrementalEarlyStop, SharedSubtreesGiveTheFullReadingsPages) {
    const std::string cat = "<< /Type /Catalog /Pages 2 0 R >>";
    std::vector<std::string> doubling = {cat};
    for (int k = 2; k < 12 + 2; k++)
        doubling.push_back("<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R " +
                           std::to_string(k + 1) + " 0 R]" + (k == 5 ? " /Rotate 90" : "") + " >>");
    doubling.push_back("<< /Type /Page >>");
    // Forty levels: the walk stops at its bound, the same in both readings.
    std::vector<std::string> past_bound = {cat};
    for (int k = 2; k < 40 + 2; k++)
        past_bound.push_back("<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R " +
                             std::to_string(k + 1) + " 0 R] >>");
    past_bound.push_back("<< /Type /Page /Rotate 180 >>");
    const struct {
        const char* name;
        std::vector<std::string> objects;
        size_t pages; // 0: not known beforehand
    } trees[] = {
        {"page-through-two-branches",
         {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 >>",
          "<< /Type /Pages /Kids [5 0 R 6 0 R] >>",
          "<< /Type /Pages /Kids [7 0 R 6 0 R] /Rotate 90 >>", "<< /Type /Page >>",
          "<< /Type /Page >>", "<< /Type /Page /Rotate 180 >>"},
         4},
        // Node 3 is walked first under node 4, whose rotation it then inherits.
        {"shared-node-met-first-deep",
         {cat, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 5 >>",
          "<< /Type /Pages /Kids [5 0 R 6 0 R] >>",
          "<< /Type /Pages /Kids [3 0 R 7 0 R] /Rotate 270 >>", "<< /Type /Page >>",
          "<< /Type /Page /Rotate 90 >>", "<< /Type /Page >>"},
         5},
        {"node-twice-in-one-kids",
         {cat, "<< /Type /Pages /Kids [3 0 R 3 0 R 5 0 R] >>", "<< /Type /Pages /Kids [4 0 R] >>",
          "<< /Type /Page /Rotate 90 >>", "<< /Type /Page >>"},
         3},
        {"nodes-listing-each-other",
         {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>", "<< /Type /Pages /Kids [5 0 R 4 0 R] >>",
          "<< /Type /Pages /Kids [3 0 R 6 0 R] /Rotate 180 >>", "<< /Type /Page >>",
          "<< /Type /Page >>"},
         4},
        {"doubling", doubling, 4096},
        {"doubling-past-the-bound", past_bound, 0},
    };
    for (const auto& t : trees) {
        const std::string path = write_temp(std::string(t.name) + ".pdf", make_pdf(t.objects));
        const reading full = read_full(path);
        ASSERT_TRUE(full.ok) << t.name << ": " << full.error;
        const size_t pages = full.objects.size();
        if (t.pages) {
            ASSERT_EQ(pages, t.pages) << t.name;
        }
        for (const int32_t stop : {0, 1, 2, 3, 4, 5, 6, 100, 4096}) {
            SCOPED_TRACE(std::string(t.name) + " stopping at " + std::to_string(stop));
            const reading part = read_lazy(path, stop);
            ASSERT_TRUE(part.ok) << part.error;
            if (stop == 0 || static_cast<size_t>(stop) >= pages) {
                EXPECT_EQ(part.objects, full.objects);
                EXPECT_EQ(part.rotations, full.rotations);
                continue;
            }
            ASSERT_GE(part.objects.size(), static_cast<size_t>(stop));
            EXPECT_TRUE(std::equal(part.objects.begin(), part.objects.end(), full.objects.begin()));
            EXPECT_TRUE(
                std::equal(part.rotations.begin(), part.rotations.end(), full.rotations.begin()));
        }
    }
}

// The pages the early stop leaves unread come in any order of numbers: rising,
// falling or mixed, they give the whole reading's first pages.
TEST(IncrementalEarlyStop, KidsNumberedInAnyOrder) {
    const struct {
        const char* name;
        const char* kids;
    } orders[] = {
        {"rising", "3 0 R 4 0 R 5 0 R 6 0 R 7 0 R"},
        {"falling", "7 0 R 6 0 R 5 0 R 4 0 R 3 0 R"},
        {"mixed", "5 0 R 3 0 R 7 0 R 4 0 R 6 0 R"},
    };
    for (const auto& o : orders) {
        const std::string path =
            write_temp(std::string(o.name) + "-kids.pdf",
                       make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                 std::string("<< /Type /Pages /Kids [") + o.kids + "] /Count 5 >>",
                                 "<< /Type /Page /Parent 2 0 R /Rotate 90 >>",
                                 "<< /Type /Page /Parent 2 0 R /Rotate 180 >>",
                                 "<< /Type /Page /Parent 2 0 R /Rotate 270 >>",
                                 "<< /Type /Page /Parent 2 0 R >>",
                                 "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"}));
        const reading whole = read_lazy(path, 0);
        ASSERT_TRUE(whole.ok) << whole.error;
        ASSERT_EQ(whole.objects.size(), 5u);
        for (int32_t stop = 1; stop <= 5; stop++) {
            SCOPED_TRACE(std::string(o.name) + " stopping at " + std::to_string(stop));
            const reading part = read_lazy(path, stop);
            ASSERT_TRUE(part.ok) << part.error;
            ASSERT_EQ(part.objects.size(), static_cast<size_t>(stop));
            EXPECT_TRUE(
                std::equal(part.objects.begin(), part.objects.end(), whole.objects.begin()));
            EXPECT_TRUE(
                std::equal(part.rotations.begin(), part.rotations.end(), whole.rotations.begin()));
        }
    }
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) ::close(fd);
    }
};

// Every way of copying gives the input's bytes, those the file system refuses
// passing to the next: a clone where the file system has reflinks, else the kernel's
// copy, else reads and writes.
TEST(IncrementalCopy, EveryWayCopiesTheInput) {
    std::string data;
    for (int i = 0; data.size() < (size_t{3} << 20) + 123; i++)
        data += "line " + std::to_string(i * 7919) + "\n";
    const std::string in = write_temp("copy-in.bin", data);
    for (const folvane::copy_way way :
         {folvane::copy_way::clone, folvane::copy_way::kernel, folvane::copy_way::plain}) {
        SCOPED_TRACE(static_cast<int>(way));
        const std::string out = write_temp("copy-out.bin", "");
        fd_closer src{::open(in.c_str(), O_RDONLY | O_CLOEXEC)};
        fd_closer dst{::open(out.c_str(), O_WRONLY | O_CLOEXEC)};
        ASSERT_GE(src.fd, 0);
        ASSERT_GE(dst.fd, 0);
        ASSERT_TRUE(folvane::copy_prefix(src.fd, dst.fd, static_cast<int64_t>(data.size()), way))
            << errno;
        EXPECT_TRUE(fixture::read_file(out) == data);
    }
}

// A copy that fails (the input shorter than it was read, an output that takes no
// bytes) reports it instead of leaving a short copy for complete.
TEST(IncrementalCopy, FailuresAreReported) {
    const std::string in = write_temp("short-in.bin", std::string(5000, 'x'));
    for (const folvane::copy_way way : {folvane::copy_way::kernel, folvane::copy_way::plain}) {
        SCOPED_TRACE(static_cast<int>(way));
        const std::string out = write_temp("short-out.bin", "");
        fd_closer src{::open(in.c_str(), O_RDONLY | O_CLOEXEC)};
        fd_closer dst{::open(out.c_str(), O_WRONLY | O_CLOEXEC)};
        EXPECT_FALSE(folvane::copy_prefix(src.fd, dst.fd, 9000, way));
        fd_closer ro{::open(out.c_str(), O_RDONLY | O_CLOEXEC)};
        EXPECT_FALSE(folvane::copy_prefix(src.fd, ro.fd, 5000, way));
    }
}

// An update of a file whose cross-reference stream states a /Size far beyond any
// object number: the update's own stream takes the number after the chain's last,
// where every reader finds it, and the update reads back turned.
TEST(IncrementalUpdate, ADamagedSizeDoesNotNumberTheStreamOutOfReach) {
    for (const char* size : {"5", "8198552921648689613"}) {
        SCOPED_TRACE(size);
        std::string s = "%PDF-1.5\n";
        std::vector<size_t> at;
        const char* bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
        for (int i = 0; i < 3; i++) {
            at.push_back(s.size());
            s += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        }
        at.push_back(s.size());
        std::string rows = "000000FF";
        char row[16];
        for (size_t off : at) {
            std::snprintf(row, sizeof row, "01%04zX00", off);
            rows += row;
        }
        rows += ">";
        s += "4 0 obj\n<< /Type /XRef /Size " + std::string(size) +
             " /Index [0 5] /W [1 2 1] /Root 1 0 R /Filter /AHx /Length " +
             std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
        s += "startxref\n" + std::to_string(at.back()) + "\n%%EOF\n";
        const std::string in = write_temp("bigsize.pdf", s);
        const std::string out = fixture::temp_dir() + "/bigsize.out.pdf";
        folvane::session lazy;
        ASSERT_TRUE(lazy.load_incremental(in.c_str())) << folvane::last_error();
        lazy.turn_all(folvane::turn_mode::by, 90);
        ASSERT_TRUE(lazy.write(out.c_str(), folvane::write_form::incremental))
            << folvane::last_error();
        folvane::session back;
        ASSERT_TRUE(back.load_incremental(out.c_str())) << folvane::last_error();
        EXPECT_EQ(back.rotation(1), 90);
        folvane::session full;
        ASSERT_TRUE(full.load(out.c_str())) << folvane::last_error();
        EXPECT_EQ(full.rotation(1), 90);
    }
}

// A file whose chain names an object at an offset past the file's end (damaged, or
// written for bytes that were cut off) reads through the chain while nothing reads that
// object. Appended to, the offset would fall inside the update's own objects: the
// update lists the number as free, and its page reads back turned, in either form of
// cross-reference section.
TEST(IncrementalUpdate, EntriesPastTheInputsEndNameNothingInTheUpdate) {
    const char* bodies[] = {"<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
    std::string head = "%PDF-1.5\n";
    std::vector<size_t> at;
    for (int i = 0; i < 3; i++) {
        at.push_back(head.size());
        head += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    // The section listing objects 1..3 and 4 at past (fixed widths: the length does
    // not depend on past).
    auto table = [&](size_t past) {
        std::vector<size_t> offsets = at;
        offsets.push_back(past);
        return fixture::with_table(head, offsets);
    };
    auto stream = [&](size_t past) {
        std::string rows = "000000FF";
        char row[16];
        for (size_t off : at) {
            std::snprintf(row, sizeof row, "01%04zX00", off);
            rows += row;
        }
        std::snprintf(row, sizeof row, "01%04zX00", past);
        rows += row;
        std::snprintf(row, sizeof row, "01%04zX00", head.size());
        rows += row;
        rows += ">";
        return head +
               "5 0 obj\n<< /Type /XRef /Size 6 /W [1 2 1] /Root 1 0 R /Filter /AHx /Length " +
               std::to_string(rows.size()) + " >>\nstream\n" + rows +
               "\nendstream\nendobj\nstartxref\n" + std::to_string(head.size()) + "\n%%EOF\n";
    };
    for (const bool as_stream : {false, true}) {
        const size_t end = (as_stream ? stream(0) : table(0)).size();
        for (size_t past : {end, end + 1, end + 9, end + 30, end + 60, end + 5000}) {
            SCOPED_TRACE((as_stream ? "stream, " : "table, ") + std::to_string(past - end));
            const std::string in =
                write_temp("past-end.pdf", as_stream ? stream(past) : table(past));
            const std::string out = fixture::temp_dir() + "/past-end.out.pdf";
            folvane::session lazy;
            ASSERT_TRUE(lazy.load_incremental(in.c_str())) << folvane::last_error();
            lazy.turn_all(folvane::turn_mode::by, 90);
            ASSERT_TRUE(lazy.write(out.c_str(), folvane::write_form::incremental))
                << folvane::last_error();
            const reading back = read_lazy(out, 0);
            EXPECT_TRUE(back.ok) << back.error;
            EXPECT_EQ(back.rotations, std::vector<int64_t>{90});
            folvane::session full;
            ASSERT_TRUE(full.load(out.c_str())) << folvane::last_error();
            EXPECT_EQ(full.rotation(1), 90);
        }
    }
}

} // namespace

namespace {

// Boxes held in other objects: a node's /MediaBox as a reference, a page's box with
// a number held in an object, a /CropBox as a reference. The incremental reading
// reads those objects too, and gives the sizes the whole reading gives.
TEST(IncrementalReading, BoxesHeldInOtherObjects) {
    const std::string path =
        write_temp("lazy-boxes.pdf",
                   make_pdf({
                       "<< /Type /Catalog /Pages 2 0 R >>",
                       "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox 6 0 R >>",
                       "<< /Type /Page /Parent 2 0 R >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 7 0 R 500] /Rotate 90 >>",
                       "<< /Type /Page /Parent 2 0 R /CropBox 8 0 R >>",
                       "[0 0 612 792]",
                       "300",
                       "[10 10 110 60]",
                   }));
    for (const int32_t stop : {0, 1, 2, 3}) {
        SCOPED_TRACE(stop);
        folvane::session full, lazy;
        ASSERT_TRUE(full.load(path.c_str())) << folvane::last_error();
        ASSERT_TRUE(lazy.load_incremental(path.c_str(), stop)) << folvane::last_error();
        for (int32_t p = 1; p <= (stop ? stop : 3); p++) {
            const folvane::page_size a = full.size(p), b = lazy.size(p);
            ASSERT_TRUE(a.known) << p;
            EXPECT_TRUE(b.known) << p;
            EXPECT_EQ(b.width, a.width) << p;
            EXPECT_EQ(b.height, a.height) << p;
        }
    }
}

} // namespace
