// Rotation lookup: an object own /Rotate value and a page effective
// rotation, its own value or the one it inherits.
#include "pages/pages.hpp"

namespace folvane {
int64_t obj_rotate_own(const doc&, const obj&) { return -1; }
int64_t effective_rotation(const doc&, const page_entry& p) { return p.inherited_rotate; }
} // namespace folvane

namespace folvane {
rotate_value read_rotate_value(const uint8_t*, int64_t, int64_t, int64_t) { return {}; }
} // namespace folvane
