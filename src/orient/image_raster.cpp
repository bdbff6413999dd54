// Gray rasters for the image method: box reduction while the decoder delivers
// rows, and the quarter turns and mirrors that show an image as it is drawn.
#include "orient/image_raster.hpp"

#include <algorithm>
#include <cmath>

namespace folvane {

// Shrinks a gray image while its rows arrive, and enlarges or turns one that is complete. A start
// that returns true sizes out and clears the sums; each push then adds one row to sum_, and the
// last row of a box writes the averages. Only a pointer to out is kept, so out must stay alive and
// keep its size until the last push. enlarge and place_as_drawn need an out other than r, since
// they resize it before they read r.
bool row_reducer::start(int64_t src_w, int64_t src_h, int64_t fx, int64_t fy, gray_raster& out) {
    fx_ = std::clamp<int64_t>(fx, 1, std::max<int64_t>(src_w, 1));
    fy_ = std::clamp<int64_t>(fy, 1, std::max<int64_t>(src_h, 1));
    w_ = src_w;
    row_ = 0;
    out.w = src_w / fx_;
    out.h = src_h / fy_;
    if (out.w < 1 || out.h < 1 || out.w > k_max_raster_pixels / out.h) return false;
    out.px.assign(static_cast<size_t>(out.w * out.h), 255);
    sum_.assign(static_cast<size_t>(out.w), 0);
    out_ = &out;
    return true;
}

// The row's index picks the output row before the count moves on. With 10 source rows and fy_ 3,
// out has 3 rows: rows 0 to 8 fill them, and row 9 gives oy 3 and is counted but not used.
void row_reducer::push(const uint8_t* row) {
    const int64_t oy = row_ / fy_;
    row_++;
    if (!out_ || oy >= out_->h) return;
    const int64_t ow = out_->w;
    for (int64_t ox = 0, x = 0; ox < ow; ox++) {
        uint32_t s = 0;
        for (int64_t k = 0; k < fx_; k++, x++) s += row[x];
        sum_[static_cast<size_t>(ox)] += s;
    }
    // An output row is written only once its box has all fy_ rows; until then the sums carry over
    // to the next push.
    if (row_ % fy_ != 0) return;
    const uint32_t n = static_cast<uint32_t>(fx_ * fy_);
    uint8_t* dst = out_->px.data() + oy * ow;
    for (int64_t ox = 0; ox < ow; ox++) {
        dst[ox] = static_cast<uint8_t>(sum_[static_cast<size_t>(ox)] / n);
        // Cleared here because the next box starts from the same sums.
        sum_[static_cast<size_t>(ox)] = 0;
    }
}

// Rounded down so that the result keeps at least min_dpi: 2550 pixels over 612 points are 300 dpi,
// which gives 3 for a min_dpi of 100, while 199 dpi gives 1. The negated comparisons also send NaN
// to 1, and the factor never exceeds the number of pixels.
int64_t reduction_factor(int64_t pixels, double points, double min_dpi) {
    if (!(points > 0) || !std::isfinite(points)) return 1;
    const double dpi = static_cast<double>(pixels) * 72.0 / points;
    if (!(dpi >= 2 * min_dpi)) return 1;
    const double f = std::floor(dpi / min_dpi);
    return static_cast<int64_t>(std::min(f, static_cast<double>(std::max<int64_t>(pixels, 1))));
}

void enlarge(const gray_raster& r, double factor, gray_raster& out) {
    if (!(factor > 1 && factor <= 64)) {
        out = r;
        return;
    }
    const int64_t w = static_cast<int64_t>(static_cast<double>(r.w) * factor);
    const int64_t h = static_cast<int64_t>(static_cast<double>(r.h) * factor);
    // Two samples a side are the least that work: each output pixel reads a right and a lower
    // neighbour, and the steps below divide by w - 1 and h - 1.
    if (r.w < 2 || r.h < 2 || w < 2 || h < 2 || w > k_max_raster_pixels / h) {
        out = r;
        return;
    }
    out.w = w, out.h = h;
    out.px.resize(static_cast<size_t>(w * h));
    // Source positions of the first and last samples aligned, fractions in 1/256.
    const double step = static_cast<double>(r.w - 1) / static_cast<double>(w - 1);
    const double vstep = static_cast<double>(r.h - 1) / static_cast<double>(h - 1);
    std::vector<int64_t> x0(static_cast<size_t>(w));
    std::vector<int> fx(static_cast<size_t>(w));
    for (int64_t x = 0; x < w; x++) {
        const double sx = static_cast<double>(x) * step;
        // Held at r.w - 2 so that the neighbour at x0 + 1 exists. Going from 3 to 5 pixels the
        // step is 0.5; the last sample falls on 2.0, becomes x0 1 with fraction 256, and so takes
        // all its weight from pixel 2.
        x0[static_cast<size_t>(x)] = std::min<int64_t>(static_cast<int64_t>(sx), r.w - 2);
        fx[static_cast<size_t>(x)] =
            static_cast<int>((sx - static_cast<double>(x0[static_cast<size_t>(x)])) * 256);
    }
    for (int64_t y = 0; y < h; y++) {
        const double sy = static_cast<double>(y) * vstep;
        const int64_t y0 = std::min<int64_t>(static_cast<int64_t>(sy), r.h - 2);
        const int fy = static_cast<int>((sy - static_cast<double>(y0)) * 256);
        const uint8_t* a = r.px.data() + y0 * r.w;
        const uint8_t* b = a + r.w;
        uint8_t* dst = out.px.data() + y * w;
        for (int64_t x = 0; x < w; x++) {
            const int64_t i = x0[static_cast<size_t>(x)];
            const int f = fx[static_cast<size_t>(x)];
            const int top = a[i] * (256 - f) + a[i + 1] * f;
            const int bottom = b[i] * (256 - f) + b[i + 1] * f;
            // Both passes weigh by 256, so the shift by 16 takes out 256 * 256; the largest sum,
            // 255 * 65536, fits an int.
            dst[x] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy) >> 16);
        }
    }
}

namespace {

// Zero counts as positive, so a degenerate matrix still yields whole steps of one pixel.
int sign(double v) {
    return v < 0 ? -1 : 1;
}

} // namespace

void place_as_drawn(const gray_raster& r, const image_placement& m, gray_raster& out) {
    // Where a step along the raster's x and y goes on the page seen with y down.
    const double xx = m.a, xy = -m.b, yx = -m.c, yy = m.d;
    // One step in x moves the output by (hx, vx), one in y by (hy, vy). The larger part of the
    // first axis decides whether the sides swap, and exactly one of each pair is set, so every
    // source pixel gets its own place.
    int hx = 0, vx = 0, hy = 0, vy = 0;
    if (std::fabs(xx) >= std::fabs(xy)) {
        hx = sign(xx);
        vy = sign(yy);
    } else {
        vx = sign(xy);
        hy = sign(yx);
    }
    const int64_t W = r.w, H = r.h;
    if (hx == 1 && vy == 1) {
        out = r;
        return;
    }
    out.w = hx != 0 ? W : H;
    out.h = hx != 0 ? H : W;
    out.px.assign(r.px.size(), 255);
    // A side walked backwards starts at its far end. For the matrix 0 -1 1 0 and a 3 by 2 raster,
    // hy is -1 and vx is 1, so bx is 1: pixel (0, 0) lands at (1, 0) and pixel (2, 1) at (0, 2).
    const int64_t bx = (hx < 0 ? W - 1 : 0) + (hy < 0 ? H - 1 : 0);
    const int64_t by = (vx < 0 ? W - 1 : 0) + (vy < 0 ? H - 1 : 0);
    for (int64_t y = 0; y < H; y++) {
        const uint8_t* src = r.px.data() + y * W;
        for (int64_t x = 0; x < W; x++) {
            const int64_t ox = bx + hx * x + hy * y, oy = by + vx * x + vy * y;
            out.px[static_cast<size_t>(oy * out.w + ox)] = src[x];
        }
    }
}

} // namespace folvane
