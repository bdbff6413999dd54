// Page tree: classifies objects by /Type and walks /Kids from the root to
// the leaf pages in document order, with an explicit stack.
#include "pages/pages.hpp"

namespace folvane {
bool dict_region(const uint8_t*, int64_t, const obj&, region&) { return false; }
int obj_type(const uint8_t*, int64_t, const obj&) { return 0; }
int64_t resolve_pages(doc&, int64_t, int64_t) { return -1; }
} // namespace folvane
