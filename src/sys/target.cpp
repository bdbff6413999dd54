// Where an output goes: the path walked with the kernel's rule for links in
// sticky directories, and the facts of the target found there.
#include "sys/target.hpp"

#include "error.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace folvane {

namespace {

// Symbolic links followed on one path at most, as the kernel allows.
constexpr int k_max_links = 40;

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

int64_t ns_of(const timespec& t) {
    return t.tv_sec * int64_t{1000000000} + t.tv_nsec;
}

} // namespace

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

int reopen(int opath, int flags) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", opath);
    return ::open(proc, flags | O_CLOEXEC);
}

file_identity identity_of(const struct stat& st) {
    file_identity f;
    f.known = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtime_ns = ns_of(st.st_mtim);
    f.ctime_ns = ns_of(st.st_ctim);
    return f;
}

bool same_file(const struct stat& st, const file_identity* file) {
    return file && file->known && st.st_dev == file->dev && st.st_ino == file->ino;
}

bool holds_prior(const struct stat& st, const prior_bytes* prior) {
    if (!prior || !prior->file.known || !prior->data) return false;
    const file_identity& f = prior->file;
    return S_ISREG(st.st_mode) && st.st_dev == f.dev && st.st_ino == f.ino &&
           st.st_size == f.size && st.st_size == prior->len && ns_of(st.st_mtim) == f.mtime_ns &&
           ns_of(st.st_ctim) == f.ctime_ns;
}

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

bool rename_refused(int e) {
    // A mount point, another file system, a sticky directory whose file is
    // another user's, or a file the system keeps busy.
    return e == EBUSY || e == EXDEV || e == EPERM || e == EACCES || e == ETXTBSY;
}

} // namespace folvane
