// The load sequence: read the file into memory once, then run the loading
// steps in their fixed order. A failed load leaves the doc owning nothing.
#include "load/load.hpp"

#include "error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folvane {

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
    auto* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!data) {
        ::close(fd);
        set_error("read error on %s", path);
        return -1;
    }
    // One whole read, resumed across partial reads and interruptions.
    int64_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, data + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    if (got != size) {
        std::free(data);
        set_error("read error on %s", path);
        return -1;
    }
    d.data = data;
    d.len = size;
    return 0;
}

int doc_load(const char* path, doc& d) {
    doc_init(d);
    if (!path) {
        set_error("NULL path argument");
        return -1;
    }
    if (read_input_file(d, path) != 0) return -1;
    read_trailers(d);
    scan_objects(d);
    resolve_stream_ends(d);
    drop_nested_objects(d);
    expand_objstms(d);
    select_effective_objs(d);
    if (locate_page_tree(d, path) != 0) {
        doc_free(d);
        return -1;
    }
    return 0;
}

} // namespace folvane
