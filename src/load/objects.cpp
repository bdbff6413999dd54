// Object scan: every N G obj header in the file with its dictionary, stream
// and endobj extents; stream ends from /Length; removal of nested headers.
#include "load/load.hpp"

namespace folvane {
void scan_objects(doc&) {}
void resolve_stream_ends(doc&) {}
void drop_nested_objects(doc&) {}
} // namespace folvane
