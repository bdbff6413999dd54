// The new file of a replacement: unnamed until it is linked into place, or
// under a random name; removed unless placed.
#include "sys/temp_file.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace folvane {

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

bool create_temp(int dir, mode_t unnamed_mode, temp_file& t) {
    t.dir = dir;
#ifdef O_TMPFILE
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
#else
    (void)unnamed_mode; // no unnamed files here: named with mode 0600
#endif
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

} // namespace folvane
