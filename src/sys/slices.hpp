// Writing a list of byte slices to a descriptor, at an offset or where it
// stands, in batches with writeback started as they land. Internal to sys.
#pragma once

#include "sys/files.hpp"

#include <cstddef>
#include <cstdint>

namespace folvane {

// Bytes asked of one writev. The page cache takes a write into folios as large
// as the write: writes of 2 MiB and more were measured to make it allocate huge
// folios, which on a machine whose free memory the host reclaims cost up to five
// times the copy (a 503 MB rewrite in 0.7-1.6 s instead of 0.2-0.4 s); writes of
// 64 KiB to 1 MiB were alike, and as fast as 8 MiB ones otherwise.
constexpr int64_t k_batch_bytes = int64_t{256} << 10;

// The whole output as slices: the pieces, the writer's buffer they may point
// into, and the input the target may already hold (null when none).
struct slice_view {
    const out_slice* slices = nullptr;
    size_t count = 0;
    const uint8_t* gen = nullptr;
    const prior_bytes* prior = nullptr;
};

// Output bytes [from, to) of the slices written to fd: at file offset at
// onwards (pwritev) when at >= 0, else where fd stands (writev); with flush,
// writeback is started after each batch. done counts the bytes written and
// reached the end of the batch being written when a write failed (what a
// failure may have touched). False with errno set on a failed write.
bool write_range(int fd, const slice_view& v, int64_t from, int64_t to, int64_t at, bool flush,
                 int64_t& done, int64_t& reached);

// The bytes of all the slices.
int64_t total_of(const slice_view& v);

// True when the slices hold exactly the len bytes at data.
bool same_bytes(const slice_view& v, const uint8_t* data, int64_t len);

} // namespace folvane
