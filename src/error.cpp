// The library's error text: one 1024-byte buffer per thread, so calls on
// different threads never see each other's messages.
#include "error.hpp"

#include <cstdarg>
#include <cstdio>

namespace folvane {

namespace {
// Zero-initialised, so a thread that never failed reads "". A plain array
// needs no constructor or destructor to run as threads start and end.
thread_local char t_err[err_size];
} // namespace

void set_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // vsnprintf always terminates and silently cuts what does not fit.
    if (std::vsnprintf(t_err, sizeof t_err, format, ap) < 0) t_err[0] = '\0';
    va_end(ap);
}

void clear_error() {
    t_err[0] = '\0';
}

const char* last_error() {
    return t_err;
}

} // namespace folvane
