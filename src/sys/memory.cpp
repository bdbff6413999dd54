// Large buffers for inputs on POSIX systems: anonymous mappings, trimmed to
// start on a huge page, grown with mremap where Linux has it.
#include "sys/memory.hpp"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysinfo.h>
#endif

namespace folvane {

void* map_memory(uint64_t len) {
    // One huge page more than needed, then trimmed to start on a huge page: the
    // threads of a parallel read then never fault in the same one.
    void* p = ::mmap(nullptr, len + k_huge_page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t start = (at + k_huge_page - 1) & ~(k_huge_page - 1);
    if (start > at) ::munmap(p, start - at);
    if (start - at < k_huge_page)
        ::munmap(reinterpret_cast<void*>(start + len), k_huge_page - (start - at));
    p = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    ::madvise(p, len, MADV_HUGEPAGE);
#endif
    return p;
}

void* remap_memory(void* p, uint64_t old_len, uint64_t new_len) {
#ifdef MREMAP_MAYMOVE
    void* q = ::mremap(p, old_len, new_len, MREMAP_MAYMOVE);
    if (q == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    ::madvise(q, new_len, MADV_HUGEPAGE);
#endif
    return q;
#else
    void* q = map_memory(new_len);
    if (!q) return nullptr;
    std::memcpy(q, p, old_len);
    ::munmap(p, old_len);
    return q;
#endif
}

void unmap_memory(void* p, uint64_t len) {
    ::munmap(p, len);
}

void advise_huge(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
    const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + k_huge_page - 1) & ~(k_huge_page - 1);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + n) & ~(k_huge_page - 1);
    if (e > a) ::madvise(reinterpret_cast<void*>(a), e - a, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

uint64_t physical_memory() {
#ifdef __linux__
    struct sysinfo si;
    if (::sysinfo(&si) != 0) return 0;
    const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    return static_cast<uint64_t>(si.totalram) * unit;
#else
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
#endif
}

} // namespace folvane
