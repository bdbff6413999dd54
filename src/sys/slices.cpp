// Writing a list of byte slices to a descriptor, at an offset or where it
// stands, in batches with writeback started as they land.
#include "sys/slices.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace folvane {

namespace {

#ifdef IOV_MAX
constexpr int k_batch = IOV_MAX;
#else
constexpr int k_batch = 1024;
#endif
// Bytes written into a file between two starts of writeback, so that the disk
// works while later batches are copied and the final fsync waits only for the
// tail.
constexpr int64_t k_flush_bytes = int64_t{8} << 20;

} // namespace

bool write_range(int fd, const slice_view& v, int64_t from, int64_t to, int64_t at, bool flush,
                 int64_t& done, int64_t& reached) {
    const out_slice* slices = v.slices;
    const size_t count = v.count;
    const uint8_t* gen = v.gen;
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
#ifdef SYNC_FILE_RANGE_WRITE
            ::sync_file_range(fd, (at >= 0 ? at : from) + flushed, done - flushed,
                              SYNC_FILE_RANGE_WRITE);
#endif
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

} // namespace folvane
