// Reading a regular input file through a read-only mapping, and the guard for a
// file truncated underneath it: the fault of a mapped page past its new end.
#pragma once

#include <cstdint>

namespace folvane {

// Maps the size bytes of the regular file open on fd for reading, or null when
// it cannot (no mapping on this system, too many inputs mapped at once, or the
// call failed): the caller then reads the file instead. A live mapping is known
// to input_fault until unmap_input gives it back.
const uint8_t* map_input(int fd, int64_t size);

// Gives back a mapping map_input gave for size bytes.
void unmap_input(const uint8_t* p, int64_t size);

// For a SIGBUS handler: when addr lies in a live input mapping (a page past the
// end of a file that shrank after it was mapped), that page is replaced by one
// of zeros, so the access that faulted completes, the mapping is marked changed
// and true is returned; false for any other address. Safe in a signal handler.
bool input_fault(const void* addr);

// True when a fault was met in the mapping at p since it was made: what was
// read from it is not the file's.
bool input_mapping_changed(const uint8_t* p);

} // namespace folvane
