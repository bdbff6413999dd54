// What a new file takes over from the target it replaces: owner and group,
// extended attributes and ACLs, and the mode.
#include "sys/attributes.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace folvane {

namespace {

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

} // namespace

bool take_owner(int fd, const struct stat& target) {
    struct stat t;
    if (::fstat(fd, &t) != 0) return false;
    uid_t u = t.st_uid == target.st_uid ? static_cast<uid_t>(-1) : target.st_uid;
    gid_t g = t.st_gid == target.st_gid ? static_cast<gid_t>(-1) : target.st_gid;
    if (u == static_cast<uid_t>(-1) && g == static_cast<gid_t>(-1)) return true;
    return ::fchown(fd, u, g) == 0;
}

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

} // namespace folvane
