// The output file: a list of byte slices written to a path by atomic
// replacement (temporary file, fsync, rename), or directly when that is impossible.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane {

// One piece of the output: len bytes at base + off, or at gen + off when base
// is null (gen is the writer's own buffer, whose address is known only at the end).
struct out_slice {
    const uint8_t* base;
    int64_t off;
    int64_t len;
};

// Writes the slices in order to out_path, replacing whatever was there only
// once every byte is on disk. 1 on success; 0 with the error text set
// ("cannot write %s", "short write to %s", "close error on %s"), in which case
// whatever was at out_path is unchanged and no temporary file remains.
int replace_file(const char* out_path, const out_slice* slices, size_t count, const uint8_t* gen);

} // namespace folvane
