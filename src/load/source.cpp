// Byte sources: the in-memory buffer and the pread-backed file with its
// window cache.
#include "load/source.hpp"

#include "sys/input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace folvane {

namespace {

// [off, off + len) clipped to [0, size): false when nothing is left.
bool clip(int64_t size, int64_t& off, int64_t& len) {
    if (off < 0) {
        if (len <= 0) return false;
        len = len > INT64_MAX + off ? INT64_MAX : len + off;
        off = 0;
    }
    if (len <= 0 || off >= size) return false;
    if (len > size - off) len = size - off;
    return true;
}

int64_t file_size(int fd) {
    input_stat st;
    if (fd < 0 || !input_facts_of(fd, st) || st.type != input_type::regular) return 0;
    return st.size;
}

} // namespace

std::span<const uint8_t> memory_source::read(int64_t off, int64_t len) {
    if (!clip(size_, off, len)) return {};
    return {data_ + off, static_cast<size_t>(len)};
}

file_source::file_source(int fd, int64_t block) : file_source(fd, false, block) {}

file_source::file_source(int fd, bool owned, int64_t block)
    : byte_source(file_size(fd)), fd_(fd), owned_(owned), block_(block > 0 ? block : 1) {}

file_source::~file_source() {
    if (owned_ && fd_ >= 0) close_input(fd_);
}

std::unique_ptr<file_source> file_source::open(const char* path, int64_t block) {
    if (!path) return nullptr;
    const int fd = open_input(path);
    if (fd < 0) return nullptr;
    input_stat st;
    if (!input_facts_of(fd, st) || st.type != input_type::regular) {
        close_input(fd);
        return nullptr;
    }
    return std::unique_ptr<file_source>(new file_source(fd, true, block));
}

std::span<const uint8_t> file_source::read(int64_t off, int64_t len) {
    if (!clip(size_, off, len)) return {};
    const int64_t end = off + len;
    window* lru = &windows_[0];
    for (window& w : windows_) {
        if (off >= w.off && end <= w.off + w.len) {
            w.used = ++clock_;
            return {w.buf.data() + (off - w.off), static_cast<size_t>(len)};
        }
        if (w.used < lru->used) lru = &w;
    }

    // The least recently used window is reloaded with whole blocks around the request.
    // What another window holds of its start is copied, not read again: a request that
    // runs past a window's end costs only the bytes after it.
    window& w = *lru;
    const int64_t start = off - off % block_;
    int64_t stop = end + (block_ - end % block_) % block_;
    if (stop > size_ || stop < end) stop = size_;
    const int64_t want = stop - start;
    if (static_cast<int64_t>(w.buf.size()) < want) w.buf.resize(static_cast<size_t>(want));
    int64_t got = 0;
    for (const window& v : windows_) {
        if (&v == &w || start < v.off || start >= v.off + v.len) continue;
        got = std::min(v.off + v.len, stop) - start;
        std::memcpy(w.buf.data(), v.buf.data() + (start - v.off), static_cast<size_t>(got));
        break;
    }
    const int64_t copied = got;
    while (got < want) {
        const int64_t n =
            read_at(fd_, w.buf.data() + got, static_cast<size_t>(want - got), start + got);
        if (n <= 0) break;
        got += n;
    }
    calls_++;
    bytes_ += got - copied;
    w.off = start;
    w.len = got;
    w.used = ++clock_;
    if (got < want) failed_ = true;
    const int64_t have = start + got;
    if (have <= off) return {};
    return {w.buf.data() + (off - start), static_cast<size_t>((end < have ? end : have) - off)};
}

} // namespace folvane
