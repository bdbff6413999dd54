// The file-system layer's interface: an output written to a destination
// (replaced, in place, or to a descriptor), appended, or copied; staged outputs.
#pragma once

#include "destination.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace folvane {

class output_bytes;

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

// The file an input was read from, as it was then: a target that is still
// that file, unchanged since, is taken to hold the input's bytes.
struct file_identity {
    bool known = false; // the fields below describe a regular file
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
};

// The bytes a target may already hold: the loaded input and its file.
struct prior_bytes {
    const uint8_t* data = nullptr;
    int64_t len = 0;
    file_identity file;
};

// What the appending checks of an input before it writes: its length and last
// bytes as they were read.
struct read_input {
    int64_t len = 0;
    std::vector<uint8_t> tail;
};

// A replacement written to its new file but neither synced nor in place: the
// rest of a write, left for a commit of many files at once (each synced and
// placed, then each directory synced once). Until it is placed the target is
// as it was; dropping it removes the new file.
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
    // Makes the new file's bytes durable. False with "close error on %s" and
    // errno set, the new file removed and the target as it was.
    bool sync();
    // Puts the new file in place, synced first when sync() was not called:
    // renamed over the target (linked to the name of a target that did not
    // exist), or, where the rename is refused, its bytes written over the
    // target where it stands. The directory is not synced: see
    // sync_directory. False with the error text and errno set, the target as
    // it was.
    bool place();
    // True once place() has put the output in place.
    bool placed() const;
    // Whether two staged outputs are placed in the same directory.
    bool same_directory(const staged_output& other) const;
    // Makes the directory's entries durable; errors are of no consequence.
    void sync_directory() const;
    // Drops the new file, leaving the target as it was.
    void discard();

    struct state; // what the layer keeps between the steps, its own

  private:
    friend bool replace_file(const char*, output_bytes&, staged_output*);
    std::unique_ptr<state> s_;
};

// Writes the slices in order to the destination (to.in_place is not looked
// at: a path is replaced). False with the error text set ("cannot write %s",
// "short write to %s", "close error on %s") and errno telling the cause, in
// which case whatever was at the target is as it was (see folvane(3) for the
// one window an in-place write cannot cover).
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
// With to.staged, a replacement by a new file stops before the sync: the new
// file is left there, to be synced and placed later. Every other way (in
// place, a device, nothing to write, a failure) completes here as without it,
// staged then not pending.
bool write_slices(const destination& to, const out_slice* slices, size_t count, const uint8_t* gen,
                  const prior_bytes* prior = nullptr);

// Writes the input at in_path followed by bytes to the destination, as
// write_slices writes (to.in_place is not looked at). The input, which must
// still be as read, is copied by the kernel (see copy_prefix), never held in
// memory; only a target that must be written where it stands (or is a
// device, or the input itself) takes the input through a read-only mapping.
// False with the error text set.
bool write_appended(const char* in_path, const read_input& in, std::span<const uint8_t> bytes,
                    const destination& to);

// Appends bytes to the file at path, which must still be as it was read;
// synced. On any failure the file is cut back to its old length. False with
// the error text set (and errno telling the cause of a failed file operation).
bool append_in_place(const char* path, const read_input& in, std::span<const uint8_t> bytes);

// How copy_prefix copies: the first way it tries.
enum class copy_way {
    clone,  // a reflink clone, where the file system shares blocks
    kernel, // a copy inside the kernel
    plain,  // reads and writes through a buffer of 1 MiB
};

// Copies the first len bytes of in (a regular file of len bytes) to the start
// of out, a new empty regular file: a clone where the file system has one,
// else a copy in the kernel, else reads and writes; each way that the file
// systems refuse passes silently to the next. first skips the ways before it.
// False with errno set.
bool copy_prefix(int in, int out, int64_t len, copy_way first = copy_way::clone);

} // namespace folvane
