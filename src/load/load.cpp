// The load sequence: read the file into memory once, then run the loading
// steps in their fixed order. A failed load leaves the doc owning nothing.
#include "load/load.hpp"

#include "error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folvane {

namespace {

// Inputs from this size on are read into an anonymous mapping that asks for
// transparent huge pages: a fault per 2 MiB instead of per 4 KiB page roughly
// halves the cost of reading a large file. Smaller ones use malloc.
constexpr int64_t k_map_from = int64_t{4} << 20;
constexpr uint64_t k_huge = uint64_t{2} << 20;
// Bytes asked of one read: large, but well inside what the kernel takes at once.
constexpr int64_t k_read_chunk = int64_t{1} << 30;

// A buffer of size bytes; map_len is set to the mapping's length when it is
// one, else left 0. Null when no memory is to be had.
uint8_t* alloc_input(int64_t size, uint64_t& map_len) {
    map_len = 0;
    if (size >= k_map_from) {
        uint64_t want = (static_cast<uint64_t>(size) + k_huge - 1) & ~(k_huge - 1);
        void* p = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            ::madvise(p, want, MADV_HUGEPAGE);
#endif
            map_len = want;
            return static_cast<uint8_t*>(p);
        }
    }
    return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
}

void release_input(uint8_t* data, uint64_t map_len) {
    if (map_len)
        ::munmap(data, map_len);
    else
        std::free(data);
}

} // namespace

int read_input_file(doc& d, const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_error("cannot open %s", path);
        return -1;
    }
    // A directory opens but holds no bytes to read.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        set_error("cannot open %s", path);
        return -1;
    }
    // The size is the position at the end, as a seek reports it.
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 1 || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        set_error("empty input file: %s", path);
        return -1;
    }
    uint64_t map_len = 0;
    uint8_t* data = alloc_input(size, map_len);
    if (!data) {
        ::close(fd);
        set_error("read error on %s", path);
        return -1;
    }
    // The whole file, resumed across partial reads and interruptions.
    int64_t got = 0;
    while (got < size) {
        int64_t ask = size - got < k_read_chunk ? size - got : k_read_chunk;
        ssize_t n = ::read(fd, data + got, static_cast<size_t>(ask));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    if (got != size) {
        release_input(data, map_len);
        set_error("read error on %s", path);
        return -1;
    }
    d.adopt(data, size, map_len);
    return 0;
}

bool doc_load(const char* path, doc& d) {
    d = doc{};
    if (!path) {
        set_error("NULL path argument");
        return false;
    }
    if (read_input_file(d, path) != 0) return false;
    read_trailers(d);
    scan_objects(d);
    resolve_stream_ends(d);
    drop_nested_objects(d);
    expand_objstms(d);
    select_effective_objs(d);
    build_index(d);
    if (!locate_page_tree(d, path)) {
        d = doc{};
        return false;
    }
    return true;
}

} // namespace folvane
