// The written file as users of one machine meet it: private files, group
// files, hard links, attributes and ACLs, read-only targets, links planted in
// sticky directories, full disks, bind mounts, long names and piped input.
// Each case runs the C interface in a child process, as another user where
// it matters (tests run as root switch ids; without root those cases skip).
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

// Two ordinary users and a group they share; none needs an entry in /etc/passwd.
constexpr uid_t k_alice = 60001;
constexpr uid_t k_bob = 60002;
constexpr gid_t k_team = 60010;
constexpr uid_t k_reader = 60003; // named in ACLs only

bool root() {
    return geteuid() == 0;
}

#define NEEDS_ROOT()                                                                               \
    do {                                                                                           \
        if (!root()) GTEST_SKIP() << "needs root to act as two users (or to mount)";               \
    } while (0)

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

// The rotation of page 1 as a string ("-1: message" when it cannot be read).
std::string first_rotation(const std::string& path) {
    int r = folvane_get_rotation(path.c_str(), 1);
    return r < 0 ? "-1: " + std::string(folvane_last_error()) : std::to_string(r);
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The extended attributes of path as "name=value;" in the order listed, or
// "" without any (or on a file system that keeps none).
std::string xattrs_of(const std::string& path) {
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    std::vector<std::string> all;
    for (ssize_t i = 0; i < n;) {
        std::string key(names + i);
        i += static_cast<ssize_t>(key.size()) + 1;
        char value[4096];
        ssize_t v = lgetxattr(path.c_str(), key.c_str(), value, sizeof value);
        all.push_back(key + "=" + (v >= 0 ? std::string(value, static_cast<size_t>(v)) : "?"));
    }
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string& s : all) out += s + ";";
    return out;
}

// A POSIX access ACL as the kernel stores it in system.posix_acl_access:
// owner rw, a reader r, the owning group group_perm, others nothing.
std::string acl_with_reader(uint16_t group_perm = 4) {
    struct entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const entry entries[] = {{0x01, 6, UINT32_MAX},
                             {0x02, 4, k_reader},
                             {0x04, group_perm, UINT32_MAX},
                             {0x10, static_cast<uint16_t>(group_perm | 4), UINT32_MAX},
                             {0x20, 0, UINT32_MAX}};
    std::string out(4, '\0');
    out[0] = 2; // version 2, little-endian
    for (const entry& e : entries) out.append(reinterpret_cast<const char*>(&e), sizeof e);
    return out;
}

// Gives path a user attribute and an ACL that lets a reader read, keeping the
// group's bits of its mode; false when the file system takes neither (the
// attribute checks are then skipped).
bool decorate(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    std::string acl = acl_with_reader(static_cast<uint16_t>((st.st_mode >> 3) & 7));
    return lsetxattr(path.c_str(), "user.folvane.note", "kept", 4, 0) == 0 &&
           lsetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

} // namespace

// --- A private file is never open to others while it is rewritten ------------

TEST(FileSafety, PrivateFileNeverOpenToOthersDuringTheWrite) {
    NEEDS_ROOT();
    // As in /tmp: a sticky directory everyone writes, alice's private file in it.
    std::string dir = make_dir("private", 01777);
    std::string secret = dir + "/secret.pdf";
    put_file(secret, pdf(3, 2 << 20), 0600, k_alice, k_alice);

    // Bob watches the directory and opens every name that appears in it.
    int ready[2], stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    pid_t watcher = fork();
    ASSERT_GE(watcher, 0);
    if (watcher == 0) {
        close(ready[0]);
        close(stop[1]);
        gid_t g = k_bob;
        if (setgroups(1, &g) != 0 || setgid(k_bob) != 0 || setuid(k_bob) != 0) _exit(20);
        int in = inotify_init1(IN_CLOEXEC);
        if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY) < 0)
            _exit(21);
        (void)!write(ready[1], "r", 1);
        int opened = 0, tries = 0;
        auto try_open = [&](const char* name) {
            std::string path = dir + "/" + name;
            tries++;
            int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened++;
                close(fd);
            }
        };
        for (;;) {
            pollfd fds[2] = {{in, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (poll(fds, 2, 1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                alignas(inotify_event) char buf[8192];
                ssize_t n = read(in, buf, sizeof buf);
                for (ssize_t i = 0; i < n;) {
                    auto* e = reinterpret_cast<inotify_event*>(buf + i);
                    if (e->len) try_open(e->name);
                    i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            }
            if (DIR* d = opendir(dir.c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.' || std::strlen(e->d_name) > 2) try_open(e->d_name);
                closedir(d);
            }
            if (fds[1].revents) break;
        }
        _exit(opened == 0 && tries > 0 ? 0 : opened > 0 ? 1 : 2);
    }
    close(ready[1]);
    close(stop[0]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the watcher did not start";
    std::string report = as_user(k_alice, [&] {
        for (int i = 0; i < 30; i++) {
            std::string r = rotate(secret, secret);
            if (!r.empty()) return r;
        }
        return std::string();
    });
    close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    close(ready[0]);
    EXPECT_EQ(report, "");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: bob opened a file alice was writing; 2: saw nothing";
    struct stat st = stat_of(secret);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, k_alice);
    EXPECT_EQ(as_user(k_alice, [&] { return first_rotation(secret); }), "180") << "30 turns";
    EXPECT_EQ(fixture::list_dir(dir), std::vector<std::string>{"secret.pdf"});
}

// --- What the file was is kept: owner, group, mode, links, attributes --------

TEST(FileSafety, GroupMemberKeepsOwnerGroupModeAndAttributes) {
    NEEDS_ROOT();
    // alice's report in the team's directory, which bob, in the team, writes too.
    std::string dir = make_dir("team", 02770, k_alice, k_team);
    std::string report = dir + "/report.pdf";
    put_file(report, pdf(2), 0660, k_alice, k_team);
    bool attrs = decorate(report);
    std::string attrs_before = xattrs_of(report);
    ino_t ino = stat_of(report).st_ino;

    EXPECT_EQ(as_user(k_bob, {k_bob, k_team}, [&] { return rotate(report, report); }), "");
    struct stat st = stat_of(report);
    EXPECT_EQ(st.st_uid, k_alice) << "the file stays alice's";
    EXPECT_EQ(st.st_gid, k_team);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_ino, ino) << "written where it stands";
    if (attrs) {
        EXPECT_EQ(xattrs_of(report), attrs_before);
    }
    EXPECT_EQ(as_user(k_alice, [&] { return first_rotation(report); }), "90")
        << "alice can still open it";
    EXPECT_EQ(fixture::list_dir(dir), std::vector<std::string>{"report.pdf"});
}

TEST(FileSafety, ReplacementKeepsAttributesAclAndOwnerForEveryWriter) {
    // The owner's own rotation and root's rotation of someone else's file
    // both replace the file by rename; what it was goes with it.
    struct writer {
        const char* who;
        uid_t uid;
    };
    std::vector<writer> writers = {{"owner", root() ? k_alice : geteuid()}};
    if (root()) writers.push_back({"root", 0});
    int i = 0;
    for (const writer& w : writers) {
        SCOPED_TRACE(w.who);
        uid_t owner = root() ? k_alice : geteuid();
        gid_t group = root() ? k_team : getegid();
        std::string dir = make_dir("attrs-" + std::to_string(i++), 0755, owner, owner);
        std::string path = dir + "/doc.pdf";
        put_file(path, pdf(1), 0640, owner, group);
        bool attrs = decorate(path);
        std::string attrs_before = xattrs_of(path);
        EXPECT_EQ(as_user(w.uid, [&] { return rotate(path, path); }), "");
        struct stat st = stat_of(path);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (attrs) {
            EXPECT_EQ(xattrs_of(path), attrs_before);
        } else {
            std::printf("extended attributes or ACLs not supported here; not compared\n");
        }
        EXPECT_EQ(first_rotation(path), "90");
        EXPECT_EQ(fixture::list_dir(dir), std::vector<std::string>{"doc.pdf"});
    }
}

TEST(FileSafety, AnInheritedAclIsNotAddedToAReplacedFile) {
    // A directory with a default ACL gives new files an ACL; the file that
    // had none before the rotation has none after it.
    uid_t owner = root() ? k_alice : geteuid();
    std::string dir = make_dir("default-acl", 0755, owner, owner);
    std::string acl = acl_with_reader();
    if (setxattr(dir.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no default ACLs here";
    std::string path = dir + "/plain.pdf";
    put_file(path, pdf(1), 0644, owner, owner);
    removexattr(path.c_str(), "system.posix_acl_access");
    std::string before = xattrs_of(path);
    EXPECT_EQ(as_user(owner, [&] { return rotate(path, path); }), "");
    EXPECT_EQ(xattrs_of(path), before);
    EXPECT_EQ(stat_of(path).st_mode & 07777, 0644u);
}

TEST(FileSafety, HardLinksStayOneFile) {
    uid_t me = root() ? k_alice : geteuid();
    std::string dir = make_dir("links", 0755, me, me);
    std::string a = dir + "/a.pdf", b = dir + "/b.pdf";
    put_file(a, pdf(2), 0644, me, me);
    ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
    ino_t ino = stat_of(a).st_ino;
    // In place, and from another input over one of the names.
    std::string other = dir + "/other.pdf";
    put_file(other, pdf(3), 0644, me, me);
    EXPECT_EQ(as_user(me, [&] { return rotate(a, a); }), "");
    EXPECT_EQ(first_rotation(b), "90");
    EXPECT_EQ(as_user(me, [&] { return rotate(other, b); }), "");
    EXPECT_EQ(folvane_get_rotation(a.c_str(), 3), 90) << "a.pdf holds other.pdf turned";
    EXPECT_EQ(stat_of(a).st_ino, ino);
    EXPECT_EQ(stat_of(b).st_ino, ino);
    EXPECT_EQ(stat_of(a).st_nlink, 2u);
    EXPECT_EQ(fixture::read_file(a), fixture::read_file(b));
    EXPECT_EQ(fixture::list_dir(dir), (std::vector<std::string>{"a.pdf", "b.pdf", "other.pdf"}));
}

// --- Who may write what ------------------------------------------------------

TEST(FileSafety, WritesOnlyWhatTheCallerMayWrite) {
    NEEDS_ROOT();
    struct {
        const char* name;
        uid_t caller;
        uid_t owner;
        mode_t mode;
        mode_t dir_mode; // the directory is the caller's (root's for root)
        bool same_file;  // the output is the input itself
        bool written;
    } cases[] = {
        {"own read-only file, -o", k_alice, k_alice, 0444, 0755, false, false},
        {"own read-only file, in place", k_alice, k_alice, 0444, 0755, true, false},
        {"another's file in one's own directory", k_alice, k_bob, 0644, 0755, false, false},
        {"another's writable file in one's own directory", k_alice, k_bob, 0666, 0755, false, true},
        {"another's writable file in a sticky directory", k_alice, k_bob, 0666, 01777, false, true},
        {"root and a read-only file", 0, k_alice, 0444, 0755, false, true},
        {"root and a read-only file in place", 0, k_alice, 0444, 0755, true, true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir =
            make_dir("who-" + std::to_string(i++), c.dir_mode, c.dir_mode & S_ISVTX ? 0 : c.caller,
                     c.dir_mode & S_ISVTX ? 0 : c.caller);
        std::string in = dir + "/in.pdf", target = dir + "/target.pdf";
        put_file(in, pdf(1), 0644, c.caller, c.caller);
        std::string old = c.same_file ? pdf(1) : "old contents";
        put_file(target, old, c.mode, c.owner, c.owner);
        std::string r =
            as_user(c.caller, [&] { return rotate(c.same_file ? target : in, target); });
        struct stat st = stat_of(target);
        if (c.written) {
            EXPECT_EQ(r, "");
            EXPECT_EQ(first_rotation(target), "90");
        } else {
            EXPECT_EQ(r, "cannot write " + target);
            EXPECT_EQ(fixture::read_file(target), old);
        }
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        std::vector<std::string> left = fixture::list_dir(dir);
        EXPECT_EQ(left, (std::vector<std::string>{"in.pdf", "target.pdf"}));
    }
}

// --- Links planted in sticky directories -------------------------------------

TEST(FileSafety, LinksInStickyDirectoriesFollowedOnlyAsTheKernelWould) {
    NEEDS_ROOT();
    // As /tmp: sticky, world-writable, root's. Bob's own directory beside it
    // is world-writable but not sticky.
    std::string tmp = make_dir("sticky", 01777);
    std::string open_dir = make_dir("bob-open", 0777, k_bob, k_bob);
    struct {
        const char* name;
        uid_t caller;
        uid_t link_owner;
        std::string link_dir;
        std::string through; // after the link: "" for a link to the file itself
        bool followed;
    } cases[] = {
        {"bob's link, alice writes", k_alice, k_bob, tmp, "", false},
        {"bob's link, root writes", 0, k_bob, tmp, "", false},
        {"bob's link to a directory on the way", k_alice, k_bob, tmp, "/victim.pdf", false},
        {"alice's own link", k_alice, k_alice, tmp, "", true},
        {"a link of the directory's owner", k_alice, 0, tmp, "", true},
        {"bob's link outside a sticky directory", k_alice, k_bob, open_dir, "", true},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The victim: a file the caller may write, somewhere else.
        std::string home = make_dir("home-" + std::to_string(i), 0755, c.caller, c.caller);
        std::string victim = home + "/victim.pdf";
        put_file(victim, "precious", 0644, c.caller, c.caller);
        std::string in = home + "/in.pdf";
        put_file(in, pdf(1), 0644, c.caller, c.caller);
        std::string link = c.link_dir + "/out-" + std::to_string(i++) + ".pdf";
        std::string target = c.through.empty() ? victim : home;
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
        std::string out = link + c.through;
        std::string r = as_user(c.caller, [&] { return rotate(in, out); });
        if (c.followed) {
            EXPECT_EQ(r, "");
            EXPECT_EQ(first_rotation(victim), "90");
        } else {
            EXPECT_EQ(r, "cannot write " + out);
            EXPECT_EQ(fixture::read_file(victim), "precious");
        }
        EXPECT_TRUE(S_ISLNK(stat_of(link).st_mode)) << "the link itself is never replaced";
    }
}

// --- A failed write never leaves a torn file ---------------------------------

namespace {

// Fails, with EIO, every positioned write (pwrite, pwritev) that starts at
// or after offset from, as a failing disk would; false when seccomp is not
// to be had.
bool fail_writes_from(uint32_t from) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The offset is the fourth argument (its low word for pwritev).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, from, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// A private mount namespace with a tmpfs of size bytes at dir (root only);
// false when it cannot be had.
bool small_disk(const std::string& dir, size_t size) {
    std::string opts = "size=" + std::to_string(size) + ",mode=0777";
    return unshare(CLONE_NEWNS) == 0 &&
           mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

// Fills the file system of dir until at most keep bytes are free.
void fill_disk(const std::string& dir, size_t keep) {
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    std::string block(4096, 'x');
    for (struct statvfs vfs; fd >= 0 && statvfs(dir.c_str(), &vfs) == 0 &&
                             static_cast<size_t>(vfs.f_bavail) * vfs.f_frsize > keep;)
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    close(fd);
}

// Drops from root to alice for good (nothing to do for anyone else).
bool become_alice() {
    if (!root()) return true;
    gid_t g = k_alice;
    return setgroups(1, &g) == 0 && setgid(k_alice) == 0 && setuid(k_alice) == 0;
}

} // namespace

TEST(FileSafety, FailedWriteLeavesTheOldBytesWhole) {
    enum force_t { none, links, locked_dir };
    enum limit_t { fsize, full_disk, eio };
    struct {
        const char* name;
        force_t force;
        limit_t limit;
        bool own_input; // the output is the input itself
    } cases[] = {
        {"replacement, full disk", none, full_disk, false},
        {"in place for a second link, file-size limit", links, fsize, false},
        {"in place for a second link, file-size limit, own input", links, fsize, true},
        {"in place for a second link, full disk", links, full_disk, false},
        {"in place for a second link, failing disk, own input", links, eio, true},
        {"in place in a locked directory, file-size limit", locked_dir, fsize, false},
        {"in place in a locked directory, full disk", locked_dir, full_disk, false},
        {"in place in a locked directory, failing disk", locked_dir, eio, false},
    };
    constexpr size_t k_mib = 1 << 20;
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limit == full_disk && !root()) {
            std::printf("%s: skipped, mounting a small disk needs root\n", c.name);
            continue;
        }
        // Big enough for the failing disk to fail after a first batch.
        const size_t pad = c.limit == eio ? 24 * k_mib : k_mib;
        std::string dir = make_dir("torn-" + std::to_string(i++), 0755);
        std::string report = as_user(geteuid(), [&]() -> std::string {
            if (c.limit == full_disk && !small_disk(dir, 8 * k_mib)) return "no tmpfs";
            std::signal(SIGXFSZ, SIG_IGN);
            std::string in = dir + "/in.pdf";
            std::string target = c.own_input ? in : dir + "/target.pdf";
            std::string input = pdf(2, pad);
            std::string old = c.own_input      ? input
                              : c.limit == eio ? std::string(20 * k_mib, 'o')
                                               : "old contents";
            if (!write_bytes(in, input) || (!c.own_input && !write_bytes(target, old)))
                return "cannot write the files";
            if (c.force == links && link(target.c_str(), (dir + "/second.pdf").c_str()) != 0)
                return "no link";
            if (c.limit == full_disk) fill_disk(dir, input.size() / 2);
            if (c.force == locked_dir) {
                if (root() && (chown(in.c_str(), k_alice, k_alice) != 0 ||
                               chown(target.c_str(), k_alice, k_alice) != 0))
                    return "no chown";
                if (chmod(dir.c_str(), 0555) != 0 || !become_alice()) return "cannot lock";
            }
            if (c.limit == fsize) {
                rlimit lim{input.size() / 2, input.size() / 2};
                if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return "no file-size limit";
            }
            if (c.limit == eio && !fail_writes_from(12 * k_mib)) return "no seccomp";
            std::string r = rotate(in, target);
            std::string problems;
            if (r != "short write to " + target) problems += "message [" + r + "]; ";
            if (fixture::read_file(target) != old) problems += "the target changed; ";
            if (c.force == links && fixture::read_file(dir + "/second.pdf") != old)
                problems += "the second link changed; ";
            for (const std::string& name : fixture::list_dir(dir))
                if (name[0] == '.') problems += "left " + name + "; ";
            if (c.limit == full_disk) unlink((dir + "/filler").c_str());
            return problems;
        });
        if (report == "no tmpfs" || report == "no seccomp") {
            std::printf("%s: skipped (%s)\n", c.name, report.c_str());
            continue;
        }
        EXPECT_EQ(report, "");
        chmod(dir.c_str(), 0755);
    }
}

// --- Where a rename cannot go: mount points, long names ----------------------

TEST(FileSafety, BindMountedFileIsWrittenThroughTheMount) {
    NEEDS_ROOT();
    std::string dir = make_dir("bind", 0755);
    std::string in = dir + "/in.pdf", source = dir + "/volume.pdf", target = dir + "/mounted.pdf";
    put_file(in, pdf(2));
    put_file(source, "old contents");
    put_file(target, "");
    std::string report = as_user(0, [&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "no bind mount";
        std::string r = rotate(in, target);
        if (!r.empty()) return r;
        if (fixture::read_file(source) != fixture::read_file(target))
            return "the mount was replaced";
        return first_rotation(source) == "90" ? "" : "not turned: " + first_rotation(source);
    });
    if (report == "no bind mount") GTEST_SKIP() << "no bind mounts here";
    EXPECT_EQ(report, "");
    EXPECT_EQ(first_rotation(source), "90") << "the file behind the mount holds the result";
}

TEST(FileSafety, LongNamesAndDeepPaths) {
    std::string dir = make_dir("long", 0755, geteuid(), getegid());
    std::string in = dir + "/in.pdf";
    put_file(in, pdf(1), 0644, geteuid(), getegid());
    // A name of the longest length a name may have.
    std::string longest = dir + "/" + std::string(NAME_MAX - 4, 'n') + ".pdf";
    // A directory so deep that its path with a temporary name in it would be
    // longer than a path may be, while the output's own path is not.
    std::string deep = dir;
    while (deep.size() + 251 < PATH_MAX - 40) {
        deep += "/" + std::string(250, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    deep += "/" + std::string(PATH_MAX - 20 - deep.size(), 'e');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    std::string deepest = deep + "/o.pdf";
    ASSERT_LT(deepest.size(), size_t{PATH_MAX});
    ASSERT_GT(deep.size() + 26, size_t{PATH_MAX});
    for (const std::string& out : {longest, deepest}) {
        SCOPED_TRACE(out.size());
        EXPECT_EQ(rotate(in, out), "") << "new file";
        EXPECT_EQ(rotate(out, out), "") << "replaced";
        EXPECT_EQ(first_rotation(out), "180");
    }
    EXPECT_EQ(fixture::list_dir(deep), std::vector<std::string>{"o.pdf"});
}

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

// What reading bytes from a pipe gives under a FOLVANE_MAX_INPUT setting
// (unset when null): "" when page 1 was read, else the error text. With
// endless set the writer goes on until the reader closes its end.
std::string read_pipe_under(const char* setting, const std::string& bytes, bool endless = false) {
    if (setting)
        setenv("FOLVANE_MAX_INPUT", setting, 1);
    else
        unsetenv("FOLVANE_MAX_INPUT");
    int p[2];
    if (pipe(p) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(p[0]);
        do {
            for (size_t at = 0; at < bytes.size();) {
                ssize_t n = write(p[1], bytes.data() + at, bytes.size() - at);
                if (n < 0) _exit(0);
                at += static_cast<size_t>(n);
            }
        } while (endless);
        _exit(0);
    }
    close(p[1]);
    std::string name = "/proc/self/fd/" + std::to_string(p[0]);
    int r = folvane_get_rotation(name.c_str(), 1);
    std::string message = r == -1 ? folvane_last_error() : "";
    close(p[0]);
    waitpid(pid, nullptr, 0);
    unsetenv("FOLVANE_MAX_INPUT");
    return message;
}

TEST(FileSafety, APipeStopsAtItsLimit) {
    signal(SIGPIPE, SIG_IGN);
    const std::string doc = pdf(2);
    const std::string size = std::to_string(doc.size());
    const std::string less = std::to_string(doc.size() - 1);
    struct {
        const char* setting;
        std::string bytes;
        bool endless;
        const char* want;
    } cases[] = {
        {size.c_str(), doc, false, ""},                                // exactly the limit
        {less.c_str(), doc, false, "input is too large"},              // one byte past it
        {"1K", std::string(1024, '%'), false, "no PDF objects found"}, // 1K is 1024
        {"1k", std::string(1025, '%'), false, "input is too large"},
        {"1M", std::string(65536, 'x'), true, "input is too large"}, // endless
        {"2m", std::string(4096, 'x'), true, "input is too large"},
        {"1G", doc, false, ""},
        {"99999999999999999999G", doc, false, ""}, // as large as an input may be
        // Not a setting: the default, a quarter of the memory, holds the file.
        {nullptr, doc, false, ""},
        {"", doc, false, ""},
        {"0", doc, false, ""},
        {"-5", doc, false, ""},
        {"1MB", doc, false, ""},
        {"K", doc, false, ""},
        {" 10", doc, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        std::string got = read_pipe_under(c.setting, c.bytes, c.endless);
        if (*c.want) {
            EXPECT_EQ(got.substr(0, std::strlen(c.want)), c.want) << got;
        } else {
            EXPECT_EQ(got, "");
        }
    }
    // A device that never ends, and a regular file past the limit (sized, not capped).
    std::string dir = make_dir("limit", 0755, geteuid(), getegid());
    std::string file = dir + "/in.pdf";
    put_file(file, doc, 0644, geteuid(), getegid());
    setenv("FOLVANE_MAX_INPUT", "64K", 1);
    EXPECT_EQ(folvane_get_rotation("/dev/zero", 1), -1);
    EXPECT_STREQ(folvane_last_error(), "input is too large");
    setenv("FOLVANE_MAX_INPUT", "1", 1);
    EXPECT_EQ(folvane_get_rotation(file.c_str(), 1), 0) << folvane_last_error();
    unsetenv("FOLVANE_MAX_INPUT");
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
