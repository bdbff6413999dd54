// The incremental update: the turned page objects, a cross-reference section for them
// and a trailer chained to the input's, appended in place or to a copy of the input.
#pragma once

#include "load/locate.hpp"
#include "load/source.hpp"
#include "load/xref.hpp"
#include "sys/files.hpp"
#include "write/write.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace folvane {

// The bytes to append to the input of src (size() bytes) for the listed pages (the last
// entry for a number wins): each page object with its own number and generation and its
// dictionary rewritten, then a classic section and trailer after a table or hybrid last
// section, or an uncompressed cross-reference stream after a stream, then startxref and
// %%EOF. False with why set.
bool build_update(byte_source& src, const xref_result& x, object_locator& loc,
                  const out_entry* entries, int64_t count, std::vector<uint8_t>& out,
                  std::string& why);

// Writes the bytes of an update of the input at in_path (as in tells it was
// read) to the destination: appended to the input where it stands with
// to.in_place (nothing to do without bytes; on failure the file is cut back
// to its old length), else the input followed by the bytes, as write_appended
// writes. False with the error text set; nothing is changed then.
bool write_update(const char* in_path, const read_input& in, const std::vector<uint8_t>& bytes,
                  const destination& to);

} // namespace folvane
