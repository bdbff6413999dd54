// An input followed by bytes on Windows: appended where the file stands (cut
// back on failure), or written as the input read whole with the bytes after it.
#include "sys/files.hpp"

#include "error.hpp"
#include "sys/input.hpp"
#include "sys/slices.hpp"
#include "sys/win/handle_facts.hpp"
#include "sys/win/reason_win.hpp"
#include "sys/win/wide_path.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>

namespace folvane {

namespace {

// Reads exactly n bytes at off of fd into b; false with errno set.
bool read_exactly(int fd, uint8_t* b, int64_t n, int64_t off) {
    int64_t got = 0;
    // read_at asks for at most 1 GiB at a time and may return less, so the loop goes on from got:
    // a 2.5 GiB read takes at least three passes. With n of 0 nothing is read and the result is
    // true.
    while (got < n) {
        const int64_t r = read_at(fd, b + got, static_cast<size_t>(n - got), off + got);
        if (r < 0) return false;
        // The file ended before n bytes came. read_at sets no errno for an end of file, so EIO is
        // put there for callers that report errno.
        if (r == 0) {
            errno = EIO;
            return false;
        }
        got += r;
    }
    return true;
}

// True when fd holds exactly the input as read: its length and its last bytes.
bool still_as_read(int fd, const read_input& in) {
    input_stat st;
    if (!input_facts_of(fd, st) || st.type != input_type::regular || st.size != in.len)
        return false;
    // The tail must be no longer than in.len, or the offset below goes negative. With a length of
    // 1000 and a tail of 64 bytes, bytes 936 to 999 are compared; an empty tail reads nothing and
    // matches.
    std::vector<uint8_t> now(in.tail.size());
    return read_exactly(fd, now.data(), static_cast<int64_t>(now.size()),
                        in.len - static_cast<int64_t>(now.size())) &&
           now == in.tail;
}

// Writes n bytes at b to fd at offset at; false with errno set.
bool write_exactly(int fd, const uint8_t* b, int64_t n, int64_t at) {
    // For n of 0 the view counts no slices, so b is not needed then. The progress in done and
    // reached is dropped: a caller learns only whether all n bytes were written.
    const out_slice s{b, 0, n};
    int64_t done = 0, reached = 0;
    return write_range(fd, slice_view{&s, n > 0 ? size_t{1} : 0, nullptr, nullptr}, 0, n, at, false,
                       done, reached);
}

} // namespace

// The check, the write and the cut back all go through one handle, so the file that was checked is
// the one extended even if path comes to name another file meanwhile. Up to the check nothing has
// been written, so those failures need no undoing.
bool append_in_place(const char* path, const read_input& in, std::span<const uint8_t> bytes) {
    const std::wstring w = wide_path(path);
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(error_kind::io_write, "cannot write %s", path, last_win_failure());
    // From here the descriptor owns h, and closing it closes the handle too. Only when the
    // conversion fails must h be closed by hand.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return fail(error_kind::io_write, "cannot write %s", path, EMFILE);
    }
    struct closer {
        int fd;
        ~closer() { close_input(fd); }
    } c{fd};
    if (!still_as_read(fd, in))
        return fail(error_kind::input_changed, "%s changed since it was read; nothing appended",
                    path, 0);
    // cause stays 0 on success. whole tells the two failures apart in the message: false after a
    // failed write, true when all bytes were written but the flush failed.
    int cause = 0;
    bool whole = true;
    // The write starts at in.len, which still_as_read has just matched with the file's size, so no
    // old byte is overwritten: 200 bytes after an input of 1000 fill offsets 1000 to 1199.
    if (!write_exactly(fd, bytes.data(), static_cast<int64_t>(bytes.size()), in.len)) {
        cause = errno;
        whole = false;
    } else if (!::FlushFileBuffers(h)) {
        cause = last_win_failure();
    }
    if (cause != 0) {
        // The old revision stays whole: its startxref and %%EOF were never touched.
        FILE_END_OF_FILE_INFO eof{};
        // Cuts off whatever part of the new bytes arrived, so the file ends at in.len again. A
        // failure of the cut itself is not reported; the caller gets the cause that led here.
        eof.EndOfFile.QuadPart = in.len;
        if (::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof))
            (void)::FlushFileBuffers(h);
        return fail(error_kind::io_write, whole ? "cannot write %s" : "short write to %s", path,
                    cause);
    }
    return true;
}

bool write_appended(const char* in_path, const read_input& in, std::span<const uint8_t> bytes,
                    const destination& to) {
    const int src = open_input(in_path);
    if (src < 0) return fail(error_kind::input_changed, "cannot read %s", in_path, errno);
    struct closer {
        int fd;
        ~closer() { close_input(fd); }
    } c{src};
    if (!still_as_read(src, in))
        return fail(error_kind::input_changed, "%s changed since it was read", in_path, 0);
    input_stat st;
    file_identity id;
    // The identity goes along with the input's bytes in prior. write_in_place compares such an
    // identity with its target's facts to tell whether those bytes can serve as the old content.
    if (input_facts_of(src, st)) {
        id.known = true;
        id.dev = st.dev;
        id.ino = st.ino;
        id.size = st.size;
        id.mtime_ns = st.mtime_ns;
        id.ctime_ns = st.ctime_ns;
    }
    std::vector<uint8_t> input(static_cast<size_t>(in.len));
    if (!read_exactly(src, input.data(), in.len, 0))
        return fail(error_kind::input_changed, "cannot read %s", in_path, errno);
    // An empty vector or span may have a null data(), so a zero-length slice points at this byte
    // instead.
    static const uint8_t none = 0;
    const out_slice slices[2] = {
        out_slice(input.empty() ? &none : input.data(), 0, in.len),
        out_slice(bytes.empty() ? &none : bytes.data(), 0, static_cast<int64_t>(bytes.size()))};
    const prior_bytes prior{input.data(), in.len, id};
    return write_slices(to, slices, 2, nullptr, &prior);
}

bool copy_prefix(int in, int out, int64_t len, copy_way) {
    std::vector<uint8_t> buf(size_t{1} << 20);
    // Both sides use the same offset, in steps of at most 1 MiB: a len of 2.5 MiB takes passes of
    // 1, 1 and 0.5 MiB. A len of 0 copies nothing and succeeds; an input shorter than len fails
    // with EIO.
    for (int64_t at = 0; at < len;) {
        const int64_t n = len - at < static_cast<int64_t>(buf.size())
                              ? len - at
                              : static_cast<int64_t>(buf.size());
        if (!read_exactly(in, buf.data(), n, at) || !write_exactly(out, buf.data(), n, at))
            return false;
        at += n;
    }
    return true;
}

} // namespace folvane
