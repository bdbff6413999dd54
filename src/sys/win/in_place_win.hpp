// Writing an output where its target stands on Windows: the safe overwrite,
// and devices and pipes written as they are. Internal to sys.
#pragma once

#include "sys/slices.hpp"

#include <string>

namespace folvane {

// Overwrites the file at path (wide, from wide_path): space reserved before
// the first byte changes, the old bytes (the input's own when the target is
// the input unchanged) written back after any failure of a write, of the
// length's change or of the flush. False with the error text and errno set.
bool write_in_place(const std::wstring& path, const char* shown, const slice_view& v);

// Writes to the device or pipe at path as it is: no replacement, no length.
// False with the error text set.
bool write_plain(const std::wstring& path, const char* shown, const slice_view& v);

} // namespace folvane
