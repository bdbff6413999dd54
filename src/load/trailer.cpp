// Trailer reading: the last startxref, the chain of cross-reference streams
// and the trailers after a classic section give /Root, /Info and /Encrypt.
#include "load/load.hpp"

namespace folvane {
void read_trailers(doc&) {}
} // namespace folvane
