// Reading an input: opening it for reading, what it is (a regular file, a
// directory, a stream), positional and sequential reads, and closing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane {

// What a name or a descriptor leads to.
enum class input_type {
    regular,   // a file with a size, read at offsets
    block,     // a block device: a size, read at offsets, no identity kept
    directory, // holds no bytes
    stream,    // a pipe, a FIFO, a socket, a terminal: read once to its end
};

// The facts of an input: its type and, for a regular file, what tells whether
// it is still the file that was read.
struct input_stat {
    input_type type = input_type::stream;
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
};

// Opens path for reading (standard input for "/dev/stdin", as on Linux);
// other writers and readers may open it meanwhile, and it may be renamed or
// replaced while open. The descriptor, or -1 with errno set.
int open_input(const char* path);

// Closes a descriptor open_input gave, keeping errno.
void close_input(int fd);

// The facts of the open descriptor fd (a block device's size found by seeking
// to its end and back); false with errno set.
bool input_facts_of(int fd, input_stat& st);

// The facts of what path names, links followed; false with errno set.
bool path_facts(const char* path, input_stat& st);

// Reads up to n bytes at offset off of fd, retried when interrupted: the
// bytes read (0 at the end), or -1 with errno set.
int64_t read_at(int fd, void* buf, size_t n, int64_t off);

// Reads up to n bytes from where fd stands, waiting for data on a descriptor
// left non-blocking: the bytes read (0 at the end), or -1 with errno set.
int64_t read_next(int fd, void* buf, size_t n);

} // namespace folvane
