// Writing the output file: the path walked with the kernel's rule for links in
// sticky directories, atomic replacement that keeps owner, group, mode and
// extended attributes, the safe in-place overwrite, and descriptor output.
#include "write/output_file.hpp"

#include "error.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace folvane {

namespace {

#ifdef IOV_MAX
constexpr int k_batch = IOV_MAX;
#else
constexpr int k_batch = 1024;
#endif
// Bytes asked of one writev. The page cache takes a write into folios as large
// as the write: writes of 2 MiB and more were measured to make it allocate huge
// folios, which on a machine whose free memory the host reclaims cost up to five
// times the copy (a 503 MB rewrite in 0.7-1.6 s instead of 0.2-0.4 s); writes of
// 64 KiB to 1 MiB were alike, and as fast as 8 MiB ones otherwise.
constexpr int64_t k_batch_bytes = int64_t{256} << 10;
// Bytes written into a file between two starts of writeback, so that the disk
// works while later batches are copied and the final fsync waits only for the
// tail.
constexpr int64_t k_flush_bytes = int64_t{8} << 20;
// Symbolic links followed on one path at most, as the kernel allows.
constexpr int k_max_links = 40;

// Owns a descriptor; closing keeps errno, which may hold the cause of a failure.
struct fd_holder {
    int fd = -1;
    fd_holder() = default;
    explicit fd_holder(int f) : fd(f) {}
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    fd_holder(fd_holder&& o) noexcept : fd(o.fd) { o.fd = -1; }
    fd_holder& operator=(fd_holder&& o) noexcept {
        if (this != &o) {
            reset(o.fd);
            o.fd = -1;
        }
        return *this;
    }
    ~fd_holder() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0) {
            int e = errno;
            ::close(fd);
            errno = e;
        }
        fd = f;
    }
    // Closes now; false when close reports an error.
    bool close_now() {
        int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
};

// --- Writing slices ---------------------------------------------------------

// Output bytes [from, to) of the slices written to fd: at file offset at
// onwards (pwritev) when at >= 0, else where fd stands (writev); with flush,
// writeback is started after each batch. done counts the bytes written and
// reached the end of the batch being written when a write failed (what a
// failure may have touched). False with errno set on a failed write.
bool write_range(int fd, const out_slice* slices, size_t count, const uint8_t* gen, int64_t from,
                 int64_t to, int64_t at, bool flush, int64_t& done, int64_t& reached) {
    done = reached = 0;
    const int64_t want = to - from;
    // The slice that holds byte from, and the offset of that byte in it.
    size_t next = 0;
    int64_t skip = from;
    while (next < count && skip >= (slices[next].len > 0 ? slices[next].len : 0)) {
        skip -= slices[next].len > 0 ? slices[next].len : 0;
        next++;
    }
    iovec iov[k_batch];
    int64_t flushed = 0; // bytes of done whose writeback has been started
    while (done < want) {
        int n = 0;
        int64_t asked = 0;
        for (size_t i = next;
             i < count && n < k_batch && asked < k_batch_bytes && done + asked < want; i++) {
            const out_slice& s = slices[i];
            int64_t off = i == next ? skip : 0;
            int64_t len = s.len - off;
            if (len <= 0) continue;
            if (len > k_batch_bytes - asked) len = k_batch_bytes - asked;
            if (len > want - done - asked) len = want - done - asked;
            iov[n].iov_base = const_cast<uint8_t*>(s.bytes(gen) + off);
            iov[n].iov_len = static_cast<size_t>(len);
            asked += len;
            n++;
        }
        if (n == 0) break;
        reached = done + asked;
        ssize_t w = at >= 0 ? ::pwritev(fd, iov, n, at + done) : ::writev(fd, iov, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor left non-blocking by whoever opened it: wait for room.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (w < 0) return false;
        if (w == 0) {
            errno = EIO;
            return false;
        }
        done += w;
        // Writeback of what was written is started once k_flush_bytes have
        // gathered: one call per batch of small pieces costs more than it saves.
        // Only a hint: a file system without it still syncs at the end.
        if (flush && (done - flushed >= k_flush_bytes || done == want)) {
            ::sync_file_range(fd, (at >= 0 ? at : from) + flushed, done - flushed,
                              SYNC_FILE_RANGE_WRITE);
            flushed = done;
        }
        reached = done;
        // Step over what was written, across slice boundaries.
        int64_t left = w;
        while (left > 0 && next < count) {
            int64_t rest = slices[next].len - skip;
            if (rest <= 0) {
                next++;
                skip = 0;
            } else if (rest <= left) {
                left -= rest;
                next++;
                skip = 0;
            } else {
                skip += left;
                left = 0;
            }
        }
    }
    if (done < want) {
        errno = EIO;
        return false;
    }
    return true;
}

int64_t total_of(const out_slice* slices, size_t count) {
    int64_t total = 0;
    for (size_t i = 0; i < count; i++)
        if (slices[i].len > 0) total += slices[i].len;
    return total;
}

// True when the slices hold exactly the len bytes at data.
bool same_bytes(const out_slice* slices, size_t count, const uint8_t* gen, const uint8_t* data,
                int64_t len) {
    int64_t at = 0;
    for (size_t i = 0; i < count; i++) {
        const out_slice& s = slices[i];
        if (s.len <= 0) continue;
        if (at + s.len > len) return false;
        if (std::memcmp(s.bytes(gen), data + at, static_cast<size_t>(s.len)) != 0) return false;
        at += s.len;
    }
    return at == len;
}

// --- The path ---------------------------------------------------------------

// Where the output goes: the directory (an O_PATH descriptor) and the name
// in it, or, for a path that ends on an object reached through /proc (as
// /dev/stdout does), that object itself.
struct place {
    fd_holder dir;
    std::string name;
    fd_holder object;
};

// The kernel's rule for sticky, world-writable directories (such as /tmp):
// a link there is followed only by its owner or when the directory's owner
// owns it, so that another user's link cannot redirect the write.
bool may_follow(int dir, const struct stat& link) {
    struct stat d;
    if (::fstat(dir, &d) != 0) return false;
    if (!(d.st_mode & S_ISVTX) || !(d.st_mode & S_IWOTH)) return true;
    return link.st_uid == ::geteuid() || link.st_uid == d.st_uid;
}

bool in_procfs(int dir) {
    struct statfs f;
    return ::fstatfs(dir, &f) == 0 && f.f_type == PROC_SUPER_MAGIC;
}

// The target text of the link name in dir; false with errno set.
bool read_link(int dir, const char* name, std::string& out) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name, buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buf.size()) {
            if (n == 0) {
                errno = ENOENT;
                return false;
            }
            buf.resize(static_cast<size_t>(n));
            out = std::move(buf);
            return true;
        }
        if (buf.size() > 65536) {
            errno = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

// Walks path one name at a time, as the kernel would, but following a link
// only where may_follow allows it (whatever fs.protected_symlinks says), and
// ends on the directory and the final name. False with errno set.
bool resolve_output(const char* path, place& out) {
    std::string rest = path;
    size_t pos = 0;
    int links = 0;
    fd_holder cur(::open(rest[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (cur.fd < 0) return false;
    for (;;) {
        while (pos < rest.size() && rest[pos] == '/') pos++;
        if (pos == rest.size()) {
            errno = EISDIR; // "/" itself, or a path that ends in '/'
            return false;
        }
        size_t end = rest.find('/', pos);
        if (end == std::string::npos) end = rest.size();
        std::string name = rest.substr(pos, end - pos);
        size_t after = end;
        while (after < rest.size() && rest[after] == '/') after++;
        const bool last = after == rest.size();
        const bool trailing = last && end < rest.size(); // "name/": a directory is meant
        pos = end;
        if (name == "." || name == "..") {
            if (last) {
                errno = EISDIR;
                return false;
            }
            if (name == "..") {
                cur = fd_holder(::openat(cur.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (cur.fd < 0) return false;
            }
            continue;
        }
        struct stat st;
        if (::fstatat(cur.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last || trailing) return false;
            out.dir = std::move(cur);
            out.name = std::move(name);
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > k_max_links) {
                errno = ELOOP;
                return false;
            }
            if (!may_follow(cur.fd, st)) {
                errno = EACCES;
                return false;
            }
            if (in_procfs(cur.fd)) {
                // /proc's links (a process's descriptors, "self") name
                // objects rather than paths: the kernel follows them.
                fd_holder o(::openat(cur.fd, name.c_str(), O_PATH | O_CLOEXEC));
                struct stat ost;
                if (o.fd < 0 || ::fstat(o.fd, &ost) != 0) return false;
                if (S_ISDIR(ost.st_mode)) {
                    if (last) {
                        errno = EISDIR;
                        return false;
                    }
                    cur = std::move(o);
                    continue;
                }
                if (!last || trailing) {
                    errno = ENOTDIR;
                    return false;
                }
                out.object = std::move(o);
                return true;
            }
            std::string target;
            if (!read_link(cur.fd, name.c_str(), target)) return false;
            rest = target + rest.substr(pos);
            pos = 0;
            if (target[0] == '/') {
                cur = fd_holder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (cur.fd < 0) return false;
            }
            continue;
        }
        if (last) {
            if (trailing) {
                errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTDIR;
                return false;
            }
            out.dir = std::move(cur);
            out.name = std::move(name);
            return true;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        cur = fd_holder(
            ::openat(cur.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (cur.fd < 0) return false;
    }
}

// An O_PATH descriptor opened again for real use, through /proc.
int reopen(int opath, int flags) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", opath);
    return ::open(proc, flags | O_CLOEXEC);
}

// --- Facts about the target -------------------------------------------------

int64_t ns_of(const timespec& t) {
    return t.tv_sec * int64_t{1000000000} + t.tv_nsec;
}

// True when st is the file prior was read from, unchanged since.
bool holds_prior(const struct stat& st, const prior_bytes* prior) {
    if (!prior || !prior->facts || !prior->facts->from_file || !prior->data) return false;
    const input_facts& f = *prior->facts;
    return S_ISREG(st.st_mode) && st.st_dev == f.dev && st.st_ino == f.ino &&
           st.st_size == f.size && st.st_size == prior->len && ns_of(st.st_mtim) == f.mtime_ns &&
           ns_of(st.st_ctim) == f.ctime_ns;
}

// True when the file is a mount point of its own (a bind-mounted file, the
// usual volume of one file in a container): a rename cannot replace it.
bool is_mount_point(int dir, const char* name, const struct stat& st) {
    struct stat d;
    if (::fstat(dir, &d) == 0 && d.st_dev != st.st_dev) return true;
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx sx;
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#else
    (void)name;
#endif
    return false;
}

// The process's umask as /proc tells it (reading it with umask() would
// change it for other threads for a moment), or -1.
int process_umask() {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return -1;
    char line[256];
    int mask = -1;
    while (std::fgets(line, sizeof line, f)) {
        unsigned m = 0;
        if (std::sscanf(line, "Umask: %o", &m) == 1) {
            mask = static_cast<int>(m & 0777);
            break;
        }
    }
    std::fclose(f);
    return mask;
}

// --- The temporary file -----------------------------------------------------

// Twelve letters and digits from the kernel's random bytes; when it has none
// to give, from the clock, the process and the attempt (O_EXCL keeps any
// name safe, the randomness only keeps others from guessing it).
std::string temp_name(int attempt) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[12];
    if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        unsigned long long x =
            static_cast<unsigned long long>(ts.tv_nsec) ^
            (static_cast<unsigned long long>(ts.tv_sec) << 20) ^
            (static_cast<unsigned long long>(::getpid()) << 40) ^
            (static_cast<unsigned long long>(attempt + 1) * 0x9E3779B97F4A7C15ull);
        for (unsigned char& b : raw) {
            x ^= x >> 33;
            x *= 0xFF51AFD7ED558CCDull;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string name = ".folvane-";
    for (unsigned char b : raw) name += digits[b % 36];
    return name + ".tmp";
}

// The new file: unnamed (O_TMPFILE) until it is linked into place, so that
// no one can open it while it is written, or else under a random name with
// mode 0600. Removed unless placed.
struct temp_file {
    int dir = -1; // not owned
    fd_holder file;
    std::string name; // "" while unnamed
    bool placed = false;
    temp_file() = default;
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    ~temp_file() { discard(); }
    // Gives the blocks back now: closed and, when named, removed.
    void discard() {
        file.reset();
        if (!placed && !name.empty()) {
            int e = errno;
            ::unlinkat(dir, name.c_str(), 0);
            errno = e;
        }
        name.clear();
    }
};

// Creates the new file in dir: unnamed with the given mode when the file
// system can, else named with mode 0600. False with errno set.
bool create_temp(int dir, mode_t unnamed_mode, temp_file& t) {
    t.dir = dir;
    // Naming an unnamed file later goes through /proc/self/fd.
    if (::access("/proc/self/fd", X_OK) == 0) {
        int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, unnamed_mode);
        if (fd >= 0) {
            t.file.reset(fd);
            return true;
        }
        // Only a file system (or kernel) without unnamed files is worth a second try.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = temp_name(attempt);
        int fd =
            ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            t.file.reset(fd);
            t.name = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// Names the unnamed file fd name in dir; false with errno set (EEXIST when taken).
bool link_unnamed(int fd, int dir, const char* name) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) == 0) return true;
    int e = errno;
    if (e == EEXIST) return false;
    // Without /proc, a caller allowed to link by descriptor still can.
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
    errno = e;
    return false;
}

// Gives the new file the target's owner and group; false when that is not
// allowed (only root gives a file away; others choose among their own groups).
bool take_owner(int fd, const struct stat& target) {
    struct stat t;
    if (::fstat(fd, &t) != 0) return false;
    uid_t u = t.st_uid == target.st_uid ? static_cast<uid_t>(-1) : target.st_uid;
    gid_t g = t.st_gid == target.st_gid ? static_cast<gid_t>(-1) : target.st_gid;
    if (u == static_cast<uid_t>(-1) && g == static_cast<gid_t>(-1)) return true;
    return ::fchown(fd, u, g) == 0;
}

// The names of fd's extended attributes, NUL-separated; empty when it has
// none or its file system keeps none.
std::vector<char> xattr_names(int fd) {
    std::vector<char> names;
    for (;;) {
        ssize_t n = ::flistxattr(fd, nullptr, 0);
        if (n <= 0) return {};
        names.resize(static_cast<size_t>(n));
        n = ::flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<size_t>(n));
            return names;
        }
        if (errno != ERANGE) return {};
    }
}

// The value of the attribute key of fd; false when it cannot be read.
bool xattr_value(int fd, const char* key, std::vector<char>& value) {
    for (;;) {
        ssize_t n = ::fgetxattr(fd, key, nullptr, 0);
        if (n < 0) return false;
        value.resize(static_cast<size_t>(n));
        n = ::fgetxattr(fd, key, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// Calls f with each name of a NUL-separated list.
template <class F> void each_name(const std::vector<char>& names, F f) {
    for (size_t i = 0; i < names.size();) {
        const char* key = names.data() + i;
        size_t len = ::strnlen(key, names.size() - i);
        i += len + 1;
        if (len > 0) f(key);
    }
}

// Gives fd exactly the extended attributes of the target that the caller
// can read (POSIX ACLs are the system.posix_acl_access attribute): each is
// copied, and one the new file got at creation but the target lacks (an ACL
// inherited from the directory) is removed. False when one of them cannot
// be set or removed, as then the rename would change the file. Attributes
// the caller cannot read (trusted.* for all but root, any of a file it may
// not read) are not seen and not copied.
bool copy_xattrs(int dir, const char* name, int fd) {
    fd_holder src(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (src.fd < 0) return true;
    const std::vector<char> names = xattr_names(src.fd);
    bool ok = true;
    std::vector<char> value, have;
    each_name(names, [&](const char* key) {
        if (!ok || !xattr_value(src.fd, key, value)) return; // gone, or not readable
        // One the new file already has (a security label given at creation)
        // need not be set again.
        if (xattr_value(fd, key, have) && have == value) return;
        if (::fsetxattr(fd, key, value.data(), value.size(), 0) != 0) ok = false;
    });
    each_name(xattr_names(fd), [&](const char* key) {
        if (!ok) return;
        bool in_target = false;
        each_name(names, [&](const char* k) { in_target = in_target || std::strcmp(k, key) == 0; });
        if (!in_target && ::fremovexattr(fd, key) != 0 && errno != ENODATA) ok = false;
    });
    return ok;
}

// Makes the directory entry of a rename durable; errors are of no consequence.
void sync_dir(int dir) {
    fd_holder d(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) ::fsync(d.fd);
}

// --- In place ---------------------------------------------------------------

// Writes the old bytes back over the first touched bytes and gives the file
// its old length again; best effort, errno kept.
void restore(int fd, const uint8_t* old, int64_t old_len, int64_t touched) {
    int e = errno;
    int64_t upto = touched < old_len ? touched : old_len;
    for (int64_t at = 0; at < upto;) {
        int64_t ask = upto - at < k_batch_bytes ? upto - at : k_batch_bytes;
        ssize_t w = ::pwrite(fd, old + at, static_cast<size_t>(ask), at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        at += w;
    }
    (void)!::ftruncate(fd, old_len);
    ::fsync(fd);
    errno = e;
}

// Overwrites a regular file where it stands: f is open on it (for reading
// too, unless the old bytes are known from prior). Space is reserved before
// the first byte changes, and the old bytes are written back after any
// failure a write, the truncation or the sync reports.
int overwrite(fd_holder& f, bool readable, const char* shown, const out_slice* slices, size_t count,
              const uint8_t* gen, const prior_bytes* prior) {
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return fail(error_kind::io_write, "cannot write %s", shown, errno);
    const int64_t total = total_of(slices, count);
    const int64_t old_len = st.st_size;

    // The old bytes: the input itself when the target is the input unchanged.
    const uint8_t* old = nullptr;
    std::vector<uint8_t> kept;
    if (holds_prior(st, prior)) {
        old = prior->data;
    } else if (old_len > 0) {
        if (!readable) return fail(error_kind::io_write, "cannot write %s", shown, EACCES);
        kept.resize(static_cast<size_t>(old_len));
        for (int64_t at = 0; at < old_len;) {
            int64_t ask = old_len - at < k_batch_bytes ? old_len - at : k_batch_bytes;
            ssize_t n = ::pread(f.fd, kept.data() + at, static_cast<size_t>(ask), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(error_kind::io_write, "cannot write %s", shown, errno);
            if (n == 0)
                return fail(error_kind::io_write, "cannot write %s", shown,
                            EIO); // shrank meanwhile
            at += n;
        }
        old = kept.data();
    }

    // The space first: the file-size limit, then the blocks, so that a full
    // disk or a quota is met before any old byte is lost.
    rlimit lim{};
    if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(total) > static_cast<uint64_t>(lim.rlim_cur))
        return fail(error_kind::io_write, "short write to %s", shown, EFBIG);
    bool ahead = false;
    if (total > 0 && ::fallocate(f.fd, FALLOC_FL_KEEP_SIZE, 0, total) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            return fail(error_kind::io_write, "short write to %s", shown, errno);
        ahead = total > old_len;
    }
    int64_t done = 0, reached = 0;
    if (ahead) {
        // Without fallocate, what lies past the old end is written first:
        // a failure there costs none of the old bytes.
        if (!write_range(f.fd, slices, count, gen, old_len, total, old_len, true, done, reached)) {
            int e = errno;
            (void)!::ftruncate(f.fd, old_len);
            return fail(error_kind::io_write, "short write to %s", shown, e);
        }
    }
    const int64_t head = ahead ? old_len : total;
    if (!write_range(f.fd, slices, count, gen, 0, head, 0, true, done, reached)) {
        restore(f.fd, old, old_len, reached);
        return fail(error_kind::io_write, "short write to %s", shown, errno);
    }
    if (total < old_len && ::ftruncate(f.fd, total) != 0) {
        restore(f.fd, old, old_len, head);
        return fail(error_kind::io_write, "short write to %s", shown, errno);
    }
    // EINVAL: the file system has no sync at all, which is no write failure.
    if (::fsync(f.fd) != 0 && errno != EINVAL) {
        restore(f.fd, old, old_len, total);
        return fail(error_kind::io_write, "close error on %s", shown, errno);
    }
    if (!f.close_now()) return fail(error_kind::io_write, "close error on %s", shown, errno);
    return 1;
}

// Opens the regular file (dir, name), or the object, and overwrites it.
int write_in_place(int dir, const char* name, int object, const char* shown,
                   const out_slice* slices, size_t count, const uint8_t* gen,
                   const prior_bytes* prior) {
    auto open_it = [&](int flags) {
        return object >= 0 ? reopen(object, flags)
                           : ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC);
    };
    bool readable = true;
    fd_holder f(open_it(O_RDWR));
    if (f.fd < 0 && errno == EACCES) {
        readable = false;
        f.reset(open_it(O_WRONLY));
    }
    if (f.fd < 0) return fail(error_kind::io_write, "cannot write %s", shown, errno);
    return overwrite(f, readable, shown, slices, count, gen, prior);
}

// Writes to a device, a pipe or a socket as it is: no replacement, no length.
int write_plain(int fd_in, const char* shown, const out_slice* slices, size_t count,
                const uint8_t* gen) {
    fd_holder f(fd_in);
    if (f.fd < 0) return fail(error_kind::io_write, "cannot write %s", shown, errno);
    int64_t done = 0, reached = 0;
    bool whole =
        write_range(f.fd, slices, count, gen, 0, total_of(slices, count), -1, false, done, reached);
    int e = errno;
    if (!f.close_now()) return fail(error_kind::io_write, "close error on %s", shown, errno);
    if (!whole) return fail(error_kind::io_write, "short write to %s", shown, e);
    return 1;
}

bool rename_refused(int e) {
    // A mount point, another file system, a sticky directory whose file is
    // another user's, or a file the system keeps busy.
    return e == EBUSY || e == EXDEV || e == EPERM || e == EACCES || e == ETXTBSY;
}

} // namespace

// A replacement by a new file, from its creation to its placing: the
// directory and name, the new file and what the target was.
struct staged_output::state {
    struct place p;    // the directory and the name in it
    std::string shown; // the path as the caller gave it, for messages
    bool exists = false;
    int64_t size = 0;
    dev_t dir_dev = 0;
    ino_t dir_ino = 0;
    bool synced = false;  // the new file's bytes are durable
    bool settled = false; // place() was called
    bool placed = false;  // and the output is in place
    temp_file t;          // last: removed before the directory is closed
};

namespace {

using staged_state = staged_output::state;

// Makes the new file's bytes durable; 1, or 0 with the error text set.
int sync_new(staged_state& s) {
    // EINVAL: the file system has no sync at all, which is no write failure.
    if (::fsync(s.t.file.fd) != 0 && errno != EINVAL)
        return fail(error_kind::io_write, "close error on %s", s.shown.c_str(), errno);
    return 1;
}

// Puts the synced new file in place: linked to the name of a target that did
// not exist, else given a temporary name and renamed over the target. Where
// the rename is refused, refused(s) overwrites the target in place instead.
// The directory is not synced. 1, or 0 with the error text set.
template <class Refused> int place_new(staged_state& s, Refused refused) {
    temp_file& t = s.t;
    const int dir = s.p.dir.fd;
    const char* name = s.p.name.c_str();
    const char* out_path = s.shown.c_str();
    if (t.name.empty()) {
        // A new file is linked straight to its name, complete; a replacement
        // takes a temporary name first and is renamed over the old file.
        if (!s.exists && link_unnamed(t.file.fd, dir, name)) {
            t.placed = true;
            if (!t.file.close_now()) {
                int e = errno;
                ::unlinkat(dir, name, 0);
                return fail(error_kind::io_write, "close error on %s", out_path, e);
            }
            return 1;
        }
        if (!s.exists && errno != EEXIST)
            return fail(error_kind::io_write, "cannot write %s", out_path, errno);
        for (int attempt = 0; t.name.empty(); attempt++) {
            std::string tmp = temp_name(attempt);
            if (link_unnamed(t.file.fd, dir, tmp.c_str())) {
                t.name = std::move(tmp);
            } else if (errno != EEXIST || attempt == 99) {
                return fail(error_kind::io_write, "cannot write %s", out_path, errno);
            }
        }
    }
    if (!t.file.close_now())
        return fail(error_kind::io_write, "close error on %s", out_path, errno);
    if (::renameat(dir, t.name.c_str(), dir, name) != 0) {
        int e = errno;
        if (s.exists && rename_refused(e)) return refused(s);
        t.discard();
        return fail(error_kind::io_write, "cannot write %s", out_path, e);
    }
    t.placed = true;
    return 1;
}

// The fallback of a staged replacement whose rename was refused: the new
// file's bytes, read back from it, written over the target where it stands.
int overwrite_from_new(staged_state& s) {
    const char* out_path = s.shown.c_str();
    const int dir = s.p.dir.fd;
    fd_holder r(::openat(dir, s.t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (r.fd < 0 || ::fstat(r.fd, &st) != 0 || st.st_size != s.size) {
        s.t.discard();
        return fail(error_kind::io_write, "cannot write %s", out_path, r.fd < 0 ? errno : EIO);
    }
    void* map = nullptr;
    if (s.size > 0) {
        map = ::mmap(nullptr, static_cast<size_t>(s.size), PROT_READ, MAP_SHARED, r.fd, 0);
        if (map == MAP_FAILED) {
            int e = errno;
            s.t.discard();
            return fail(error_kind::io_write, "cannot write %s", out_path, e);
        }
    }
    r.reset();
    const out_slice all{static_cast<const uint8_t*>(map), 0, s.size};
    s.t.discard();
    int ok =
        write_in_place(dir, s.p.name.c_str(), -1, out_path, &all, map ? 1 : 0, nullptr, nullptr);
    if (map) {
        int e = errno;
        ::munmap(map, static_cast<size_t>(s.size));
        errno = e;
    }
    return ok;
}

// Gives the new file what its target had: the extended attributes, then the
// mode, last, as a change of owner or an ACL may have changed bits of it. A
// new file made with a name gets the mode a plain creation would. False when
// the attributes could not be copied.
bool give_attributes(int dir, const char* name, bool exists, const struct stat& st, temp_file& t) {
    if (exists) {
        if (!copy_xattrs(dir, name, t.file.fd)) return false;
        ::fchmod(t.file.fd, st.st_mode & 07777);
    } else if (!t.name.empty()) {
        int mask = process_umask();
        if (mask >= 0) ::fchmod(t.file.fd, 0666 & ~static_cast<mode_t>(mask));
    }
    return true;
}

// The target name in dir as a replacement finds it: st and exists set. False
// with the message set when nothing may be written there: a directory, a link
// put there since the walk (not followed), or a lookup that failed otherwise.
bool look_at_target(int dir, const char* name, const char* out_path, struct stat& st,
                    bool& exists) {
    exists = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return fail(error_kind::io_write, "cannot write %s", out_path, errno);
    if (exists && S_ISDIR(st.st_mode))
        return fail(error_kind::io_write, "cannot write %s", out_path, EISDIR);
    if (exists && S_ISLNK(st.st_mode))
        return fail(error_kind::io_write, "cannot write %s", out_path, ELOOP);
    return true;
}

} // namespace

int replace_file(const char* out_path, const out_slice* slices, size_t count, const uint8_t* gen,
                 const prior_bytes* prior, staged_output* staged) {
    if (staged) staged->discard();
    if (!*out_path) return fail(error_kind::io_write, "cannot write %s", out_path, ENOENT);
    auto s = std::make_unique<staged_state>();
    place& p = s->p;
    if (!resolve_output(out_path, p))
        return fail(error_kind::io_write, "cannot write %s", out_path, errno);
    if (p.object.fd >= 0) {
        struct stat st;
        if (::fstat(p.object.fd, &st) != 0)
            return fail(error_kind::io_write, "cannot write %s", out_path, errno);
        if (S_ISREG(st.st_mode))
            return write_in_place(-1, nullptr, p.object.fd, out_path, slices, count, gen, prior);
        return write_plain(reopen(p.object.fd, O_WRONLY), out_path, slices, count, gen);
    }
    const int dir = p.dir.fd;
    const char* name = p.name.c_str();
    struct stat st;
    bool exists;
    if (!look_at_target(dir, name, out_path, st, exists)) return 0;
    if (exists) {
        // Devices, pipes and sockets are written as they are, never replaced.
        if (!S_ISREG(st.st_mode))
            return write_plain(::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC), out_path,
                               slices, count, gen);
        // A file the caller could not open for writing is not replaced
        // either, as cp and the shell's redirection would refuse it.
        if (::faccessat(dir, name, W_OK, AT_EACCESS) != 0)
            return fail(error_kind::io_write, "cannot write %s", out_path, errno);
        if (holds_prior(st, prior) && same_bytes(slices, count, gen, prior->data, prior->len))
            return 1;
        if (st.st_nlink > 1 || is_mount_point(dir, name, st))
            return write_in_place(dir, name, -1, out_path, slices, count, gen, prior);
    }

    // A new file is created unnamed with the mode a plain creation would give
    // (0666 less the umask); one that replaces a file starts at 0600 and gets
    // the old file's mode once complete.
    temp_file& t = s->t;
    if (!create_temp(dir, exists ? 0600 : 0666, t)) {
        int e = errno;
        // A directory that takes no new file still lets an existing file be
        // overwritten where it stands.
        if (exists) return write_in_place(dir, name, -1, out_path, slices, count, gen, prior);
        return fail(error_kind::io_write, "cannot write %s", out_path, e);
    }
    if (exists && !take_owner(t.file.fd, st)) {
        t.discard();
        return write_in_place(dir, name, -1, out_path, slices, count, gen, prior);
    }
    // The blocks reserved before the first write: the file system then maps
    // them once instead of extending the file batch by batch (a hint; a file
    // system without it, or a full disk, is met by the writes themselves).
    const int64_t total = total_of(slices, count);
    if (total > 0) (void)::fallocate(t.file.fd, FALLOC_FL_KEEP_SIZE, 0, total);
    int64_t done = 0, reached = 0;
    if (!write_range(t.file.fd, slices, count, gen, 0, total, -1, true, done, reached))
        return fail(error_kind::io_write, "short write to %s", out_path, errno);
    if (!give_attributes(dir, name, exists, st, t)) {
        t.discard();
        return write_in_place(dir, name, -1, out_path, slices, count, gen, prior);
    }
    s->shown = out_path;
    s->exists = exists;
    s->size = total;
    if (staged) {
        struct stat d;
        if (::fstat(dir, &d) == 0) {
            s->dir_dev = d.st_dev;
            s->dir_ino = d.st_ino;
        }
        staged->s_ = std::move(s);
        return 1;
    }
    if (!sync_new(*s)) return 0;
    if (!place_new(*s, [&](staged_state& f) {
            f.t.discard();
            return write_in_place(dir, name, -1, out_path, slices, count, gen, prior);
        }))
        return 0;
    sync_dir(dir);
    return 1;
}

int replace_file_filled(const char* out_path, const std::function<int(int fd)>& fill,
                        const struct stat* same) {
    if (!*out_path) return fail(error_kind::io_write, "cannot write %s", out_path, ENOENT);
    staged_state s;
    place& p = s.p;
    if (!resolve_output(out_path, p))
        return fail(error_kind::io_write, "cannot write %s", out_path, errno);
    if (p.object.fd >= 0) return -1;
    const int dir = p.dir.fd;
    const char* name = p.name.c_str();
    struct stat st;
    bool exists;
    if (!look_at_target(dir, name, out_path, st, exists)) return 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return -1;
        if (::faccessat(dir, name, W_OK, AT_EACCESS) != 0)
            return fail(error_kind::io_write, "cannot write %s", out_path, errno);
        if (same && st.st_dev == same->st_dev && st.st_ino == same->st_ino) return -1;
        if (st.st_nlink > 1 || is_mount_point(dir, name, st)) return -1;
    }
    temp_file& t = s.t;
    if (!create_temp(dir, exists ? 0600 : 0666, t)) {
        if (exists) return -1;
        return fail(error_kind::io_write, "cannot write %s", out_path, errno);
    }
    if (exists && !take_owner(t.file.fd, st)) return -1;
    if (fill(t.file.fd) != 1) {
        const int e = errno;
        t.discard();
        errno = e;
        return 0;
    }
    if (!give_attributes(dir, name, exists, st, t)) return -1;
    s.shown = out_path;
    s.exists = exists;
    if (!sync_new(s)) return 0;
    // A refused rename leaves the target to the caller's in-place write.
    const int placed = place_new(s, [](staged_state& f) {
        f.t.discard();
        return -1;
    });
    if (placed != 1) return placed;
    sync_dir(dir);
    return 1;
}

staged_output::staged_output() = default;
staged_output::~staged_output() = default;
staged_output::staged_output(staged_output&&) noexcept = default;
staged_output& staged_output::operator=(staged_output&&) noexcept = default;

bool staged_output::pending() const {
    return s_ && !s_->settled;
}

bool staged_output::placed() const {
    return s_ && s_->placed;
}

int64_t staged_output::size() const {
    return s_ ? s_->size : 0;
}

int staged_output::sync() {
    if (!pending() || s_->synced) return 1;
    if (sync_new(*s_)) {
        s_->synced = true;
        return 1;
    }
    discard();
    return 0;
}

int staged_output::place() {
    if (!pending()) return 1;
    if (!s_->synced && !sync()) return 0; // never placed before its bytes are durable
    int ok = place_new(*s_, overwrite_from_new);
    s_->settled = true; // placed, or the target left as it was
    s_->placed = ok != 0;
    if (!ok) {
        int e = errno;
        s_->t.discard();
        errno = e;
    }
    return ok;
}

dev_t staged_output::dir_dev() const {
    return s_ ? s_->dir_dev : 0;
}

ino_t staged_output::dir_ino() const {
    return s_ ? s_->dir_ino : 0;
}

void staged_output::sync_directory() const {
    if (s_ && s_->p.dir.fd >= 0) sync_dir(s_->p.dir.fd);
}

void staged_output::discard() {
    s_.reset();
}

int write_to_fd(int fd, const char* name, const out_slice* slices, size_t count,
                const uint8_t* gen) {
    int64_t done = 0, reached = 0;
    if (!write_range(fd, slices, count, gen, 0, total_of(slices, count), -1, false, done, reached))
        return fail(error_kind::io_write, "short write to %s", name, errno);
    return 1;
}

} // namespace folvane
