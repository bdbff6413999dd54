// Reading an input on Windows: CreateFileW on the long-path form with every
// sharing mode, ReadFile at offsets, standard input in binary mode.
#include "sys/input.hpp"

#include "sys/win/handle_facts.hpp"
#include "sys/win/reason_win.hpp"
#include "sys/win/wide_path.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace folvane {

namespace {

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_stdin(const char* path) {
    return std::strcmp(path, "/dev/stdin") == 0;
}

int64_t nanoseconds(int64_t hundreds) {
    return hundreds * 100;
}

// Opens path with access for facts or reading; INVALID_HANDLE_VALUE with errno set.
HANDLE open_wide(const char* path, DWORD access) {
    const std::wstring w = wide_path(path);
    // Backup semantics lets a directory open, to be told apart from a file.
    HANDLE h = ::CreateFileW(w.c_str(), access, k_share_all, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) last_win_failure();
    return h;
}

} // namespace

void* handle_of(int fd) {
    const intptr_t h = ::_get_osfhandle(fd);
    return h == -1 ? nullptr : reinterpret_cast<void*>(h);
}

bool handle_facts(void* h, input_stat& st) {
    st = input_stat{};
    const DWORD type = ::GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
            last_win_failure();
            return false;
        }
        // A pipe or a console: one object for as long as the handle lives.
        st.type = input_type::stream;
        st.ino = reinterpret_cast<uintptr_t>(h);
        return true;
    }
    FILE_BASIC_INFO basic;
    LARGE_INTEGER size;
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileSizeEx(h, &size)) {
        last_win_failure();
        return false;
    }
    st.type = basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY ? input_type::directory
                                                              : input_type::regular;
    st.size = size.QuadPart;
    st.mtime_ns = nanoseconds(basic.LastWriteTime.QuadPart);
    st.ctime_ns = nanoseconds(basic.ChangeTime.QuadPart);
    // The volume and the file's index; a handle that has no name to find its
    // volume by (standard input redirected from a file under wine) has none.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(h, &info)) {
        st.dev = info.dwVolumeSerialNumber;
        st.ino = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
    return true;
}

int open_input(const char* path) {
    if (is_stdin(path)) {
        const int fd = ::_dup(0);
        if (fd >= 0) ::_setmode(fd, _O_BINARY);
        return fd;
    }
    HANDLE h = open_wide(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

void close_input(int fd) {
    const int e = errno;
    if (fd >= 0) ::_close(fd);
    errno = e;
}

bool input_facts_of(int fd, input_stat& st) {
    void* h = handle_of(fd);
    if (!h) {
        errno = EBADF;
        return false;
    }
    return handle_facts(h, st);
}

bool path_facts(const char* path, input_stat& st) {
    if (is_stdin(path)) return input_facts_of(0, st);
    HANDLE h = open_wide(path, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = handle_facts(h, st);
    const int e = errno;
    ::CloseHandle(h);
    errno = e;
    return ok;
}

int64_t read_at(int fd, void* buf, size_t n, int64_t off) {
    void* h = handle_of(fd);
    if (!h) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(off));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(off) >> 32);
    DWORD got = 0;
    const DWORD ask = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!::ReadFile(h, buf, ask, &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        last_win_failure();
        return -1;
    }
    return got;
}

int64_t read_next(int fd, void* buf, size_t n) {
    void* h = handle_of(fd);
    if (!h) {
        errno = EBADF;
        return -1;
    }
    DWORD got = 0;
    const DWORD ask = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!::ReadFile(h, buf, ask, &got, nullptr)) {
        // The writing end of a pipe closed: its end.
        const DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        win_failure(code);
        return -1;
    }
    return got;
}

} // namespace folvane
