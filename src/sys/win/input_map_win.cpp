// Input mappings on Windows: none yet, so every input is read into memory.
// A mapped view would need the in-page error guard a truncated file raises.
#include "sys/input_map.hpp"

namespace folvane {

const uint8_t* map_input(int, int64_t) {
    return nullptr;
}

void unmap_input(const uint8_t*, int64_t) {}

bool input_fault(const void*) {
    return false;
}

bool input_mapping_changed(const uint8_t*) {
    return false;
}

} // namespace folvane
