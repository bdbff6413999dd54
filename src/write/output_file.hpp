// The output file: a list of byte slices written to a path by a replacement
// that keeps what the target was, in place where a rename would change it, or to a descriptor.
#pragma once

#include "doc/doc.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/stat.h>

namespace folvane {

// One piece of the output: len bytes at base + off, or at gen + off when base
// is null (gen is the writer's own buffer, whose address is known only at the
// end). A plan holds a slice or two per changed object, so it keeps 16 bytes:
// the address itself, or the offset in gen.
struct __attribute__((packed, aligned(8))) out_slice {
    uintptr_t at;     // the first byte, or its offset in gen
    int64_t len : 63; // bytes
    bool in_gen : 1;  // at is an offset in gen

    out_slice(const uint8_t* base, int64_t off, int64_t n)
        : at(base ? reinterpret_cast<uintptr_t>(base + off) : static_cast<uintptr_t>(off)), len(n),
          in_gen(!base) {}
    // The first byte, given the writer's buffer.
    const uint8_t* bytes(const uint8_t* gen) const {
        return in_gen ? gen + at : reinterpret_cast<const uint8_t*>(at);
    }
};
static_assert(sizeof(out_slice) == 16);

// The bytes a target may already hold: the loaded input and the facts of
// the file it was read from. A target that is still that file, unchanged
// since, is taken to hold them: they are not read again.
struct prior_bytes {
    const uint8_t* data;
    int64_t len;
    const input_facts* facts;
};

// Writes the slices in order to out_path. 1 on success; 0 with the error
// text set ("cannot write %s", "short write to %s", "close error on %s") and
// errno telling the cause, in which case whatever was at out_path is as it
// was (see folvane(3) for the one window an in-place write cannot cover).
//
// A regular file is replaced by a new one (created 0600, given the old
// file's owner, group, extended attributes and mode, synced, renamed over
// it), or overwritten where it stands whenever a rename would change what
// the file is: more links than one, an owner, group or attribute the new
// file cannot be given, a mount point, a refused rename, a directory that
// takes no new file. An existing target the caller may not write is refused;
// a symbolic link in a sticky, world-writable directory is followed only when
// it belongs to the caller or to that directory's owner. Devices and pipes
// are written as they are. When the target is the input named by prior and
// already holds exactly the output, nothing is written.
int replace_file(const char* out_path, const out_slice* slices, size_t count, const uint8_t* gen,
                 const prior_bytes* prior = nullptr);

// Writes the output through fill into a new file that then replaces out_path as
// replace_file replaces a regular file (or creates it): owner, group, extended
// attributes and mode kept, synced, renamed over the target. fill is given the new,
// empty file's descriptor (open for writing) and returns 1 once it holds the whole
// output, or 0 with the error text and errno set. For the targets replace_file writes
// otherwise (where it stands, or as a device or pipe), and for a target that is the
// file same names, nothing is written and -1 is returned: the caller writes its
// slices with replace_file then. 1 on success; 0 with the error text set and errno
// telling the cause, whatever was at out_path unchanged.
int replace_file_filled(const char* out_path, const std::function<int(int fd)>& fill,
                        const struct stat* same);

// Writes the slices in order to the open descriptor fd, from where it stands
// (standard output for "-o -"). 1, or 0 with "short write to %s" (name) and errno set.
int write_to_fd(int fd, const char* name, const out_slice* slices, size_t count,
                const uint8_t* gen);

} // namespace folvane
