// Tests of the writer under failure: a file size limit that cuts the output
// short, a writer killed at random moments while it replaces its output or
// overwrites it in place, and outputs committed as a group that fail or are killed.
#include "error.hpp"
#include "support/fixture.hpp"
#include "sys/files.hpp"
#include "write/write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace folvane;

namespace {

// A catalog (1), a page (2) and a stream object (3) of data_size pseudo-random bytes.
void make_big_doc(doc& d, size_t data_size) {
    std::string bytes = "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
    obj cat;
    cat.num = 1;
    cat.offset = 0;
    cat.obj_kw = 4;
    cat.dict_start = 8;
    cat.endobj_pos = static_cast<int64_t>(bytes.find("endobj"));

    obj page;
    page.num = 2;
    page.offset = static_cast<int64_t>(bytes.size());
    bytes += "2 0 obj\n<</Type/Page/Rotate 90>>\nendobj\n";
    page.obj_kw = page.offset + 4;
    page.dict_start = page.offset + 8;
    page.endobj_pos = static_cast<int64_t>(bytes.rfind("endobj"));

    obj s;
    s.num = 3;
    s.offset = static_cast<int64_t>(bytes.size());
    bytes += "3 0 obj\n<</Length " + std::to_string(data_size) + ">>\nstream\n";
    s.obj_kw = s.offset + 4;
    s.dict_start = s.offset + 8;
    s.has_stream = true;
    s.stream_kw = static_cast<int64_t>(bytes.size()) - 7;
    s.stream_start = static_cast<int64_t>(bytes.size());
    std::mt19937 gen(7);
    for (size_t i = 0; i < data_size; i++) bytes += static_cast<char>(gen() & 0xFF);
    s.stream_end = static_cast<int64_t>(bytes.size());
    bytes += "\nendstream\nendobj\n";
    s.endobj_pos = static_cast<int64_t>(bytes.size()) - 7;

    fixture::set_bytes(d, bytes);
    for (const obj& o : {cat, page, s}) d.objs.push_back(o);
    d.order = {0, 1, 2};
    d.max_obj_num = 3;
    d.catalog_num = 1;
    d.info_ref = -1;
    d.pages.push_back(page_entry{2, 0});
}

// A new empty directory under the test's temporary directory.
std::string fresh_dir(const std::string& name) {
    std::string dir = fixture::temp_dir() + "/" + name;
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
    return dir;
}

} // namespace

TEST(WriteFaults, FileSizeLimitGivesShortWriteAndChangesNothing) {
    doc d;
    make_big_doc(d, 256 * 1024);
    std::string dir = fresh_dir("fsize");
    std::string existing = fixture::write_temp("fsize/out.pdf", "old contents");
    std::string fresh = dir + "/new.pdf";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
        if (write_doc(d, existing.c_str(), nullptr, 0) != 0) _exit(1);
        if (std::string(last_error()) != "short write to " + existing) _exit(2);
        out_entry turn{2, 180};
        if (write_doc(d, fresh.c_str(), &turn, 1) != 0) _exit(3);
        if (std::string(last_error()) != "short write to " + fresh) _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string now = fixture::read_file(existing);
    EXPECT_TRUE(now == "old contents") << "the existing file changed: " << now.size() << " bytes";
    EXPECT_EQ(fixture::list_dir(dir), std::vector<std::string>{"out.pdf"})
        << "no temporary file is left";
}

TEST(WriteFaults, KilledWriterLeavesOldOrNewFileWhole) {
    doc d;
    make_big_doc(d, 3 * 1024 * 1024);
    std::string dir = fresh_dir("kill");
    std::string path = dir + "/out.pdf";
    // The two outputs the writer alternates between, one page rotation apart.
    out_entry turn{2, 270};
    ASSERT_TRUE(write_doc(d, (dir + "/b.pdf").c_str(), &turn, 1)) << last_error();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(write_doc(d, path.c_str(), nullptr, 0)) << last_error();
    auto write_time = std::chrono::steady_clock::now() - t0;
    std::string a = fixture::read_file(path);
    std::string b = fixture::read_file(dir + "/b.pdf");
    unlink((dir + "/b.pdf").c_str());
    ASSERT_NE(a, b);

    long span_us = std::max<long>(
        2000, 3 * std::chrono::duration_cast<std::chrono::microseconds>(write_time).count());
    std::mt19937 rng(20240611);
    int seen_a = 0, seen_b = 0;
    const int kills = 40;
    for (int i = 0; i < kills; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int k = 0;; k++)
                write_doc(d, path.c_str(), k % 2 ? nullptr : &turn, k % 2 ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % span_us));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::string now = fixture::read_file(path);
        ASSERT_TRUE(now == a || now == b)
            << "kill " << i << ": " << now.size() << " bytes, neither whole file";
        (now == a ? seen_a : seen_b)++;
    }
    // A kill leaves at most its temporary file behind, never a changed output.
    for (const std::string& name : fixture::list_dir(dir)) {
        if (name == "out.pdf") continue;
        EXPECT_EQ(name.rfind(".folvane-", 0), 0u) << name;
        unlink((dir + "/" + name).c_str());
    }
    EXPECT_GT(seen_b, 0) << "some kill came after a completed replacement";
    EXPECT_EQ(seen_a + seen_b, kills);
}

namespace {

// True when now is what an in-place overwrite of old by next can leave at
// some moment: old itself, next, or next's first bytes over the rest of
// old's (with next's bytes beyond old's length, which may be written first,
// after them). Never a truncated file, zeros, or bytes from elsewhere.
bool orderly(const std::string& now, const std::string& old, const std::string& next) {
    if (now == old || now == next) return true;
    const size_t a = old.size();
    if (now.size() < a || now.size() > std::max(a, next.size())) return false;
    if (now.size() > a && now.compare(a, now.size() - a, next, a, now.size() - a) != 0)
        return false;
    // now[0, a) is next[0, k) followed by old[k, a) for some k.
    size_t p = 0;
    while (p < a && p < next.size() && now[p] == next[p]) p++;
    size_t q = a;
    while (q > 0 && now[q - 1] == old[q - 1]) q--;
    return q <= p;
}

} // namespace

TEST(WriteFaults, KilledInPlaceWriterLeavesAnOrderlyOverwrite) {
    doc d;
    make_big_doc(d, 3 * 1024 * 1024);
    std::string dir = fresh_dir("kill-in-place");
    std::string path = dir + "/out.pdf", second = dir + "/second.pdf";
    out_entry turn{2, 270};
    ASSERT_EQ(write_doc(d, path.c_str(), &turn, 1), 1) << last_error();
    std::string b = fixture::read_file(path);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(write_doc(d, path.c_str(), nullptr, 0), 1) << last_error();
    auto write_time = std::chrono::steady_clock::now() - t0;
    std::string a = fixture::read_file(path);
    ASSERT_NE(a, b);
    // A second name makes every write an in-place one.
    ASSERT_EQ(link(path.c_str(), second.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    long span_us = std::max<long>(
        2000, 3 * std::chrono::duration_cast<std::chrono::microseconds>(write_time).count());
    std::mt19937 rng(20240612);
    int whole = 0, mixed = 0;
    const int kills = 40;
    for (int i = 0; i < kills; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int k = 0;; k++)
                write_doc(d, path.c_str(), k % 2 ? nullptr : &turn, k % 2 ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % span_us));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::string now = fixture::read_file(path);
        ASSERT_TRUE(orderly(now, a, b) || orderly(now, b, a))
            << "kill " << i << ": " << now.size() << " bytes, not an overwrite in order";
        EXPECT_TRUE(fixture::read_file(second) == now) << "one file under two names";
        if (now == a || now == b) {
            whole++;
        } else {
            // The next run starts from a whole file again, as its checks assume.
            mixed++;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << a;
        }
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(fixture::list_dir(dir), (std::vector<std::string>{"out.pdf", "second.pdf"}))
        << "an in-place write leaves no temporary file";
    EXPECT_GT(whole, 0) << "some kill came between writes";
    std::printf("%d kills left a whole file, %d one part overwritten\n", whole, mixed);
}

// --- Many outputs committed together -------------------------------------------

namespace {

// path as a destination whose replacement is left in staged.
destination staged_at(const std::string& path, staged_output& staged) {
    destination to(path.c_str());
    to.staged = &staged;
    return to;
}

// The targets of a group commit: dir/t0.pdf .. dir/t(n-1).pdf.
std::vector<std::string> targets(const std::string& dir, int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; i++) paths.push_back(dir + "/t" + std::to_string(i) + ".pdf");
    return paths;
}

// Stages d with the entries to every path, then syncs, places and syncs the
// directories of all, as the command commits a group; false at the first
// step that fails.
bool commit_group(const doc& d, const std::vector<std::string>& paths, const out_entry* entries,
                  int64_t count) {
    std::vector<staged_output> staged(paths.size());
    for (size_t i = 0; i < paths.size(); i++)
        if (!write_doc(d, staged_at(paths[i], staged[i]), entries, count)) return false;
    for (staged_output& s : staged)
        if (!s.sync()) return false;
    for (staged_output& s : staged)
        if (!s.place()) return false;
    for (staged_output& s : staged) s.sync_directory();
    return true;
}

} // namespace

TEST(WriteFaults, StagedOutputsChangeNothingUntilPlaced) {
    doc d;
    make_big_doc(d, 4096);
    std::string dir = fresh_dir("staged");
    std::vector<std::string> paths = targets(dir, 3);
    for (const std::string& p : paths) std::ofstream(p, std::ios::binary) << "old " << p;
    out_entry turn{2, 270};
    {
        std::vector<staged_output> staged(paths.size());
        for (size_t i = 0; i < paths.size(); i++) {
            ASSERT_TRUE(write_doc(d, staged_at(paths[i], staged[i]), &turn, 1)) << last_error();
            EXPECT_TRUE(staged[i].pending());
            EXPECT_GT(staged[i].size(), 0);
        }
        ASSERT_EQ(staged[0].sync(), 1);
        ASSERT_EQ(staged[1].place(), 1) << "placed without an explicit sync";
        EXPECT_TRUE(staged[1].placed());
        for (const std::string& p : {paths[0], paths[2]})
            EXPECT_EQ(fixture::read_file(p), "old " + p) << "before placing";
        // Dropped here: the unplaced ones leave their targets and no file behind.
    }
    EXPECT_EQ(fixture::read_file(paths[0]), "old " + paths[0]);
    EXPECT_EQ(fixture::read_file(paths[2]), "old " + paths[2]);
    EXPECT_NE(fixture::read_file(paths[1]).find("/Rotate 270"), std::string::npos);
    EXPECT_EQ(fixture::list_dir(dir), (std::vector<std::string>{"t0.pdf", "t1.pdf", "t2.pdf"}));
}

TEST(WriteFaults, StagingCompletesAtOnceWhereNoNewFileIsMade) {
    // Targets that are written where they stand, or not at all, are done by
    // the staging call itself: nothing waits for the commit.
    doc d;
    make_big_doc(d, 4096);
    std::string dir = fresh_dir("staged-now");
    out_entry turn{2, 270};
    std::string linked = dir + "/linked.pdf", other = dir + "/other-name.pdf";
    std::ofstream(linked, std::ios::binary) << "old";
    ASSERT_EQ(link(linked.c_str(), other.c_str()), 0);
    struct {
        const char* what;
        std::string path;
        bool ok;
    } cases[] = {
        {"a target with two names", linked, true},
        {"a device", "/dev/null", true},
        {"a directory", dir, false},
        {"a missing directory", dir + "/no/such.pdf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        staged_output s;
        EXPECT_EQ(write_doc(d, staged_at(c.path, s), &turn, 1), c.ok) << last_error();
        EXPECT_FALSE(s.pending());
    }
    EXPECT_EQ(fixture::read_file(other), fixture::read_file(linked));
    EXPECT_NE(fixture::read_file(other).find("/Rotate 270"), std::string::npos);
    EXPECT_EQ(fixture::list_dir(dir), (std::vector<std::string>{"linked.pdf", "other-name.pdf"}));
}

TEST(WriteFaults, AFailedPlaceLeavesItsTargetAndTheOthersCommit) {
    // Between staging and placing, one target is replaced by a directory: its
    // rename fails, its new file goes, and the group's other files are placed.
    doc d;
    make_big_doc(d, 4096);
    std::string dir = fresh_dir("staged-fail");
    std::vector<std::string> paths = targets(dir, 3);
    for (const std::string& p : paths) std::ofstream(p, std::ios::binary) << "old";
    out_entry turn{2, 270};
    std::vector<staged_output> staged(paths.size());
    for (size_t i = 0; i < paths.size(); i++)
        ASSERT_TRUE(write_doc(d, staged_at(paths[i], staged[i]), &turn, 1)) << last_error();
    ASSERT_EQ(unlink(paths[1].c_str()), 0);
    ASSERT_EQ(mkdir(paths[1].c_str(), 0755), 0);
    for (staged_output& s : staged) EXPECT_EQ(s.sync(), 1);
    EXPECT_EQ(staged[0].place(), 1);
    errno = 0;
    EXPECT_EQ(staged[1].place(), 0);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(last_error(), "cannot write " + paths[1]);
    EXPECT_FALSE(staged[1].placed());
    EXPECT_EQ(staged[2].place(), 1);
    EXPECT_NE(fixture::read_file(paths[0]).find("/Rotate 270"), std::string::npos);
    EXPECT_NE(fixture::read_file(paths[2]).find("/Rotate 270"), std::string::npos);
    EXPECT_EQ(fixture::list_dir(dir), (std::vector<std::string>{"t0.pdf", "t1.pdf", "t2.pdf"}));
    EXPECT_EQ(fixture::list_dir(paths[1]), std::vector<std::string>{}) << "nothing went into it";
}

TEST(WriteFaults, KilledGroupCommitLeavesEachTargetOldOrNew) {
    doc d;
    make_big_doc(d, 512 * 1024);
    std::string dir = fresh_dir("kill-group");
    std::vector<std::string> paths = targets(dir, 6);
    out_entry turn{2, 270};
    ASSERT_TRUE(commit_group(d, paths, &turn, 1)) << last_error();
    const std::string b = fixture::read_file(paths[0]);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(commit_group(d, paths, nullptr, 0)) << last_error();
    auto write_time = std::chrono::steady_clock::now() - t0;
    const std::string a = fixture::read_file(paths[0]);
    ASSERT_NE(a, b);

    long span_us = std::max<long>(
        2000, 3 * std::chrono::duration_cast<std::chrono::microseconds>(write_time).count());
    std::mt19937 rng(20261225);
    int mixed = 0;
    const int kills = 30;
    for (int i = 0; i < kills; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int k = 0;; k++) commit_group(d, paths, k % 2 ? nullptr : &turn, k % 2 ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % span_us));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        int olds = 0;
        for (const std::string& p : paths) {
            std::string now = fixture::read_file(p);
            ASSERT_TRUE(now == a || now == b)
                << "kill " << i << ": " << p << " holds " << now.size() << " bytes, neither file";
            olds += now == a;
        }
        mixed += olds > 0 && olds < static_cast<int>(paths.size());
    }
    // A kill leaves at most a temporary file behind, never a changed target.
    for (const std::string& name : fixture::list_dir(dir)) {
        if (name.size() == 6 && name[0] == 't') continue;
        EXPECT_EQ(name.rfind(".folvane-", 0), 0u) << name;
        unlink((dir + "/" + name).c_str());
    }
    std::printf("%d of %d kills came while a group was being placed\n", mixed, kills);
}
