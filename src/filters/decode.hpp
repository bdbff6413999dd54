// A structure stream's filters as its dictionary names them, and its data
// decoded through them into one bounded block: the one decoding every reader uses.
#pragma once

#include "filters/predictor.hpp"
#include "inflate/inflate.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace folvane {

enum class filter_kind : uint8_t { flate, ascii_hex, ascii85, lzw, run_length };

// One filter with its /DecodeParms.
struct filter_step {
    filter_kind kind = filter_kind::flate;
    predictor_params pred;    // Flate and LZW
    bool early_change = true; // LZW
};

// The filters in the order they are undone. known is false when a filter is
// not one of the five or its parameters cannot be read: such data is not decoded.
struct filter_chain {
    std::vector<filter_step> steps;
    bool known = true;
};

// The /Filter (a name, an array of names, or null) and /DecodeParms (a
// dictionary, null, or an array matching the filters) of the dictionary b[lo, hi).
// Names may be abbreviated (Fl, AHx, A85, LZW, RL).
filter_chain read_filters(const uint8_t* b, int64_t lo, int64_t hi);

// How far a decoding may grow. A Flate step is decoded into a block of first
// bytes (0: eight times its input and 64 more), four times larger while the room
// runs short: a block of more than max bytes is never asked for, and no larger
// block is tried once one of more than retry_upto bytes ran short. The other steps
// may give at most max bytes.
struct decode_limits {
    int64_t first = 0;
    int64_t retry_upto = INT64_MAX;
    int64_t max = static_cast<int64_t>(inflate_max_cap);
};

enum class decode_status {
    ok,        // out holds the decoded data
    too_large, // it would need more room than the limits allow
    failed,    // a filter refused the data (or the chain is not known)
};

// The decoded data: a block of at least len bytes.
struct decoded_data {
    std::unique_ptr<uint8_t[]> block;
    int64_t len = 0;
};

// Decodes src[0, n) through c into out. Data cut by bytes no encoder writes is used
// as far as it goes. With the chain empty the bytes are copied. When once is given,
// a Flate step whose first block runs short stops there with too_large and sets
// *once to the block size to start from next time (so that a caller decoding many
// streams on threads makes the large attempts one at a time).
decode_status decode_stream(const filter_chain& c, const uint8_t* src, int64_t n,
                            const decode_limits& lim, decoded_data& out, int64_t* once = nullptr);

} // namespace folvane
