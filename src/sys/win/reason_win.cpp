// The cause of a failed Windows call: its code mapped to errno, and its text
// from FormatMessageW, in UTF-8 without the closing period, as the reason.
#include "sys/win/reason_win.hpp"

#include "error.hpp"
#include "sys/win/wide_path.hpp"

#include <cerrno>
#include <windows.h>

namespace folvane {

namespace {

int errno_of(DWORD code) {
    // Several Windows codes share one errno value, so the text recorded by win_failure is what
    // still tells them apart: a sharing and a lock violation both give EBUSY.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOTSUP;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    // Anything unlisted, even code 0, becomes EIO. The result is therefore never 0, which lets
    // callers such as write_in_place keep 0 for "no failure".
    default:
        return EIO;
    }
}

} // namespace

int win_failure(unsigned long code) {
    const int e = errno_of(code);
    wchar_t* text = nullptr;
    // The system allocates the buffer, freed below with LocalFree. No arguments are passed, so
    // inserts such as %1 must be left unexpanded. When no text is found, the reason is the empty
    // string.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = n && text ? wide_to_utf8({text, n}) : std::string();
    if (text) ::LocalFree(text);
    // System messages end in a period and a line break: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    set_os_reason(e, reason.c_str());
    // Set last, because the calls above may change errno.
    errno = e;
    return e;
}

int last_win_failure() {
    // Must run straight after the failed call, as another Windows call may overwrite the code.
    return win_failure(::GetLastError());
}

} // namespace folvane
