// Writing an output where its target stands: the safe overwrite of a regular
// file, and devices, pipes and sockets written as they are.
#include "sys/in_place.hpp"

#include "error.hpp"
#include "sys/descriptor.hpp"
#include "sys/sync.hpp"
#include "sys/target.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace folvane {

namespace {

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
bool overwrite(fd_holder& f, bool readable, const char* shown, const slice_view& v) {
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return fail(error_kind::io_write, "cannot write %s", shown, errno);
    const int64_t total = total_of(v);
    const int64_t old_len = st.st_size;

    // The old bytes: the input itself when the target is the input unchanged.
    const uint8_t* old = nullptr;
    std::vector<uint8_t> kept;
    if (holds_prior(st, v.prior)) {
        old = v.prior->data;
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
#ifdef FALLOC_FL_KEEP_SIZE
    if (total > 0 && ::fallocate(f.fd, FALLOC_FL_KEEP_SIZE, 0, total) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
            return fail(error_kind::io_write, "short write to %s", shown, errno);
        ahead = total > old_len;
    }
#else
    ahead = total > old_len; // no reservation on this system
#endif
    int64_t done = 0, reached = 0;
    if (ahead) {
        // Without fallocate, what lies past the old end is written first:
        // a failure there costs none of the old bytes.
        if (!write_range(f.fd, v, old_len, total, old_len, true, done, reached)) {
            int e = errno;
            (void)!::ftruncate(f.fd, old_len);
            return fail(error_kind::io_write, "short write to %s", shown, e);
        }
    }
    const int64_t head = ahead ? old_len : total;
    if (!write_range(f.fd, v, 0, head, 0, true, done, reached)) {
        restore(f.fd, old, old_len, reached);
        return fail(error_kind::io_write, "short write to %s", shown, errno);
    }
    if (total < old_len && ::ftruncate(f.fd, total) != 0) {
        restore(f.fd, old, old_len, head);
        return fail(error_kind::io_write, "short write to %s", shown, errno);
    }
    if (!sync_data(f.fd)) {
        restore(f.fd, old, old_len, total);
        return fail(error_kind::io_write, "close error on %s", shown, errno);
    }
    if (!f.close_now()) return fail(error_kind::io_write, "close error on %s", shown, errno);
    return true;
}

} // namespace

bool write_in_place(int dir, const char* name, int object, const char* shown, const slice_view& v) {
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
    return overwrite(f, readable, shown, v);
}

bool write_plain(int fd, const char* shown, const slice_view& v) {
    fd_holder f(fd);
    if (f.fd < 0) return fail(error_kind::io_write, "cannot write %s", shown, errno);
    int64_t done = 0, reached = 0;
    bool whole = write_range(f.fd, v, 0, total_of(v), -1, false, done, reached);
    int e = errno;
    if (!f.close_now()) return fail(error_kind::io_write, "close error on %s", shown, errno);
    if (!whole) return fail(error_kind::io_write, "short write to %s", shown, e);
    return true;
}

} // namespace folvane
