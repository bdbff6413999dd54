// The library's error text and its kind, and the operating system's text for
// a failure's cause: one buffer each per thread, so calls on different
// threads never see each other's messages.
#include "error.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace folvane {

namespace {
// Zero-initialised, so a thread that never failed reads "". Plain values need
// no constructor or destructor to run as threads start and end.
thread_local char t_err[err_size];
thread_local error_kind t_kind = error_kind::none;
thread_local int t_errno = 0;
// The operating system's text for the failure whose errno is t_reason_errno.
thread_local char t_reason[256];
thread_local int t_reason_errno = 0;

bool file_kind(error_kind kind) {
    return kind == error_kind::io_open || kind == error_kind::io_read ||
           kind == error_kind::io_write;
}
} // namespace

void set_error(error_kind kind, const char* format, ...) {
    // Taken first: formatting may change errno.
    const int cause = errno;
    va_list ap;
    va_start(ap, format);
    // vsnprintf always terminates and silently cuts what does not fit.
    if (std::vsnprintf(t_err, sizeof t_err, format, ap) < 0) t_err[0] = '\0';
    va_end(ap);
    t_kind = kind;
    t_errno = file_kind(kind) ? cause : 0;
    errno = cause;
}

bool fail(error_kind kind, const char* format, const char* path, int cause) {
    set_error(kind, format, path);
    errno = cause;
    if (file_kind(kind)) t_errno = cause;
    return false;
}

void clear_error() {
    t_err[0] = '\0';
    t_kind = error_kind::none;
    t_errno = 0;
    t_reason[0] = '\0';
    t_reason_errno = 0;
}

void set_os_reason(int cause, const char* text) {
    if (!text || !*text) {
        t_reason[0] = '\0';
        t_reason_errno = 0;
        return;
    }
    std::snprintf(t_reason, sizeof t_reason, "%s", text);
    t_reason_errno = cause;
}

const char* reason_of(int cause) {
    if (t_reason_errno != 0 && cause == t_reason_errno) return t_reason;
    return std::strerror(cause);
}

const char* last_error() {
    return t_err;
}

error_kind last_error_kind() {
    return t_kind;
}

int last_errno() {
    return t_errno;
}

} // namespace folvane
