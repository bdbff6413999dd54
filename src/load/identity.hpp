// The input's identity as the writer keeps it: the version of its header and
// the /ID of the trailer that wins, found beside the /Root reading.
#pragma once

#include "doc/doc.hpp"

#include <cstdint>

namespace folvane {

// The version of a "%PDF-x.y" header within the first 1024 bytes, as
// x * 10 + y (single digits), or 0 when there is none.
int32_t header_version(const uint8_t* data, int64_t len);

// The answer of the last search for a usable /ID, reused while later
// searches start inside the range it covered, so that trailers sharing one
// range (or a walk that steps back) read each byte about once.
struct id_search {
    int64_t from = -1;  // where the cached search started, -1 before any
    int64_t found = -1; // its answer: the '/' of the /ID, -1 for none to the end
};

// Looks for the first /ID at or after from whose value is an array of two
// strings; when its '/' lies below to, its strings become d.facts' /ID,
// replacing one found before only when replace is set.
void offer_id(doc& d, id_search& s, int64_t from, int64_t to, bool replace);

} // namespace folvane
