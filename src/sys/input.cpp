// Reading an input on POSIX systems: open, fstat, pread and read, a
// non-blocking descriptor waited on with poll.
#include "sys/input.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folvane {

namespace {

void facts_from(const struct stat& s, input_stat& st) {
    st = input_stat{};
    st.type = S_ISREG(s.st_mode)   ? input_type::regular
              : S_ISBLK(s.st_mode) ? input_type::block
              : S_ISDIR(s.st_mode) ? input_type::directory
                                   : input_type::stream;
    st.dev = s.st_dev;
    st.ino = s.st_ino;
    st.size = s.st_size;
    st.mtime_ns = int64_t{s.st_mtim.tv_sec} * 1000000000 + s.st_mtim.tv_nsec;
    st.ctime_ns = int64_t{s.st_ctim.tv_sec} * 1000000000 + s.st_ctim.tv_nsec;
}

} // namespace

int open_input(const char* path) {
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

void close_input(int fd) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    errno = e;
}

bool input_facts_of(int fd, input_stat& st) {
    struct stat s;
    if (::fstat(fd, &s) != 0) return false;
    facts_from(s, st);
    // A block device's size is the position at its end, as a seek reports it.
    if (st.type == input_type::block) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        st.size = end > 0 && ::lseek(fd, 0, SEEK_SET) == 0 ? end : 0;
    }
    return true;
}

bool path_facts(const char* path, input_stat& st) {
    struct stat s;
    if (::stat(path, &s) != 0) return false;
    facts_from(s, st);
    return true;
}

int64_t read_at(int fd, void* buf, size_t n, int64_t off) {
    for (;;) {
        const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

int64_t read_next(int fd, void* buf, size_t n) {
    for (;;) {
        const ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor left non-blocking by whoever opened it: wait for data.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return r;
    }
}

} // namespace folvane
