// Copying bytes between descriptors: a clone, a copy in the kernel or through
// a buffer, a whole write of a buffer, and a file's bytes copied to a stream.
#include "sys/copy.hpp"

#include "sys/files.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/fs.h> // FICLONE
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace folvane {

namespace {

constexpr int64_t k_copy_run = int64_t{8} << 20;    // bytes per kernel copy
constexpr int64_t k_copy_buffer = int64_t{1} << 20; // the buffer of a copy by reads and writes

// Copies bytes [done, len) of in through a buffer of at most 1 MiB: to the
// same offsets of out, or, stream, where out stands. False with errno set.
bool copy_buffered(int in, int out, int64_t done, int64_t len, bool stream) {
    std::vector<uint8_t> buf;
    while (done < len) {
        if (buf.empty()) buf.resize(static_cast<size_t>(std::min<int64_t>(len, k_copy_buffer)));
        const size_t ask = static_cast<size_t>(std::min<int64_t>(len - done, k_copy_buffer));
        const ssize_t r = ::pread(in, buf.data(), ask, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        if (!put_all(out, buf.data(), static_cast<size_t>(r), stream ? -1 : done)) return false;
        done += r;
    }
    return true;
}

} // namespace

bool put_all(int fd, const uint8_t* b, size_t n, int64_t at) {
    for (size_t done = 0; done < n;) {
        const ssize_t w = at >= 0 ? ::pwrite(fd, b + done, n - done, at + static_cast<off_t>(done))
                                  : ::write(fd, b + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool copy_prefix(int in, int out, int64_t len, copy_way first) {
    int64_t done = 0;
#ifdef FICLONE
    struct stat st;
    if (first == copy_way::clone && ::fstat(in, &st) == 0 && st.st_size == len &&
        ::ioctl(out, FICLONE, in) == 0) {
        // The clone holds the whole file, which had the length read.
        if (::fstat(out, &st) == 0 && st.st_size == len) return true;
        if (::ftruncate(out, 0) != 0) return false;
    }
#endif
#ifdef __linux__
    if (first != copy_way::plain) {
        // In the kernel, in runs whose writeback is started as each one lands.
        while (done < len) {
            loff_t from = done, to = done;
            const size_t ask = static_cast<size_t>(std::min<int64_t>(len - done, k_copy_run));
            const ssize_t n = ::copy_file_range(in, &from, out, &to, ask, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EBADF || errno == EPERM))
                break; // the rest through a buffer
            if (n < 0) return false;
            if (n == 0) {
                errno = EIO; // the input is shorter than it was
                return false;
            }
            ::sync_file_range(out, done, n, SYNC_FILE_RANGE_WRITE);
            done += n;
        }
    }
#else
    (void)first; // no clone or kernel copy here: reads and writes
#endif
    return copy_buffered(in, out, done, len, false);
}

bool copy_to_stream(int in, int out, int64_t len) {
    return copy_buffered(in, out, 0, len, true);
}

} // namespace folvane
