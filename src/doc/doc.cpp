// The in-memory document: container growth, the arena and release.
// Growth doubles from a fixed first capacity and never loses what a container holds.
#include "doc/doc.hpp"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace folvane {

namespace {

// Makes room for one more element; false when the array cannot grow.
template <class T> bool grow(T*& items, int32_t count, int32_t& capacity, int32_t first) {
    if (count < capacity) return true;
    if (count > INT32_MAX / 2) return false;
    int32_t cap = count == 0 ? first : count * 2;
    void* p = std::realloc(items, sizeof(T) * static_cast<size_t>(cap));
    if (!p) return false;
    items = static_cast<T*>(p);
    capacity = cap;
    return true;
}

} // namespace

void objvec_push(objvec& v, const obj& r) {
    if (!grow(v.items, v.count, v.capacity, 128)) return;
    v.items[v.count++] = r;
}

void pagevec_push(pagevec& v, const page_entry& r) {
    if (!grow(v.items, v.count, v.capacity, 64)) return;
    v.items[v.count++] = r;
}

void* arena_alloc(arena& a, uint64_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    if (!grow(a.blocks, a.count, a.capacity, 4)) {
        std::free(block);
        return nullptr;
    }
    a.blocks[a.count++] = block;
    return block;
}

void doc_free(doc& d) {
    if (d.data_map_len)
        ::munmap(d.data, d.data_map_len);
    else
        std::free(d.data);
    for (int32_t i = 0; i < d.blocks.count; i++) std::free(d.blocks.blocks[i]);
    std::free(d.blocks.blocks);
    std::free(d.objs.items);
    std::free(d.pages.items);
    std::free(d.order);
    std::free(d.index);
    d.data = nullptr;
    d.len = 0;
    d.data_map_len = 0;
    d.root_num = d.info_num = 0;
    d.encrypted = 0;
    d.objs = objvec{};
    d.blocks = arena{};
    d.pages = pagevec{};
    d.catalog_num = d.info_ref = d.max_obj_num = 0;
    d.order = nullptr;
    d.order_count = 0;
    d.index = nullptr;
    d.index_count = 0;
    d.facts = input_facts{};
}

void doc_init(doc& d) {
    d.data = nullptr;
    d.len = 0;
    d.data_map_len = 0;
    d.encrypted = 0;
    d.objs = objvec{};
    d.blocks = arena{};
    d.pages = pagevec{};
    d.info_ref = d.max_obj_num = 0;
    d.order = nullptr;
    d.order_count = 0;
    d.index = nullptr;
    d.index_count = 0;
    d.facts = input_facts{};
    d.root_num = d.info_num = d.catalog_num = -1;
}

doc::~doc() {
    doc_free(*this);
}

const obj* find_obj(const doc& d, int64_t num) {
    if (d.index) {
        if (num < 0 || num >= d.index_count) return nullptr;
        int32_t i = d.index[num];
        return i >= 0 ? &d.objs.items[i] : nullptr;
    }
    // Binary search for the first position whose record has number num.
    int32_t lo = 0, hi = d.order_count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (d.objs.items[d.order[mid]].num < num)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < d.order_count && d.objs.items[d.order[lo]].num == num)
        return &d.objs.items[d.order[lo]];
    return nullptr;
}

void build_index(doc& d) {
    std::free(d.index);
    d.index = nullptr;
    d.index_count = 0;
    if (d.order_count <= 0 || !d.order) return;
    int64_t top = d.objs.items[d.order[d.order_count - 1]].num;
    // A table of 4 bytes per number, built only when it stays within a few
    // times the object table itself (sparse numbers keep the binary search).
    if (top < 0 || top + 1 > int64_t{4} * d.order_count + 4096) return;
    auto* index =
        static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(top + 1)));
    if (!index) return;
    std::memset(index, 0xFF, sizeof(int32_t) * static_cast<size_t>(top + 1));
    // Descending, so the first record of a number in the order is kept.
    for (int32_t k = d.order_count - 1; k >= 0; k--) {
        int64_t num = d.objs.items[d.order[k]].num;
        if (num >= 0) index[num] = d.order[k];
    }
    d.index = index;
    d.index_count = top + 1;
}

} // namespace folvane
