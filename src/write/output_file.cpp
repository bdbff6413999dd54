// Atomic replacement of the output file: a temporary file beside the final
// target, written with writev in batches (writeback started per batch), synced, renamed over it.
#include "write/output_file.hpp"

#include "error.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace folvane {

namespace {

#ifdef IOV_MAX
constexpr int k_batch = IOV_MAX;
#else
constexpr int k_batch = 1024;
#endif
// Bytes asked of one writev, well inside what the kernel takes in one call.
constexpr int64_t k_batch_bytes = int64_t{1} << 30;
// Bytes per writev into a temporary file: after each, writeback of what it
// wrote is started, so the disk works while later batches are copied and
// the final fsync waits only for the tail.
constexpr int64_t k_flush_bytes = int64_t{8} << 20;

// Closes the descriptor it holds.
struct fd_holder {
    int fd = -1;
    fd_holder() = default;
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    ~fd_holder() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now; false when close reports an error.
    bool close_now() {
        int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
};

// A temporary file that is removed unless it has been renamed into place.
struct temp_file {
    std::string path;
    fd_holder file;
    bool placed = false;
    temp_file() = default;
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    ~temp_file() {
        if (file.fd >= 0) file.close_now();
        if (!placed && !path.empty()) ::unlink(path.c_str());
    }
};

// Writes every slice to fd in order; false when a write fails or writes
// nothing. With early_flush, fd is a regular file written from offset 0 and
// writeback is started after each batch.
bool write_slices(int fd, const out_slice* slices, size_t count, const uint8_t* gen,
                  bool early_flush) {
    iovec iov[k_batch];
    const int64_t cap = early_flush ? k_flush_bytes : k_batch_bytes;
    size_t next = 0;     // first slice not yet fully written
    int64_t done = 0;    // bytes of slices[next] already written
    int64_t written = 0; // file offset reached
    while (next < count) {
        int n = 0;
        int64_t asked = 0;
        for (size_t i = next; i < count && n < k_batch && asked < cap; i++) {
            const out_slice& s = slices[i];
            int64_t skip = i == next ? done : 0;
            int64_t len = s.len - skip;
            if (len <= 0) continue;
            if (len > cap - asked) len = cap - asked;
            const uint8_t* base = s.base ? s.base : gen;
            iov[n].iov_base = const_cast<uint8_t*>(base + s.off + skip);
            iov[n].iov_len = static_cast<size_t>(len);
            asked += len;
            n++;
        }
        if (n == 0) return true;
        ssize_t w = ::writev(fd, iov, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        // Only a hint: a file system without it still syncs at the end.
        if (early_flush) ::sync_file_range(fd, written, w, SYNC_FILE_RANGE_WRITE);
        written += w;
        // Step over what was written, across slice boundaries.
        int64_t left = w;
        while (left > 0 && next < count) {
            int64_t rest = slices[next].len - done;
            if (rest <= left) {
                left -= rest > 0 ? rest : 0;
                next++;
                done = 0;
            } else {
                done += left;
                left = 0;
            }
        }
        while (next < count && slices[next].len - done <= 0) {
            next++;
            done = 0;
        }
    }
    return true;
}

// Writes straight into the existing file at out_path, truncating it first.
int write_in_place(const char* out_path, const out_slice* slices, size_t count,
                   const uint8_t* gen) {
    fd_holder f;
    f.fd = ::open(out_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (f.fd < 0) {
        set_error("cannot write %s", out_path);
        return 0;
    }
    bool whole = write_slices(f.fd, slices, count, gen, false);
    bool closed = f.close_now();
    if (!closed) {
        set_error("close error on %s", out_path);
        return 0;
    }
    if (!whole) {
        set_error("short write to %s", out_path);
        return 0;
    }
    return 1;
}

// Follows symbolic links from path to the name the file finally has (which
// need not exist yet). False on a loop or an unreadable link.
bool resolve_links(std::string& path) {
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
        target.resize(static_cast<size_t>(n));
        if (target[0] == '/') {
            path = target;
        } else {
            size_t slash = path.rfind('/');
            path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
        }
    }
    return false;
}

// Twelve letters and digits for a temporary name; unpredictable when the
// kernel gives random bytes, unique within the process in any case.
void random_suffix(char* out) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long counter = 0;
    unsigned char raw[12];
    if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        unsigned long long x = static_cast<unsigned long long>(ts.tv_nsec) ^
                               (static_cast<unsigned long long>(::getpid()) << 32) ^
                               (++counter * 0x9E3779B97F4A7C15ull);
        for (unsigned char& b : raw) {
            x ^= x >> 33;
            x *= 0xFF51AFD7ED558CCDull;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    for (int i = 0; i < 12; i++) out[i] = digits[raw[i] % 36];
    out[12] = 0;
}

// Creates a new empty file in dir (mode 0666 less the umask); false with
// errno set when the directory cannot take one.
bool create_temp(const std::string& dir, temp_file& t) {
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[13];
        random_suffix(suffix);
        std::string path = dir + "/.folvane-" + suffix + ".tmp";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            t.path = std::move(path);
            t.file.fd = fd;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// Makes the directory entry of a rename durable; errors are of no consequence.
void sync_dir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

int replace_file(const char* out_path, const out_slice* slices, size_t count, const uint8_t* gen) {
    if (!*out_path) {
        set_error("cannot write %s", out_path);
        return 0;
    }
    struct stat target;
    bool exists = ::stat(out_path, &target) == 0;
    if (exists && S_ISDIR(target.st_mode)) {
        set_error("cannot write %s", out_path);
        return 0;
    }
    // Devices, pipes and sockets are written as they are, never replaced.
    if (exists && !S_ISREG(target.st_mode)) return write_in_place(out_path, slices, count, gen);

    std::string path = out_path;
    if (!resolve_links(path)) {
        set_error("cannot write %s", out_path);
        return 0;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (slash != std::string::npos && slash + 1 == path.size()) {
        set_error("cannot write %s", out_path);
        return 0;
    }

    temp_file t;
    if (!create_temp(dir, t)) {
        // A directory that takes no new file still lets an existing,
        // writable file be overwritten where it stands.
        int e = errno;
        if (exists && (e == EACCES || e == EPERM || e == EROFS) && ::access(out_path, W_OK) == 0)
            return write_in_place(out_path, slices, count, gen);
        set_error("cannot write %s", out_path);
        return 0;
    }
    if (!write_slices(t.file.fd, slices, count, gen, true)) {
        set_error("short write to %s", out_path);
        return 0;
    }
    if (exists) {
        // The owner first (only possible as a rule for root; failure is
        // fine), then the mode, which a change of owner may have cleared bits of.
        if (target.st_uid != ::geteuid() || target.st_gid != ::getegid())
            (void)!::fchown(t.file.fd, target.st_uid, target.st_gid);
        ::fchmod(t.file.fd, target.st_mode & 07777);
    }
    // EINVAL: the file system has no sync at all, which is no write failure.
    bool synced = ::fsync(t.file.fd) == 0 || errno == EINVAL;
    if (!synced || !t.file.close_now() || ::rename(t.path.c_str(), path.c_str()) != 0) {
        set_error("close error on %s", out_path);
        return 0;
    }
    t.placed = true;
    sync_dir(dir);
    return 1;
}

} // namespace folvane
