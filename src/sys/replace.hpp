// The replacement of a target by a new file that keeps what the target was,
// with the in-place write where a rename would change it. Internal to sys.
#pragma once

#include "sys/files.hpp"
#include "sys/slices.hpp"

#include <cstdint>

namespace folvane {

// The output a replacement writes, seen two ways: written into a new file by
// fill, and as slices (with the input the target may hold) for a target
// written where it stands, a device, or the input itself.
class output_bytes {
  public:
    virtual ~output_bytes() = default;
    // The bytes of the whole output.
    virtual int64_t size() const = 0;
    // The file the output was made from, or null.
    virtual const file_identity* input_file() const = 0;
    // The output as slices, made on the first call; false with the error text set.
    virtual bool view(slice_view& v) = 0;
    // Writes the whole output into fd, a new, empty regular file; false with
    // the error text set (shown names the target) and errno telling the cause.
    virtual bool fill(int fd, const char* shown) = 0;
};

// Writes the slices into the new, empty regular file fd, its blocks reserved
// first; false with "short write to %s" (shown) and errno set.
bool fill_from_slices(int fd, const slice_view& v, const char* shown);

// Writes out to the path out_path as write_slices describes for a path, with
// staged as its destination's. False with the error text set and errno
// telling the cause, whatever was at out_path unchanged.
bool replace_file(const char* out_path, output_bytes& out, staged_output* staged);

} // namespace folvane
