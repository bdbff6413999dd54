// Output: the page-dictionary rewrite with a new /Rotate and the writer that
// serialises a loaded document into a new PDF file (to a path or a descriptor).
#pragma once

#include "doc/doc.hpp"

#include <cstddef>
#include <cstdint>

namespace folvane {

// A rebuilt dictionary text: owned bytes (NUL-terminated) and their length.
struct rebuilt {
    uint8_t* data = nullptr;
    int64_t len = 0;
    rebuilt() = default;
    rebuilt(const rebuilt&) = delete;
    rebuilt& operator=(const rebuilt&) = delete;
    rebuilt(rebuilt&& o) noexcept : data(o.data), len(o.len) { o.data = nullptr; }
    ~rebuilt();
};

// The dictionary at src[start, end) with its old /Rotate entry removed and
// "/Rotate value " added before its close. False when no memory.
bool rebuild_dict_with_rotate(const uint8_t* src, int64_t src_len, int64_t start, int64_t end,
                              int64_t value, rebuilt& out);

// The object-stream text body up to its last ">>", rebuilt the same way.
// False when the body is shorter than 2 bytes, holds no ">>", or no memory.
bool rebuild_body_with_rotate(const uint8_t* body, int64_t body_len, int64_t value, rebuilt& out);

// The same rewrites into a caller's block, for the writer: the block holds
// at least dict_rebuild_room(start, min(end, src_len)) bytes (or body_len +
// 48); the result is the number of bytes put there. src is not null and
// start >= 0; close is body_close of the body, which is -1 when there is no
// ">>" to rebuild at (or the body is shorter than 2 bytes).
int64_t dict_rebuild_room(int64_t start, int64_t end);
int64_t rebuild_dict_into(const uint8_t* src, int64_t src_len, int64_t start, int64_t end,
                          int64_t value, uint8_t* block);
int64_t body_close(const uint8_t* body, int64_t body_len);
int64_t rebuild_body_into(const uint8_t* body, int64_t body_len, int64_t close, int64_t value,
                          uint8_t* block);

// A chosen page: its object number and its new /Rotate value (0..359).
struct out_entry {
    int64_t num;
    int64_t value;
};

// Writes d to out_path with the listed page objects given their new values
// (the last entry for an object number wins). The header states the input's
// version when it is above 1.4, the trailer carries the input's /ID (its
// second string renewed). 1 on success, 0 with the error text set (and
// errno telling the cause of a failed file operation); on failure whatever
// was at out_path is unchanged (replace_file).
int write_doc(const doc& d, const char* out_path, const out_entry* entries, int64_t count);

// The same output written to the open descriptor fd from where it stands,
// with no temporary file (standard output); name stands for it in messages.
int write_doc_fd(const doc& d, int fd, const char* name, const out_entry* entries, int64_t count);

// Writes the input's bytes unchanged, for a rotation that changes no page:
// to out_path as write_doc would (nothing is written when out_path is the
// input file itself, unchanged), or to fd.
int copy_input(const doc& d, const char* out_path);
int copy_input_fd(const doc& d, int fd, const char* name);

} // namespace folvane
