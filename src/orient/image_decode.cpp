// The image method's decoding: filters before the codec undone by the project's
// decoder, then JPEG, CCITT or raw samples (any depth, any colour space) to gray.
#include "orient/image_decode.hpp"

#include "orient/objects.hpp"

#include <algorithm>
#include <cstring>

namespace folvane {

namespace {

// Component i of the row's samples, bpc bits each, scaled to 0..255 (raw: unscaled).
inline unsigned sample(const uint8_t* row, int64_t i, int64_t bpc) {
    // The value comes back unscaled, and callers scale it by their own top. Of a 16-bit sample
    // only the high byte is kept. Smaller samples never cross a byte: for bpc 2 and i 5, bit is
    // 10, so row[1] is shifted right by 8 - 2 - 2 = 4 and masked with 3.
    switch (bpc) {
    case 8:
        return row[i];
    case 16:
        return row[2 * i];
    default: {
        const int64_t bit = i * bpc;
        const unsigned byte = row[bit >> 3];
        const unsigned shift = static_cast<unsigned>(8 - bpc - (bit & 7));
        return (byte >> shift) & ((1u << bpc) - 1);
    }
    }
}

// One row of packed samples as w gray pixels.
void row_to_gray(const image_facts& f, const uint8_t* row, int64_t w, uint8_t* g) {
    const int64_t n = f.components, bpc = f.bpc;
    // The largest value sample can return, which is 255 for 16 bits as well, since the low byte is
    // dropped.
    const unsigned top = bpc >= 8 ? 255u : (1u << bpc) - 1;
    if (f.space == space_kind::indexed) {
        // Indices past the palette take its last entry. The palette must not be empty, which
        // read_space ensures by making hival + 1 entries.
        const auto last = static_cast<unsigned>(f.palette.size() - 1);
        for (int64_t x = 0; x < w; x++) {
            unsigned v = sample(row, x, bpc);
            // For an indexed image the swap applies to the index, before the lookup, and not to
            // the gray it leads to.
            if (f.inverted) v = top - v;
            g[x] = f.palette[std::min(v, last)];
        }
        return;
    }
    // XOR with 255 is the same as 255 - x on a byte, so one expression serves both directions of
    // /Decode.
    const uint8_t flip = f.inverted ? 255 : 0;
    if (n == 1) {
        if (bpc == 8) {
            for (int64_t x = 0; x < w; x++) g[x] = row[x] ^ flip;
        } else if (bpc == 1) {
            for (int64_t x = 0; x < w; x++)
                g[x] = static_cast<uint8_t>(((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0) ^ flip;
        } else {
            for (int64_t x = 0; x < w; x++)
                g[x] = static_cast<uint8_t>(sample(row, x, bpc) * 255 / top) ^ flip;
        }
        // A tint counts ink, so 0 is paper white and 255 full ink; the gray is its complement,
        // taken after the /Decode swap.
        if (f.space == space_kind::tint)
            for (int64_t x = 0; x < w; x++) g[x] = static_cast<uint8_t>(255 - g[x]);
        return;
    }
    // Large enough because base_space accepts no more than 32 components.
    uint8_t c[32];
    for (int64_t x = 0; x < w; x++) {
        // Each component is scaled to a byte first: a 4-bit 7 gives 7 * 255 / 15 = 119.
        for (int64_t k = 0; k < n; k++)
            c[k] = static_cast<uint8_t>(sample(row, x * n + k, bpc) * 255 / top) ^ flip;
        g[x] = space_gray(f.space, c, n);
    }
}

bool decode_raw(const uint8_t* data, int64_t len, const image_facts& f, const drawn_size& s,
                gray_raster& out, const char*& why) {
    // Rows start on byte boundaries: 10 one-bit gray pixels take (10 + 7) / 8 = 2 bytes.
    const int64_t row_bytes = (f.width * f.components * f.bpc + 7) / 8;
    // Data that ends early gives the whole rows it holds; a partial last row is left out.
    const int64_t rows = std::min(f.height, len / row_bytes);
    if (rows < 1) {
        why = "image data is too short";
        return false;
    }
    row_reducer red;
    if (!red.start(f.width, f.height, reduction_factor(f.width, s.width_pt, k_min_dpi),
                   reduction_factor(f.height, s.height_pt, k_min_dpi), out)) {
        why = "image is too large";
        return false;
    }
    std::vector<uint8_t> gray(static_cast<size_t>(f.width));
    for (int64_t y = 0; y < rows; y++) {
        row_to_gray(f, data + y * row_bytes, f.width, gray.data());
        red.push(gray.data());
    }
    return true;
}

} // namespace

bool decode_image(const doc& d, const image_facts& f, const drawn_size& s, gray_raster& out,
                  const char*& why) {
    // Dividing avoids an overflow in the product. It needs a height of at least 1, which
    // read_image_facts checks.
    if (f.width > k_max_source_pixels / f.height) {
        why = "image is too large";
        return false;
    }
    int64_t need = 0;
    if (f.codec == image_codec::raw) {
        need = (f.width * f.components * f.bpc + 7) / 8 * f.height;
        if (need > k_max_decoded_bytes) {
            why = "image is too large";
            return false;
        }
    }
    // The stored bytes, decrypted when the image's record says whose key they take.
    std::vector<uint8_t> hold;
    // data and len move on from the document to hold and then to dd as each stage runs, so both
    // buffers have to live until the codec returns.
    const uint8_t* data = d.data + f.data_start;
    int64_t len = f.data_end - f.data_start;
    if (f.record && !stored_stream_bytes(d, *f.record, len, hold, data, len)) {
        why = "image data cannot be read";
        return false;
    }
    decoded_data dd;
    if (!f.prefix.steps.empty()) {
        decode_limits lim;
        // Raw samples need no more than their rows (and a little an encoder pads);
        // a codec's input at most the cap.
        lim.max = f.codec == image_codec::raw ? need + need / 16 + 4096 : k_max_decoded_bytes;
        // These are the filters ahead of the codec; for raw samples they are the whole chain.
        const decode_status st = decode_stream(f.prefix, data, len, lim, dd);
        if (st != decode_status::ok) {
            why = st == decode_status::too_large ? "image data decodes too large"
                                                 : "image data does not decode";
            return false;
        }
        data = dd.block.get();
        len = dd.len;
    }
    switch (f.codec) {
    case image_codec::dct:
        return decode_jpeg(data, len, f, s, out, why);
    case image_codec::ccitt:
        return decode_ccitt(data, len, f, s, out, why);
    case image_codec::raw:
        return decode_raw(data, len, f, s, out, why);
    case image_codec::jpx:
        why = "JPX image is not decoded";
        return false;
    case image_codec::jbig2:
        why = "JBIG2 image is not decoded";
        return false;
    }
    return false;
}

} // namespace folvane
