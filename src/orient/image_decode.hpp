// Image XObject data decoded to a reduced gray raster: the dispatch by codec and
// the decoders behind it, each bounded in memory and time.
#pragma once

#include "orient/image_dict.hpp"
#include "orient/image_raster.hpp"

namespace folvane {

// The least resolution a reduction keeps; reductions stop before it would go
// below. Tesseract's detection errs more often below about 200 dpi, and a scan
// at 300 dpi is judged as well kept whole as reduced to 225 or 220.
constexpr double k_min_dpi = 220;

// The most source pixels a decoder walks through (its time bound).
constexpr int64_t k_max_source_pixels = int64_t{1} << 28;

// The most bytes the project's decoder may give for raw samples or a codec's input.
constexpr int64_t k_max_decoded_bytes = int64_t{64} << 20;

// How large the image is drawn: the lengths, in points, of the placement's
// images of the unit square's sides along the image's width and height.
struct drawn_size {
    double width_pt = 0, height_pt = 0;
};

// The image f describes (its stream data in d) as gray, reduced by whole factors
// (JPEG: by eighths while decoding) towards k_min_dpi and never below it.
// False with why set when it cannot be decoded or would be too large.
bool decode_image(const doc& d, const image_facts& f, const drawn_size& s, gray_raster& out,
                  const char*& why);

// The codecs, over their data once the filters before them are undone.
bool decode_jpeg(const uint8_t* data, int64_t n, const image_facts& f, const drawn_size& s,
                 gray_raster& out, const char*& why);
bool decode_ccitt(const uint8_t* data, int64_t n, const image_facts& f, const drawn_size& s,
                  gray_raster& out, const char*& why);

} // namespace folvane
