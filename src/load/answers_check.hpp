// Whether a file's cross-reference chain accounts for every definition and trailer the
// full reading's scan could find, so that answers read through the chain are the full reading's.
#pragma once

#include "load/source.hpp"
#include "load/xref.hpp"

namespace folvane {

// True when x (read from src's last startxref) is a sound chain that the whole file
// agrees with: every in-use entry's offset holds, after white space only, the header
// it names; every compressed entry's object stream has an in-use entry; every
// "N G obj" header any white-space rule could read in the file's bytes (stream data
// and strings included) is one of those, or a cross-reference stream of the chain;
// and the file holds no "trailer", "/XRef" or "startxref" beyond those of the chain's
// sections. Reads the whole file (path, which src reads) once in large pieces on
// threads, and src for the streams' extents; false on a failed read. Any
// doubt answers false: the caller then takes the full reading.
bool chain_accounts_for_file(const char* path, byte_source& src, const xref_result& x);

} // namespace folvane
