// The library-wide error text: one 1024-byte buffer shared by every call.
// set_error replaces it; clear_error empties it.
#pragma once

namespace folvane {

constexpr int err_size = 1024;

// Formats a message (printf conventions) into the error text, cut to 1023 bytes.
void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Empties the error text.
void clear_error();

// The error text; the address never changes.
const char* last_error();

} // namespace folvane
