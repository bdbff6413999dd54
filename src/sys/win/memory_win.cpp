// Large buffers for inputs on Windows: VirtualAlloc'd memory (zeroed, aligned
// to 64 KiB; huge pages need a privilege, so none are asked for).
#include "sys/memory.hpp"

#include <cstring>
#include <windows.h>

namespace folvane {

void* map_memory(uint64_t len) {
    return ::VirtualAlloc(nullptr, static_cast<SIZE_T>(len), MEM_RESERVE | MEM_COMMIT,
                          PAGE_READWRITE);
}

void* remap_memory(void* p, uint64_t old_len, uint64_t new_len) {
    void* q = map_memory(new_len);
    if (!q) return nullptr;
    std::memcpy(q, p, static_cast<size_t>(old_len));
    ::VirtualFree(p, 0, MEM_RELEASE);
    return q;
}

void unmap_memory(void* p, uint64_t) {
    ::VirtualFree(p, 0, MEM_RELEASE);
}

void advise_huge(void*, size_t) {}

uint64_t physical_memory() {
    MEMORYSTATUSEX m{};
    m.dwLength = sizeof m;
    return ::GlobalMemoryStatusEx(&m) ? m.ullTotalPhys : 0;
}

} // namespace folvane
