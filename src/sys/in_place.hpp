// Writing an output where its target stands: the safe overwrite of a regular
// file, and devices, pipes and sockets written as they are. Internal to sys.
#pragma once

#include "sys/slices.hpp"

namespace folvane {

// Opens the regular file (dir, name), or the object (an O_PATH descriptor,
// when >= 0), and overwrites it: space is reserved before the first byte
// changes, and the old bytes (the input itself when the target is the input
// unchanged) are written back after any failure a write, the truncation or
// the sync reports. False with the error text and errno set.
bool write_in_place(int dir, const char* name, int object, const char* shown, const slice_view& v);

// Writes to a device, a pipe or a socket (fd, owned; < 0 when its opening
// failed) as it is: no replacement, no length. False with the error text set.
bool write_plain(int fd, const char* shown, const slice_view& v);

} // namespace folvane
