// Writing where a target stands on Windows: the old bytes kept and put back
// on failure; devices and pipes written from where they stand.
#include "sys/win/in_place_win.hpp"

#include "error.hpp"
#include "sys/win/handle_facts.hpp"
#include "sys/win/reason_win.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>

namespace folvane {

namespace {

// Owns a descriptor over a handle; closed on scope exit, keeping errno.
struct crt_file {
    // Stays -1 both for an invalid handle and for a failed conversion, so callers test fd before
    // any use.
    int fd = -1;
    explicit crt_file(HANDLE h, int flags) {
        if (h == INVALID_HANDLE_VALUE) return;
        fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
        // A failed conversion leaves the handle without an owner, and the destructor closes only
        // fd, so it is closed here.
        if (fd < 0) ::CloseHandle(h);
    }
    // A copy would close the same descriptor twice.
    crt_file(const crt_file&) = delete;
    crt_file& operator=(const crt_file&) = delete;
    ~crt_file() {
        const int e = errno;
        if (fd >= 0) ::_close(fd);
        errno = e;
    }
};

// Serves to grow and to cut alike, without moving the file position. On failure the cause is left
// in GetLastError, so callers must fetch it before any other Windows call.
bool set_length(HANDLE h, int64_t len) {
    FILE_END_OF_FILE_INFO eof{};
    eof.EndOfFile.QuadPart = len;
    return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof) != 0;
}

} // namespace

bool write_in_place(const std::wstring& path, const char* shown, const slice_view& v) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(error_kind::io_write, "cannot write %s", shown, last_win_failure());
    crt_file f(h, _O_RDWR);
    if (f.fd < 0) return fail(error_kind::io_write, "cannot write %s", shown, EMFILE);
    input_stat st;
    if (!handle_facts(h, st)) return fail(error_kind::io_write, "cannot write %s", shown, errno);
    // The old bytes, to put back after a failure: the input's, when the
    // target is still the input, else read from the file.
    const uint8_t* old = nullptr;
    std::vector<uint8_t> kept;
    const prior_bytes* prior = v.prior;
    // Each fact has to agree before the prior bytes stand in for the file's own. The length counts
    // as well, because the restore below takes st.size bytes from old.
    if (prior && prior->file.known && prior->file.dev == st.dev && prior->file.ino == st.ino &&
        prior->file.size == st.size && prior->file.mtime_ns == st.mtime_ns &&
        prior->len == st.size) {
        old = prior->data;
    } else {
        kept.resize(static_cast<size_t>(st.size));
        int64_t got = 0;
        // The whole old content is held in memory before anything changes. A failed read or an
        // early end returns here, with the target still untouched.
        while (got < st.size) {
            const int64_t n =
                read_at(f.fd, kept.data() + got, static_cast<size_t>(st.size - got), got);
            if (n < 0) return fail(error_kind::io_write, "cannot write %s", shown, errno);
            if (n == 0) return fail(error_kind::io_write, "cannot write %s", shown, EIO);
            got += n;
        }
        old = kept.data();
    }
    const int64_t total = total_of(v);
    // Growing comes first so that a full disk shows while the old bytes are intact. Going from
    // 1000 to 1500 bytes, the length is set before the write; going from 1000 to 600, it is cut
    // only after the write.
    if (total > st.size && !set_length(h, total))
        return fail(error_kind::io_write, "short write to %s", shown, last_win_failure());
    int64_t done = 0, reached = 0;
    int cause = 0;
    // Each step runs only if the one before it succeeded, so cause holds the first failure. A cut
    // that fails is restored just as a failed write is.
    if (!write_range(f.fd, v, 0, total, 0, false, done, reached))
        cause = errno;
    else if (total < st.size && !set_length(h, total))
        cause = last_win_failure();
    else if (!::FlushFileBuffers(h))
        cause = last_win_failure();
    if (cause == 0) return true;
    // The old bytes back, at their old length.
    const out_slice back{old, 0, st.size};
    // Writing comes before setting the length so that both directions work: a file already cut
    // from 1000 to 600 grows back with the write, and one grown to 1500 is then cut to 1000. The
    // results are ignored, since the first cause is the one to report.
    int64_t d2 = 0, r2 = 0;
    (void)write_range(f.fd, slice_view{&back, st.size > 0 ? size_t{1} : 0, nullptr, nullptr}, 0,
                      st.size, 0, false, d2, r2);
    (void)set_length(h, st.size);
    (void)::FlushFileBuffers(h);
    return fail(error_kind::io_write, "short write to %s", shown, cause);
}

bool write_plain(const std::wstring& path, const char* shown, const slice_view& v) {
    // Write access is enough, as no old bytes are read for a restore: what was sent before a
    // failure stays sent.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(error_kind::io_write, "cannot write %s", shown, last_win_failure());
    crt_file f(h, _O_WRONLY);
    if (f.fd < 0) return fail(error_kind::io_write, "cannot write %s", shown, EMFILE);
    int64_t done = 0, reached = 0;
    // The offset is -1 here, where the overwrite above passes 0: a pipe or console has no offsets
    // to write at.
    if (!write_range(f.fd, v, 0, total_of(v), -1, false, done, reached))
        return fail(error_kind::io_write, "short write to %s", shown, errno);
    return true;
}

} // namespace folvane
