// The in-memory document: ownership of the input bytes and the decoded blocks,
// and the lookup of a record by object number.
#include "doc/doc.hpp"

#include "sys/input_map.hpp"
#include "sys/memory.hpp"

#include <cstdlib>
#include <utility>

namespace folvane {

void file_bytes::adopt(uint8_t* bytes, int64_t size, uint64_t map_len) {
    release();
    data = bytes;
    len = size;
    map_len_ = map_len;
}

void file_bytes::adopt_file_map(const uint8_t* bytes, int64_t size) {
    release();
    data = bytes;
    len = size;
    file_map_ = true;
}

bool file_bytes::changed_underneath() const {
    return file_map_ && input_mapping_changed(data);
}

void file_bytes::release() noexcept {
    if (file_map_)
        unmap_input(data, len);
    else if (map_len_)
        unmap_memory(const_cast<uint8_t*>(data), map_len_);
    else
        std::free(const_cast<uint8_t*>(data));
    data = nullptr;
    len = 0;
    map_len_ = 0;
    file_map_ = false;
}

void file_bytes::take(file_bytes& o) noexcept {
    data = std::exchange(o.data, nullptr);
    len = std::exchange(o.len, 0);
    map_len_ = std::exchange(o.map_len_, 0);
    file_map_ = std::exchange(o.file_map_, false);
}

uint8_t* doc::new_block(size_t size) {
    blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(size ? size : 1));
    return blocks.back().get();
}

void doc::drop_block(const uint8_t* block) {
    if (!blocks.empty() && blocks.back().get() == block) blocks.pop_back();
}

const obj* find_obj(const doc& d, int64_t num) {
    if (!d.index.empty()) {
        if (num < 0 || num >= static_cast<int64_t>(d.index.size())) return nullptr;
        const int32_t i = d.index[static_cast<size_t>(num)];
        return i >= 0 ? &d.objs[static_cast<size_t>(i)] : nullptr;
    }
    // Binary search for the first position whose record has number num.
    size_t lo = 0, hi = d.order.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (d.objs[static_cast<size_t>(d.order[mid])].num < num)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < d.order.size() && d.objs[static_cast<size_t>(d.order[lo])].num == num)
        return &d.objs[static_cast<size_t>(d.order[lo])];
    return nullptr;
}

void build_index(doc& d) {
    d.index.clear();
    if (d.order.empty()) return;
    const int64_t top = d.objs[static_cast<size_t>(d.order.back())].num;
    // A table of 4 bytes per number, built only when it stays within a few times
    // the object table itself (sparse numbers keep the binary search).
    const auto count = static_cast<int64_t>(d.order.size());
    if (top < 0 || top + 1 > 4 * count + 4096) return;
    d.index.assign(static_cast<size_t>(top + 1), -1);
    // Descending, so the first record of a number in the order is kept.
    for (size_t k = d.order.size(); k-- > 0;) {
        const int64_t num = d.objs[static_cast<size_t>(d.order[k])].num;
        if (num >= 0) d.index[static_cast<size_t>(num)] = d.order[k];
    }
}

crypt_ref::crypt_ref(crypt_ref&& o) noexcept : own_(o.own_), p_(o.p_) {
    o.own_ = nullptr;
    o.p_ = nullptr;
}

crypt_ref& crypt_ref::operator=(crypt_ref&& o) noexcept {
    if (this != &o) {
        delete own_;
        own_ = o.own_;
        p_ = o.p_;
        o.own_ = nullptr;
        o.p_ = nullptr;
    }
    return *this;
}

crypt_ref::~crypt_ref() {
    delete own_;
}

crypt_ref& crypt_ref::operator=(std::shared_ptr<const security> s) {
    auto* own = s ? new std::shared_ptr<const security>(std::move(s)) : nullptr;
    delete own_;
    own_ = own;
    p_ = own ? own->get() : nullptr;
    return *this;
}

std::shared_ptr<const security> crypt_ref::shared() const {
    return own_ ? *own_ : nullptr;
}

} // namespace folvane
