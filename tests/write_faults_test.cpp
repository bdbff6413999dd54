// Tests of the writer under failure: a file size limit that cuts the output
// short, and a writer killed at random moments while it replaces its output.
#include "error.hpp"
#include "support/fixture.hpp"
#include "write/write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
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
