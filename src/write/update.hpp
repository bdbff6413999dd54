// The incremental update: the turned page objects, a cross-reference section for them
// and a trailer chained to the input's, appended in place or to a copy of the input.
#pragma once

#include "load/locate.hpp"
#include "load/source.hpp"
#include "load/xref.hpp"
#include "write/write.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace folvane {

// The bytes to append to the input of src (size() bytes) for the listed pages (the last
// entry for a number wins): each page object with its own number and generation and its
// dictionary rewritten, then a classic section and trailer after a table or hybrid last
// section, or an uncompressed cross-reference stream after a stream, then startxref and
// %%EOF. False with why set.
bool build_update(byte_source& src, const xref_result& x, object_locator& loc,
                  const out_entry* entries, int64_t count, std::vector<uint8_t>& out,
                  std::string& why);

// What the appending checks of the input before it writes: its length and last bytes
// as they were read.
struct read_input {
    int64_t len = 0;
    std::vector<uint8_t> tail;
};

// Appends bytes to the file at path, which must still be as it was read; synced. On any
// failure the file is cut back to its old length. 1, or 0 with the error text set (and
// errno telling the cause of a failed file operation).
// How copy_prefix copies: the first way it tries.
enum class copy_way {
    clone,  // a reflink clone (FICLONE), where the file system shares blocks
    kernel, // copy_file_range
    plain,  // reads and writes through a buffer of 1 MiB
};

// Copies the first len bytes of in (a regular file of len bytes) to the start of out, a
// new empty regular file: a clone where the file system has one, else copy_file_range,
// else reads and writes; each way that the file systems refuse passes silently to the
// next. first skips the ways before it. False with errno set.
bool copy_prefix(int in, int out, int64_t len, copy_way first = copy_way::clone);

int append_in_place(const char* path, const read_input& in, const std::vector<uint8_t>& bytes);

// Writes the input at in_path followed by bytes to out_path through the replacement of a
// full write (a temporary file renamed over the target), or to the descriptor fd when fd
// >= 0 (name stands for it in messages). The input is copied by the kernel (see
// copy_prefix), never held in memory; only a target that must be written where it stands
// (or is a device, or the input itself) takes the input through a read-only mapping. 1, or
// 0 with the error text set.
int write_appended(const char* in_path, const read_input& in, const std::vector<uint8_t>& bytes,
                   const char* out_path, int fd, const char* name);

} // namespace folvane
