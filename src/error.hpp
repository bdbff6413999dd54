// The library's error text: one 1024-byte buffer per thread, so calls on
// different threads never see each other's messages.
#pragma once

namespace folvane {

constexpr int err_size = 1024;

// Formats a message (printf conventions) into the calling thread's error
// text, cut to 1023 bytes.
void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Empties the calling thread's error text.
void clear_error();

// The calling thread's error text; its address stays the same for the
// thread's lifetime, and its content until that thread's next set or clear.
const char* last_error();

} // namespace folvane
