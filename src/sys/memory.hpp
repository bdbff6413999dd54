// Large buffers for inputs: anonymous mappings asking for huge pages, grown
// and released, and the machine's physical memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane {

// The size mappings are aligned to and grown by: a huge page.
constexpr uint64_t k_huge_page = uint64_t{2} << 20;

// Zeroed, writable memory of len bytes (a multiple of k_huge_page) starting
// on a huge page, huge pages asked for; null when none is to be had.
void* map_memory(uint64_t len);

// Grows a mapping map_memory gave to new_len bytes, keeping its bytes (it may
// move); null when it cannot, the old one then untouched.
void* remap_memory(void* p, uint64_t old_len, uint64_t new_len);

// Gives back a mapping map_memory or remap_memory gave.
void unmap_memory(void* p, uint64_t len);

// Asks for huge pages over the whole huge pages inside [p, p + n): a hint.
void advise_huge(void* p, size_t n);

// The machine's physical memory in bytes, or 0 when unknown.
uint64_t physical_memory();

} // namespace folvane
