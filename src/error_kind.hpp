// What kind of failure the calling thread's error text reports: the one fact
// about a failure a caller decides on without reading the message.
#pragma once

namespace folvane {

// Set together with each message. The file-operation kinds (open, read,
// write) leave the cause of the failed call in errno.
enum class error_kind {
    none,          // no failure since the text was last cleared
    argument,      // a bad argument or call: a null path, a page out of range, no document
    io_open,       // "cannot open FILE"
    io_read,       // "read error on FILE"
    io_write,      // "cannot write FILE", "short write to FILE", "close error on FILE"
    input_changed, // the input could not be read again, or changed since it was read
    not_pdf,       // no PDF objects, or an empty file
    encrypted,     // an encrypted file that cannot be read or turned: its handler, or its rights
    password,      // an encrypted file whose password is needed, or was wrong
    damaged,       // a file whose page tree, objects or cross-reference data fail a check
    out_of_memory, // an allocation failed, or the input is too large to hold
};

} // namespace folvane
