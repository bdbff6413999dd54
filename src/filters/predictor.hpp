// The predictors that writers put on cross-reference stream data: PNG rows
// (each with its filter-type byte) and the TIFF horizontal difference.
#pragma once

#include <cstdint>

namespace folvane {

// /DecodeParms of a Flate stream, with their defaults.
struct predictor_params {
    int64_t predictor = 1; // 1: none; 2: TIFF; 10 to 15: PNG (the row's byte chooses)
    int64_t colors = 1;
    int64_t bits = 8; // /BitsPerComponent
    int64_t columns = 1;
};

// Undoes the predictor over data[0, len) in place. The length of the result (for PNG,
// the whole rows without their type bytes; an incomplete last row is dropped), or -1
// for parameters it does not handle or a PNG row of an unknown type.
int64_t unpredict(uint8_t* data, int64_t len, const predictor_params& p);

} // namespace folvane
