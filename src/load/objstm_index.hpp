// The index of a decoded object stream: its N pairs of number and offset, and
// the entries they give, by the one length rule both readings use.
#pragma once

#include "filters/decode.hpp"

#include <cstdint>
#include <vector>

namespace folvane {

// The most objects one object stream may declare, and the longest entry kept.
constexpr int64_t objstm_max_objects = 100000;
constexpr int64_t objstm_max_entry = 0x100000;
// The most stream data of one object stream that is read.
constexpr int64_t objstm_max_stored = 0x10000000;

// How far an object stream's decoding may grow: from eight times its stored
// size and 64 bytes, four times more while the room runs short, no larger block
// once one of more than 0x0FFFFFFF bytes ran short, never more than the decoder takes.
constexpr decode_limits objstm_limits{0, 0x0FFFFFFF, static_cast<int64_t>(inflate_max_cap)};

// One usable entry: the object's number, its text at [start, start + length) of
// the decoded data, and its place in the header.
struct objstm_entry {
    int64_t num = 0;
    int64_t start = 0;
    int64_t length = 0;
    int64_t index = 0;
};

// The usable entries of the decoded data[0, D) with n pairs before first, in
// header order. Entry k runs from its offset to the next pair's (the last to the
// end of the data), cut at the end of the data; an entry numbered below 1, of no
// length or longer than objstm_max_entry is skipped. Where offsets go back and
// the entries left overlap, each ends where the next one in the data begins, and
// of several that begin at one place only the last is kept: no two entries share
// a byte, so the texts they give add up to at most the data. False when the
// header does not give n pairs of non-negative integers, or n is out of range
// (then out is empty).
bool objstm_entries(const uint8_t* data, int64_t D, int64_t first, int64_t n,
                    std::vector<objstm_entry>& out);

} // namespace folvane
