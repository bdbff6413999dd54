// The library-wide error text: one 1024-byte buffer shared by every call.
// set_error replaces it; clear_error empties it.
#include "error.hpp"

#include <cstdarg>
#include <cstdio>

namespace folvane {

namespace {
char g_err[err_size];
}

void set_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // vsnprintf always terminates and silently cuts what does not fit.
    if (std::vsnprintf(g_err, sizeof g_err, format, ap) < 0) g_err[0] = '\0';
    va_end(ap);
}

void clear_error() {
    g_err[0] = '\0';
}

const char* last_error() {
    return g_err;
}

} // namespace folvane
