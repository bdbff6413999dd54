// The library's error text and its kind: one 1024-byte buffer per thread, so
// calls on different threads never see each other's messages.
#pragma once

#include "error_kind.hpp"

namespace folvane {

constexpr int err_size = 1024;

// Formats a message (printf conventions) into the calling thread's error
// text, cut to 1023 bytes, and records its kind; for the file-operation kinds
// (open, read, write) the errno of the failure, as it stands, with it.
void set_error(error_kind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sets the message format (one "%s", the path) of the given kind and errno to
// cause (kept as the failure's errno for the file-operation kinds); false, the
// result of the failed call.
bool fail(error_kind kind, const char* format, const char* path, int cause);

// Empties the calling thread's error text; its kind is then none.
void clear_error();

// The calling thread's error text; its address stays the same for the
// thread's lifetime, and its content until that thread's next set or clear.
const char* last_error();

// The kind of the calling thread's error text.
error_kind last_error_kind();

// The errno kept with the calling thread's error text when its kind is a
// file-operation kind (open, read, write); 0 otherwise.
int last_errno();

// Records the operating system's own text for a failure whose errno is
// cause (where it has text of its own, as Windows does); empty text forgets it.
void set_os_reason(int cause, const char* text);

// The reason of a failure whose errno is cause, as a message shows it: the
// text set_os_reason recorded for it on this thread since the last
// clear_error, else strerror's.
const char* reason_of(int cause);

// Runs a call of the C interface: an exception (only allocation can throw)
// becomes "out of memory" and the result failure, so that none escapes.
template <class F> auto guarded(F f, decltype(f()) failure) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        set_error(error_kind::out_of_memory, "out of memory");
        return failure;
    }
}

} // namespace folvane
