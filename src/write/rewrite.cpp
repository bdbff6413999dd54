// Dictionary rewrite: a page dictionary with its old /Rotate entry taken out
// and the new one added before its close, everything else copied byte for byte.
#include "write/write.hpp"

#include <cstdlib>

namespace folvane {
rebuilt::~rebuilt() { std::free(data); }
bool rebuild_dict_with_rotate(const uint8_t*, int64_t, int64_t, int64_t, int64_t, rebuilt&) {
    return false;
}
bool rebuild_body_with_rotate(const uint8_t*, int64_t, int64_t, rebuilt&) { return false; }
} // namespace folvane
