// Writing a list of byte slices on Windows: WriteFile at offsets or where the
// handle stands, small slices gathered into one buffer per call.
#include "sys/slices.hpp"

#include "sys/win/handle_facts.hpp"
#include "sys/win/reason_win.hpp"

#include <cerrno>
#include <cstring>
#include <vector>
#include <windows.h>

namespace folvane {

namespace {

// Slices from this size on are written straight from where they are.
constexpr int64_t k_direct = int64_t{64} << 10;

// Writes n bytes at b to h, at offset at (>= 0) or where h stands; false with
// errno set. done grows by the bytes written.
bool put(HANDLE h, const uint8_t* b, int64_t n, int64_t at, int64_t& done) {
    while (n > 0) {
        const DWORD ask = n > (int64_t{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(n);
        DWORD wrote = 0;
        OVERLAPPED o{};
        if (at >= 0) {
            o.Offset = static_cast<DWORD>(static_cast<uint64_t>(at));
            o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
        }
        if (!::WriteFile(h, b, ask, &wrote, at >= 0 ? &o : nullptr)) {
            last_win_failure();
            return false;
        }
        if (wrote == 0) {
            errno = EIO;
            return false;
        }
        b += wrote;
        n -= wrote;
        done += wrote;
        if (at >= 0) at += wrote;
    }
    return true;
}

} // namespace

bool write_range(int fd, const slice_view& v, int64_t from, int64_t to, int64_t at, bool flush,
                 int64_t& done, int64_t& reached) {
    (void)flush; // Windows starts writeback by itself; the sync waits for the rest
    done = reached = 0;
    HANDLE h = handle_of(fd);
    if (!h) {
        errno = EBADF;
        return false;
    }
    const int64_t want = to - from;
    std::vector<uint8_t> gather;
    int64_t gathered_at = 0; // the output offset (from from) of gather's first byte
    auto drain = [&]() {
        if (gather.empty()) return true;
        reached = gathered_at + static_cast<int64_t>(gather.size());
        const bool ok = put(h, gather.data(), static_cast<int64_t>(gather.size()),
                            at >= 0 ? at + gathered_at : -1, done);
        gather.clear();
        return ok;
    };
    int64_t pos = 0; // output offset of the current slice's first byte
    for (size_t i = 0; i < v.count && pos < to; i++) {
        const out_slice& s = v.slices[i];
        const int64_t len = s.len > 0 ? s.len : 0;
        const int64_t lo = pos > from ? pos : from, hi = pos + len < to ? pos + len : to;
        pos += len;
        if (hi <= lo) continue;
        const uint8_t* b = s.bytes(v.gen) + (lo - (pos - len));
        const int64_t n = hi - lo;
        if (n >= k_direct) {
            if (!drain()) return false;
            reached = lo - from + n;
            if (!put(h, b, n, at >= 0 ? at + (lo - from) : -1, done)) return false;
            continue;
        }
        if (gather.empty()) gathered_at = lo - from;
        gather.insert(gather.end(), b, b + n);
        if (static_cast<int64_t>(gather.size()) >= k_batch_bytes && !drain()) return false;
    }
    if (!drain()) return false;
    reached = done;
    if (done < want) {
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace folvane
