// DCT (JPEG) images for the image method: libjpeg's scaled decoding straight to
// gray, with its errors caught by a jump back here and its memory capped.
#include "orient/image_decode.hpp"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace folvane {

namespace {

// The most memory libjpeg may take for one image (a progressive image keeps all
// its coefficients at full size).
constexpr long k_max_jpeg_memory = 256L << 20;
// The most warnings (corrupt data, a premature end) before the image is given up.
constexpr int k_max_warnings = 1000;

struct jpeg_errors {
    jpeg_error_mgr mgr;
    std::jmp_buf back;
    int warnings;
};

[[noreturn]] void on_error(j_common_ptr c) {
    std::longjmp(reinterpret_cast<jpeg_errors*>(c->err)->back, 1);
}

void on_message(j_common_ptr c, int level) {
    auto* e = reinterpret_cast<jpeg_errors*>(c->err);
    if (level < 0 && ++e->warnings > k_max_warnings) std::longjmp(e->back, 1);
}

void no_output(j_common_ptr) {}

// The least eighths (1..8) at which pixels pixels still give min_dpi over points.
unsigned eighths(JDIMENSION pixels, double points) {
    if (!(points > 0)) return 8;
    for (unsigned m = 1; m < 8; m++)
        if (pixels * static_cast<double>(m) / 8.0 * 72.0 / points >= k_min_dpi) return m;
    return 8;
}

} // namespace

bool decode_jpeg(const uint8_t* data, int64_t n, const image_facts& f, const drawn_size& s,
                 gray_raster& out, const char*& why) {
    // Everything that lives across the jump is made before it; the rows are
    // libjpeg's own memory, released with it.
    row_reducer red;
    std::vector<uint8_t> gray;
    jpeg_decompress_struct cinfo;
    jpeg_errors err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    err.mgr.emit_message = on_message;
    err.mgr.output_message = no_output;
    err.warnings = 0;
    if (n < 4 || n > static_cast<int64_t>(~0UL >> 1)) {
        why = "JPEG data is broken";
        return false;
    }
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&cinfo);
        why = "JPEG data is broken";
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = k_max_jpeg_memory;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(n));
    jpeg_read_header(&cinfo, TRUE);
    if (static_cast<int64_t>(cinfo.image_width) > k_max_source_pixels / cinfo.image_height) {
        jpeg_destroy_decompress(&cinfo);
        why = "image is too large";
        return false;
    }
    const bool ink = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool adobe_ink = ink && cinfo.saw_Adobe_marker;
    cinfo.out_color_space = ink ? JCS_CMYK : JCS_GRAYSCALE;
    const unsigned m =
        std::max(eighths(cinfo.image_width, s.width_pt), eighths(cinfo.image_height, s.height_pt));
    cinfo.scale_num = m;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    jpeg_calc_output_dimensions(&cinfo);
    const int64_t w = cinfo.output_width, h = cinfo.output_height;
    if (!red.start(w, h, reduction_factor(w, s.width_pt, k_min_dpi),
                   reduction_factor(h, s.height_pt, k_min_dpi), out)) {
        jpeg_destroy_decompress(&cinfo);
        why = "image is too large";
        return false;
    }
    gray.resize(static_cast<size_t>(w));
    jpeg_start_decompress(&cinfo);
    const int comps = cinfo.output_components;
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                 JPOOL_IMAGE, cinfo.output_width * comps, 1);
    const uint8_t flip = f.inverted ? 255 : 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
        const JSAMPLE* r = rows[0];
        if (comps == 1) {
            for (int64_t x = 0; x < w; x++) gray[static_cast<size_t>(x)] = r[x] ^ flip;
        } else {
            for (int64_t x = 0; x < w; x++) {
                uint8_t c[4];
                for (int k = 0; k < 4; k++) {
                    const uint8_t v = r[x * comps + k];
                    c[k] = adobe_ink ? static_cast<uint8_t>(255 - v) : v;
                }
                gray[static_cast<size_t>(x)] = space_gray(space_kind::cmyk, c, 4) ^ flip;
            }
        }
        red.push(gray.data());
    }
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace folvane
