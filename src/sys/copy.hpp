// Copying bytes between descriptors: a whole write of a buffer, and a file's
// bytes copied to a stream. Internal to sys (copy_prefix is in files.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane {

// Writes all of the n bytes at b to fd at offset at, or where fd stands when
// at < 0; false with errno set.
bool put_all(int fd, const uint8_t* b, size_t n, int64_t at);

// Copies the first len bytes of the file in to out, a descriptor that is no
// regular file: through a buffer, from where out stands. False with errno set.
bool copy_to_stream(int in, int out, int64_t len);

} // namespace folvane
