// Input mappings on POSIX systems: a fixed table of the live ones, which a
// signal handler searches without locks, and the zero page put in on a fault.
#include "sys/input_map.hpp"

#include <atomic>
#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>

namespace folvane {

namespace {

// One live mapping: start and end are set (end last) when it is made, and
// cleared (end first) before it is given back.
struct mapped_slot {
    std::atomic<uintptr_t> start{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> changed{false};
    std::atomic<bool> taken{false};
};

// As many inputs as the command reads at once, with room to spare; beyond
// that an input is read into memory.
constexpr size_t k_slots = 256;
mapped_slot g_slots[k_slots];

static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the fault handler reads the table without locks");

mapped_slot* slot_of(uintptr_t a) {
    for (mapped_slot& s : g_slots) {
        const uintptr_t e = s.end.load(std::memory_order_acquire);
        if (e != 0 && a < e && a >= s.start.load(std::memory_order_relaxed)) return &s;
    }
    return nullptr;
}

} // namespace

const uint8_t* map_input(int fd, int64_t size) {
    if (size <= 0) return nullptr;
    mapped_slot* slot = nullptr;
    for (mapped_slot& s : g_slots) {
        bool free = false;
        if (s.taken.compare_exchange_strong(free, true)) {
            slot = &s;
            break;
        }
    }
    if (!slot) return nullptr;
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        slot->taken.store(false);
        return nullptr;
    }
#ifdef MADV_WILLNEED
    // The whole file is about to be read: its pages are asked for up front.
    ::madvise(p, static_cast<size_t>(size), MADV_WILLNEED);
#endif
    const auto a = reinterpret_cast<uintptr_t>(p);
    slot->changed.store(false, std::memory_order_relaxed);
    slot->start.store(a, std::memory_order_relaxed);
    slot->end.store(a + static_cast<uintptr_t>(size), std::memory_order_release);
    return static_cast<const uint8_t*>(p);
}

void unmap_input(const uint8_t* p, int64_t size) {
    if (!p) return;
    if (mapped_slot* s = slot_of(reinterpret_cast<uintptr_t>(p))) {
        s->end.store(0, std::memory_order_release);
        s->start.store(0, std::memory_order_relaxed);
        s->taken.store(false, std::memory_order_release);
    }
    ::munmap(const_cast<uint8_t*>(p), static_cast<size_t>(size));
}

bool input_fault(const void* addr) {
    const auto a = reinterpret_cast<uintptr_t>(addr);
    mapped_slot* s = slot_of(a);
    if (!s) return false;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* at = reinterpret_cast<void*>(a & ~(page - 1));
    // A private page of zeros over the one the file no longer backs.
    if (::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
        return false;
    s->changed.store(true, std::memory_order_release);
    return true;
}

bool input_mapping_changed(const uint8_t* p) {
    const mapped_slot* s = p ? slot_of(reinterpret_cast<uintptr_t>(p)) : nullptr;
    return s && s->changed.load(std::memory_order_acquire);
}

} // namespace folvane
