// Document writer: every object in ascending number, a classic cross-reference
// table and a minimal trailer, written atomically to the output path.
#include "write/write.hpp"

#include "error.hpp"

namespace folvane {
int write_doc(const doc&, const char*, const out_entry*, int64_t) {
    set_error("failed to build output");
    return 0;
}
int rotate_doc(const doc&, const char*, const int32_t*, int32_t, int32_t) {
    set_error("failed to build output");
    return 0;
}
} // namespace folvane
