// The gray raster the image method works on: its reduction by whole factors
// while rows arrive, and its turn into the orientation the page draws it in.
#pragma once

#include "orient/image_orient.hpp"

#include <cstdint>
#include <vector>

namespace folvane {

// 8-bit gray, 0 black, rows top to bottom.
struct gray_raster {
    int64_t w = 0, h = 0;
    std::vector<uint8_t> px;
};

// The most pixels a reduced raster may hold.
constexpr int64_t k_max_raster_pixels = int64_t{64} << 20;

// Averages boxes of fx by fy source pixels into out as source rows arrive.
// Remainder columns and rows are dropped (a whole box is kept when the source
// is smaller than one).
class row_reducer {
  public:
    // False when the reduced raster would hold more than k_max_raster_pixels.
    bool start(int64_t src_w, int64_t src_h, int64_t fx, int64_t fy, gray_raster& out);
    // One source row of src_w gray pixels; rows past the last kept one are ignored.
    void push(const uint8_t* row);
    // Rows never pushed are left white.
    int64_t rows_seen() const { return row_; }

  private:
    gray_raster* out_ = nullptr;
    int64_t w_ = 0, fx_ = 1, fy_ = 1, row_ = 0;
    std::vector<uint32_t> sum_;
};

// The whole reduction factor along one side that keeps at least min_dpi, for a
// side of pixels drawn points long (1 when the source is not finer than that).
int64_t reduction_factor(int64_t pixels, double points, double min_dpi);

// r enlarged by factor (above 1 and at most 64, the result within
// k_max_raster_pixels; else out is r) with bilinear interpolation.
void enlarge(const gray_raster& r, double factor, gray_raster& out);

// r as the placement m draws it, seen upright on the page's default user space
// (y up): turned by quarter turns and mirrored as the matrix's signs say, the
// nearest of the eight when it is skewed.
void place_as_drawn(const gray_raster& r, const image_placement& m, gray_raster& out);

} // namespace folvane
