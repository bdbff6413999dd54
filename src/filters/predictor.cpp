// Predictor decoding in place: PNG rows compacted towards the front as they
// are undone, TIFF differences added within each row.
#include "filters/predictor.hpp"

#include <cstdlib>

namespace folvane {

namespace {

constexpr int64_t k_max_row = int64_t{1} << 30;

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Row r's input starts at r * (row + 1) and its output at r * row: every byte is
// read before the output reaches it, and the bytes used from the left and from the
// row above are outputs already written.
int64_t undo_png(uint8_t* d, int64_t len, int64_t row, int64_t bpp) {
    const int64_t rows = len / (row + 1);
    for (int64_t r = 0; r < rows; r++) {
        const uint8_t type = d[r * (row + 1)];
        const uint8_t* in = d + r * (row + 1) + 1;
        uint8_t* out = d + r * row;
        const uint8_t* up = r > 0 ? out - row : nullptr;
        switch (type) {
        case 0:
            for (int64_t i = 0; i < row; i++) out[i] = in[i];
            break;
        case 1:
            for (int64_t i = 0; i < row; i++)
                out[i] = static_cast<uint8_t>(in[i] + (i >= bpp ? out[i - bpp] : 0));
            break;
        case 2:
            for (int64_t i = 0; i < row; i++)
                out[i] = static_cast<uint8_t>(in[i] + (up ? up[i] : 0));
            break;
        case 3:
            for (int64_t i = 0; i < row; i++) {
                const int a = i >= bpp ? out[i - bpp] : 0, b = up ? up[i] : 0;
                out[i] = static_cast<uint8_t>(in[i] + (a + b) / 2);
            }
            break;
        case 4:
            for (int64_t i = 0; i < row; i++) {
                const int a = i >= bpp ? out[i - bpp] : 0, b = up ? up[i] : 0;
                const int c = i >= bpp && up ? up[i - bpp] : 0;
                out[i] = static_cast<uint8_t>(in[i] + paeth(a, b, c));
            }
            break;
        default:
            return -1;
        }
    }
    return rows * row;
}

} // namespace

int64_t unpredict(uint8_t* data, int64_t len, const predictor_params& p) {
    if (len < 0) return -1;
    if (p.predictor == 1) return len;
    if (p.colors < 1 || p.colors > 64 || p.columns < 1 || p.columns > k_max_row) return -1;
    if (p.bits != 1 && p.bits != 2 && p.bits != 4 && p.bits != 8 && p.bits != 16) return -1;
    const int64_t pixel_bits = p.colors * p.bits;
    if (p.columns > k_max_row * 8 / pixel_bits) return -1;
    const int64_t row = (pixel_bits * p.columns + 7) / 8;
    if (p.predictor >= 10 && p.predictor <= 15)
        return undo_png(data, len, row, pixel_bits >= 8 ? pixel_bits / 8 : 1);
    if (p.predictor == 2 && p.bits == 8) {
        for (int64_t r = 0; r < len; r += row) {
            const int64_t n = len - r < row ? len - r : row;
            for (int64_t i = p.colors; i < n; i++)
                data[r + i] = static_cast<uint8_t>(data[r + i] + data[r + i - p.colors]);
        }
        return len;
    }
    return -1;
}

} // namespace folvane
