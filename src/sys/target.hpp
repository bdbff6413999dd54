// Where an output goes: the path walked with the kernel's rule for links in
// sticky directories, and the facts of the target found there. Internal to sys.
#pragma once

#include "sys/descriptor.hpp"
#include "sys/files.hpp"

#include <string>
#include <sys/stat.h>

namespace folvane {

// Where the output goes: the directory (an O_PATH descriptor) and the name
// in it, or, for a path that ends on an object reached through /proc (as
// /dev/stdout does), that object itself.
struct place {
    fd_holder dir;
    std::string name;
    fd_holder object;
};

// Walks path one name at a time, as the kernel would, but following a link
// only where the kernel's rule for sticky, world-writable directories allows
// it (whatever fs.protected_symlinks says), and ends on the directory and the
// final name. False with errno set.
bool resolve_output(const char* path, place& out);

// An O_PATH descriptor opened again for real use, through /proc.
int reopen(int opath, int flags);

// The identity of the file st describes.
file_identity identity_of(const struct stat& st);

// True when st is the file the identity describes (the same device and inode).
bool same_file(const struct stat& st, const file_identity* file);

// True when st is the file prior was read from, unchanged since.
bool holds_prior(const struct stat& st, const prior_bytes* prior);

// True when the file is a mount point of its own (a bind-mounted file, the
// usual volume of one file in a container): a rename cannot replace it.
bool is_mount_point(int dir, const char* name, const struct stat& st);

// The target name in dir as a replacement finds it: st and exists set. False
// with the message set when nothing may be written there: a directory, a link
// put there since the walk (not followed), or a lookup that failed otherwise.
bool look_at_target(int dir, const char* name, const char* out_path, struct stat& st, bool& exists);

// True when a refused rename is one an in-place write may stand in for.
bool rename_refused(int e);

} // namespace folvane
