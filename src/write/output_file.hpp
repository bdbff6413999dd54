// The output file: a list of byte slices written to a path by a replacement
// that keeps what the target was, in place where a rename would change it, or to a descriptor.
#pragma once

#include "doc/doc.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

namespace folvane {

// One piece of the output: len bytes at base + off, or at gen + off when base
// is null (gen is the writer's own buffer, whose address is known only at the
// end). A plan holds a slice or two per changed object, so it keeps 16 bytes:
// the address itself, or the offset in gen.
struct __attribute__((packed, aligned(8))) out_slice {
    uintptr_t at;     // the first byte, or its offset in gen
    int64_t len : 63; // bytes
    bool in_gen : 1;  // at is an offset in gen

    out_slice() = default; // left unset, for a list filled in place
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

// A replacement written to its new file but neither synced nor in place:
// the rest of replace_file, left for a commit of many files at once (each
// synced and placed, then each directory synced once). Until it is placed
// the target is as it was; dropping it removes the new file.
class staged_output {
  public:
    staged_output();
    ~staged_output();
    staged_output(staged_output&&) noexcept;
    staged_output& operator=(staged_output&&) noexcept;

    // True while a new file waits to be synced or placed.
    bool pending() const;
    // The bytes written to the new file.
    int64_t size() const;
    // Makes the new file's bytes durable. 1, or 0 with "close error on %s"
    // and errno set, the new file removed and the target as it was.
    int sync();
    // Puts the new file in place, synced first when sync() was not called:
    // renamed over the target (linked to the name of a target that did not
    // exist), or, where the rename is refused, its bytes written over the
    // target where it stands, as replace_file would. The directory is not
    // synced: see sync_directory. 1, or 0 with the error text and errno set,
    // the target as it was.
    int place();
    // True once place() has put the output in place.
    bool placed() const;
    // The directory the file is placed in, to sync each directory once.
    dev_t dir_dev() const;
    ino_t dir_ino() const;
    // Makes the directory's entries durable; errors are of no consequence.
    void sync_directory() const;
    // Drops the new file, leaving the target as it was.
    void discard();

    struct state; // what the writer keeps between the steps, its own

  private:
    friend int replace_file(const char*, const out_slice*, size_t, const uint8_t*,
                            const prior_bytes*, staged_output*);
    std::unique_ptr<state> s_;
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
//
// With staged, a replacement by a new file stops before the sync: the new
// file is left in staged, to be synced and placed later. Every other way
// (in place, a device, nothing to write, a failure) completes here as
// without it, staged then not pending.
int replace_file(const char* out_path, const out_slice* slices, size_t count, const uint8_t* gen,
                 const prior_bytes* prior = nullptr, staged_output* staged = nullptr);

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
