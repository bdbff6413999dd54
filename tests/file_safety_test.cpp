// Input that is not a regular file, as users of one machine meet it: pipes
// and FIFOs read to their end, and an input too big for memory. Each case
// runs the C interface in a child process.
#include "folvane.h"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SAFETY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SAFETY_ASAN 1
#endif
#endif

namespace {

bool root() {
    return geteuid() == 0;
}

// A directory every user may enter, removed with its content at exit.
const std::string& area() {
    struct holder {
        std::string path;
        holder() {
            std::string tmpl =
                (std::filesystem::temp_directory_path() / "folvane-safety-XXXXXX").string();
            std::vector<char> buf(tmpl.begin(), tmpl.end());
            buf.push_back('\0');
            if (!mkdtemp(buf.data()) || chmod(buf.data(), 0755) != 0) std::abort();
            path = buf.data();
        }
        ~holder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static holder h;
    return h.path;
}

// A new directory under the area with exactly this mode and owner.
std::string make_dir(const std::string& name, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    std::string path = area() + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    if (root()) {
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    }
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
}

// Writes bytes to a new or emptied file at path (mode 0600 when new).
bool write_bytes(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && whole;
}

// Writes bytes to path, then gives it this mode and (as root) owner.
void put_file(const std::string& path, const std::string& bytes, mode_t mode = 0644, uid_t uid = 0,
              gid_t gid = 0) {
    ASSERT_TRUE(write_bytes(path, bytes)) << path << ": " << strerror(errno);
    if (root()) {
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A PDF of pages upright pages, with an unreferenced stream of pad
// pseudo-random bytes to give it weight.
std::string pdf(int pages, size_t pad = 0) {
    std::string kids;
    std::vector<std::string> objs = {"<</Type/Catalog/Pages 2 0 R>>", ""};
    for (int i = 0; i < pages; i++) {
        kids += std::to_string(3 + i) + " 0 R ";
        objs.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
    }
    objs[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>";
    if (pad) {
        std::string data(pad, '\0');
        std::mt19937 gen(11);
        for (char& c : data) c = static_cast<char>(gen() & 0xFF);
        objs.push_back("<</Length " + std::to_string(pad) + ">>\nstream\n" + data + "\nendstream");
    }
    return fixture::make_pdf(objs);
}

// Runs f in a child process as uid with the groups (the first is the
// primary group), or as the caller when uid is the caller. The result is
// the text f returns: "" when all went as expected, else what went wrong.
std::string as_user(uid_t uid, std::vector<gid_t> groups, const std::function<std::string()>& f) {
    int p[2];
    if (pipe(p) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(p[0]);
        std::string r;
        if (uid != geteuid() && (groups.empty() || setgroups(groups.size(), groups.data()) != 0 ||
                                 setgid(groups[0]) != 0 || setuid(uid) != 0))
            r = "cannot become user " + std::to_string(uid);
        else
            r = f();
        (void)!write(p[1], r.data(), r.size());
        _exit(0);
    }
    close(p[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return text + " (child ended with status " + std::to_string(status) + ")";
    return text;
}

std::string as_user(uid_t uid, const std::function<std::string()>& f) {
    return as_user(uid, {static_cast<gid_t>(uid)}, f);
}

// Turns every page of in by 90 degrees into out: "" or the library's message.
std::string rotate(const std::string& in, const std::string& out) {
    if (folvane_all(in.c_str(), out.c_str(), 90)) return "";
    return folvane_last_error();
}

} // namespace

// --- Input that is not a regular file ----------------------------------------

TEST(FileSafety, PipesAndFifosAreReadToTheirEnd) {
    std::string dir = make_dir("pipes", 0755, geteuid(), getegid());
    std::string file = dir + "/in.pdf";
    // Past the size from which input is held in a mapping, and small.
    for (size_t pad : {size_t{0}, size_t{6} << 20}) {
        SCOPED_TRACE(pad);
        std::string bytes = pdf(3, pad);
        put_file(file, bytes, 0644, geteuid(), getegid());
        std::string from_file = dir + "/from-file.pdf", from_fifo = dir + "/from-fifo.pdf";
        ASSERT_EQ(rotate(file, from_file), "");
        std::string fifo = dir + "/fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // A writer on the other end, in pieces.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            for (size_t at = 0; fd >= 0 && at < bytes.size(); at += 4093)
                if (write(fd, bytes.data() + at, std::min<size_t>(4093, bytes.size() - at)) < 0)
                    _exit(1);
            _exit(0);
        }
        EXPECT_EQ(rotate(fifo, from_fifo), "");
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(fixture::read_file(from_fifo) == fixture::read_file(from_file))
            << "a FIFO gives what the file gives";
        unlink(fifo.c_str());
    }

    // A pipe by its /proc name, as /dev/stdin names one, and an empty one.
    for (const std::string& bytes : {pdf(2), std::string()}) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(p[0]);
            _exit(write(p[1], bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : 1);
        }
        close(p[1]);
        std::string name = "/proc/self/fd/" + std::to_string(p[0]);
        int r = folvane_get_rotation(name.c_str(), 2);
        std::string message = folvane_last_error();
        close(p[0]);
        waitpid(pid, nullptr, 0);
        if (bytes.empty()) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(message, "empty input file: " + name);
        } else {
            EXPECT_EQ(r, 0) << message;
        }
    }
}

TEST(FileSafety, NoMemoryForTheInputIsOutOfMemory) {
#ifdef SAFETY_ASAN
    GTEST_SKIP() << "an address-space limit and the sanitizer's shadow memory do not mix";
#endif
    std::string dir = make_dir("memory", 0755, geteuid(), getegid());
    std::string big = dir + "/big.pdf";
    // 64 GiB of holes: no bytes on disk, far more than the limit below lets one map.
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{64} << 30), 0);
    close(fd);
    std::string report = as_user(geteuid(), [&] {
        rlimit lim{size_t{1} << 30, size_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &lim) != 0) return std::string("no limit");
        if (folvane_get_rotation(big.c_str(), 1) != -1) return std::string("loaded");
        return std::string(folvane_last_error());
    });
    EXPECT_EQ(report, "out of memory");
}
