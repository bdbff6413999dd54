// The object table: one effective definition per object number, then the
// catalog, the information dictionary and the root of the page tree.
#include "load/load.hpp"

#include "error.hpp"

namespace folvane {
void select_effective_objs(doc&) {}
int locate_page_tree(doc& d, const char* path) {
    if (d.objs.count == 0) {
        set_error("no PDF objects found — not a PDF: %s", path);
        return -1;
    }
    return -1;
}
} // namespace folvane
