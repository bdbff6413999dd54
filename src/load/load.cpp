// The load sequence: read the file (or a pipe) into memory once, then run the
// loading steps in their fixed order. A failed load leaves the doc owning nothing.
#include "load/load.hpp"
#include "load/encryption.hpp"

#include "error.hpp"
#include "load/identity.hpp"
#include "sys/input.hpp"
#include "sys/input_map.hpp"
#include "sys/memory.hpp"
#include "util/parallel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace folvane {

namespace {

// Inputs from this size on are read into an anonymous mapping that asks for
// transparent huge pages: a fault per 2 MiB instead of per 4 KiB page roughly
// halves the cost of reading a large file. Smaller ones use malloc. The mapping
// is not populated up front (MAP_POPULATE): that zeroes every page on the calling
// thread before the read, which measured slower than faulting them in during a
// threaded read.
constexpr int64_t k_map_from = int64_t{4} << 20;
constexpr uint64_t k_huge = k_huge_page;
// Bytes asked of one read: large, but well inside what the kernel takes at once.
constexpr int64_t k_read_chunk = int64_t{1} << 30;

// A buffer of size bytes; map_len is set to the mapping's length when it is
// one, else left 0. Null when no memory is to be had.
uint8_t* alloc_input(int64_t size, uint64_t& map_len) {
    map_len = 0;
    if (size >= k_map_from) {
        const uint64_t want = (static_cast<uint64_t>(size) + k_huge - 1) & ~(k_huge - 1);
        if (void* p = map_memory(want)) {
            map_len = want;
            return static_cast<uint8_t*>(p);
        }
    }
    return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
}

void release_input(uint8_t* data, uint64_t map_len) {
    if (map_len)
        unmap_memory(data, map_len);
    else
        std::free(data);
}

// Closes the descriptor it holds, keeping errno for the caller's message.
struct fd_closer {
    int fd;
    explicit fd_closer(int f) : fd(f) {}
    fd_closer(const fd_closer&) = delete;
    fd_closer& operator=(const fd_closer&) = delete;
    ~fd_closer() { close_input(fd); }
};

// Sets the message ("%s" the path; format without it when path is null) and
// leaves the cause in errno for a caller that reports it; -1.
int load_failed(error_kind kind, const char* format, const char* path, int cause) {
    if (path)
        fail(kind, format, path, cause);
    else
        fail(kind, "%s", format, cause);
    return -1;
}

// The bytes FOLVANE_MAX_INPUT sets: a whole number from 1 on, with K, M or G
// (or k, m, g) after it for KiB, MiB or GiB; 0 when it is unset or anything else.
int64_t max_input_setting() {
    const char* s = std::getenv("FOLVANE_MAX_INPUT");
    if (!s || *s < '0' || *s > '9') return 0;
    int64_t value = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        value = value * 10 + (*s - '0');
        if (value > max_input_len) value = max_input_len;
    }
    int shift = 0;
    switch (*s) {
    case 'K':
    case 'k':
        shift = 10;
        break;
    case 'M':
    case 'm':
        shift = 20;
        break;
    case 'G':
    case 'g':
        shift = 30;
        break;
    case '\0':
        break;
    default:
        return 0;
    }
    if (shift && *++s != '\0') return 0;
    if (value > (max_input_len >> shift)) return max_input_len;
    return value << shift;
}

// The most a pipe, a FIFO or a device may give: FOLVANE_MAX_INPUT, else a
// quarter of the machine's physical memory, so that an endless stream fails
// long before it would starve the machine; never above max_input_len.
int64_t stream_limit() {
    if (const int64_t set = max_input_setting()) return set;
    const uint64_t total = physical_memory();
    if (total == 0) return max_input_len;
    const uint64_t quarter = total / 4;
    return quarter > static_cast<uint64_t>(max_input_len) ? max_input_len
                                                          : static_cast<int64_t>(quarter);
}

// The failure of a stream that gives more than its limit; -1.
int stream_too_large() {
    return load_failed(error_kind::out_of_memory, "input is too large", nullptr, EFBIG);
}

// A buffer that doubles: malloc'd while small, then an anonymous mapping
// (huge pages asked for) grown with mremap, as alloc_input would give.
struct grow_buffer {
    uint8_t* data = nullptr;
    int64_t cap = 0;
    uint64_t map_len = 0;
    grow_buffer() = default;
    grow_buffer(const grow_buffer&) = delete;
    grow_buffer& operator=(const grow_buffer&) = delete;
    ~grow_buffer() {
        if (data) release_input(data, map_len);
    }
    // Room for at least need bytes in all; false when no memory.
    bool grow(int64_t need, int64_t used) {
        int64_t want = cap ? cap : 65536;
        while (want < need) want *= 2;
        if (want < k_map_from) {
            void* p = std::realloc(data, static_cast<size_t>(want));
            if (!p) return false;
            data = static_cast<uint8_t*>(p);
            cap = want;
            return true;
        }
        const uint64_t len = (static_cast<uint64_t>(want) + k_huge - 1) & ~(k_huge - 1);
        void* p;
        if (map_len) {
            p = remap_memory(data, map_len, len);
        } else {
            p = map_memory(len);
            if (p && used > 0) std::memcpy(p, data, static_cast<size_t>(used));
            if (p) std::free(data);
        }
        if (!p) return false;
        data = static_cast<uint8_t*>(p);
        map_len = len;
        cap = static_cast<int64_t>(len);
        return true;
    }
};

// Reads fd to its end into d (a pipe, a FIFO, a terminal, a socket), at most
// stream_limit() bytes; 0 or -1 with the message set.
int read_stream(doc& d, int fd, const char* path) {
    const int64_t limit = stream_limit();
    grow_buffer b;
    int64_t got = 0;
    for (;;) {
        if (got == b.cap && !b.grow(got + 1, got))
            return load_failed(error_kind::out_of_memory, "out of memory", nullptr, ENOMEM);
        // Never more than one byte past the limit is asked for: that byte
        // tells an input of exactly the limit from a longer one.
        int64_t room = std::min(b.cap, limit + 1) - got;
        const int64_t n = read_next(fd, b.data + got,
                                    static_cast<size_t>(room < k_read_chunk ? room : k_read_chunk));
        if (n < 0) return load_failed(error_kind::io_read, "read error on %s", path, errno);
        if (n == 0) break;
        got += n;
        if (got > limit) return stream_too_large();
    }
    if (got < 1) return load_failed(error_kind::not_pdf, "empty input file: %s", path, 0);
    d.adopt(b.data, got, b.map_len);
    b.data = nullptr;
    d.facts.version = header_version(d.data, d.len);
    return 0;
}

// Reads [from, to) of fd into data + from, resumed across partial reads and
// interruptions; 0, or the cause of the failure (EIO for a file that ends early).
int read_range(int fd, uint8_t* data, int64_t from, int64_t to) {
    while (from < to) {
        const int64_t ask = to - from < k_read_chunk ? to - from : k_read_chunk;
        const int64_t n = read_at(fd, data + from, static_cast<size_t>(ask), from);
        if (n < 0) return errno ? errno : EIO;
        if (n == 0) return EIO;
        from += n;
    }
    return 0;
}

// Slices of a threaded read: whole pages of the buffer (huge ones for a mapping),
// so that no two threads fault in one, several a thread so that a slow one holds
// back little, and none below 4 MiB (or below a quarter of the size threads start
// from, when a test lowers that size).
constexpr int64_t k_slice_min = int64_t{4} << 20;

// Reads the size bytes of fd into data, on threads threads when more than one
// (each fills its slices with pread: the page faults, the zeroing and the copy are
// spread over the cores); 0, or the cause of the first failing slice. The scan
// starts when the read is done: scanning parts behind the read while later slices
// were still read measured no faster, the read being bound by the memory it
// zeroes and fills, which the scan then competes for.
int read_all(int fd, uint8_t* data, int64_t size, int threads) {
    int64_t slices = threads > 1 ? int64_t{threads} * 4 : 1;
    const int64_t page = size >= k_map_from ? static_cast<int64_t>(k_huge) : 4096;
    const int64_t least = std::min(k_slice_min, parallel_min_bytes() / 4);
    int64_t slice = (size + slices - 1) / slices;
    if (slice < least) slice = least;
    slice = (slice + page - 1) & ~(page - 1);
    slices = (size + slice - 1) / slice;
    if (slices <= 1) return read_range(fd, data, 0, size);
    std::vector<int> causes(static_cast<size_t>(slices), 0);
    run_parallel(static_cast<size_t>(slices), threads, [&](size_t i) {
        const int64_t from = static_cast<int64_t>(i) * slice;
        const int64_t to = size - from < slice ? size : from + slice;
        causes[i] = read_range(fd, data, from, to);
    });
    for (int c : causes)
        if (c != 0) return c;
    return 0;
}

} // namespace

int read_input_file(doc& d, const char* path, bool mapped) {
    fd_closer f{open_input(path)};
    if (f.fd < 0) return load_failed(error_kind::io_open, "cannot open %s", path, errno);
    // A directory opens but holds no bytes to read.
    input_stat st;
    if (!input_facts_of(f.fd, st))
        return load_failed(error_kind::io_open, "cannot open %s", path, errno);
    if (st.type == input_type::directory)
        return load_failed(error_kind::io_open, "cannot open %s", path, EISDIR);
    // Pipes, sockets and character devices have no size: read to their end.
    if (st.type == input_type::stream) return read_stream(d, f.fd, path);
    // The size as the file's facts report it (a block device's, as a seek would).
    const int64_t size = st.size;
    if (size < 1) return load_failed(error_kind::not_pdf, "empty input file: %s", path, 0);
    if (size > max_input_len)
        return load_failed(error_kind::out_of_memory, "out of memory", nullptr, ENOMEM);
    // A mapping of the file, where the host asked for one, costs neither the
    // zeroing of fresh memory nor the copy a read does.
    if (const uint8_t* m =
            mapped && st.type == input_type::regular ? map_input(f.fd, size) : nullptr) {
        d.adopt_file_map(m, size);
    } else {
        uint64_t map_len = 0;
        uint8_t* data = alloc_input(size, map_len);
        if (!data) return load_failed(error_kind::out_of_memory, "out of memory", nullptr, ENOMEM);
        int cause;
        try {
            cause = read_all(f.fd, data, size, threads_for(size));
        } catch (...) {
            release_input(data, map_len);
            throw;
        }
        if (cause != 0) {
            release_input(data, map_len);
            return load_failed(error_kind::io_read, "read error on %s", path, cause);
        }
        d.adopt(data, size, map_len);
    }
    if (st.type == input_type::regular) record_file(d.facts, st);
    d.facts.version = header_version(d.data, d.len);
    return 0;
}

bool doc_load(const char* path, doc& d, const std::string* password, bool mapped) {
    d = doc{};
    if (!path) {
        set_error(error_kind::argument, "NULL path argument");
        return false;
    }
    // The steps below that run on threads share these, all joined on return.
    thread_scope threads;
    if (read_input_file(d, path, mapped) != 0) return false;
    read_trailers(d);
    // A chain the trailer walk says will be consulted is read beside the scan.
    if (d.witness.wanted)
        scan_objects(d, [&] { read_witness_early(d); });
    else
        scan_objects(d);
    consult_witness(d);
    resolve_stream_ends(d);
    drop_nested_objects(d);
    find_encryption(d);
    if (d.encrypted && !open_doc_security(d, password)) {
        d = doc{};
        return false;
    }
    expand_objstms(d);
    select_effective_objs(d);
    build_index(d);
    if (!locate_page_tree(d, path)) {
        d = doc{};
        return false;
    }
    if (d.changed_underneath()) {
        d = doc{};
        return fail(error_kind::input_changed, "input file changed while reading: %s", path, 0);
    }
    return true;
}

} // namespace folvane
