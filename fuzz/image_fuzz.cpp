// Fuzz target for the image method's decoders (not the detection): on any bytes
// JPEG, CCITT and raw samples of any layout decode to a bounded raster or refuse.
#include "orient/image_decode.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Spends the first seven bytes on an image description and hands the rest to decode_image as the
// stream data of a small document. The run aborts unless the result is a raster within the pixel
// limit whose buffer matches its sides, or a refusal that gives a reason.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Seven bytes of description and at least one of data, so n below is never zero.
    if (size < 8) return 0;
    folvane::image_facts f;
    const uint8_t how = data[0], layout = data[1];
    f.width = 1 + (data[2] | (data[3] << 8)) % 1200;
    f.height = 1 + (data[4] | (data[5] << 8)) % 1200;
    static const int64_t depths[] = {1, 2, 4, 8, 16};
    // One byte picks both depth and colour space: layout 37 gives 37 % 5 = 2, 4 bits, and 37 / 5 %
    // 6 = 1, rgb.
    f.bpc = depths[layout % 5];
    static const folvane::space_kind spaces[] = {
        folvane::space_kind::gray, folvane::space_kind::rgb,  folvane::space_kind::cmyk,
        folvane::space_kind::lab,  folvane::space_kind::tint, folvane::space_kind::indexed};
    f.space = spaces[(layout / 5) % 6];
    // Runs parallel to spaces and takes the same index, so the two tables must keep one order.
    static const int64_t comps[] = {1, 3, 4, 3, 2, 1};
    f.components = comps[(layout / 5) % 6];
    if (f.space == folvane::space_kind::indexed) f.palette.assign(1 + data[6] % 256, 0x80);
    f.inverted = layout & 0x80;
    f.codec = how % 3 == 0   ? folvane::image_codec::raw
              : how % 3 == 1 ? folvane::image_codec::dct
                             : folvane::image_codec::ccitt;
    // The remainder keeps the sign, so k runs from -2 to 2 and takes in negative, zero and
    // positive values.
    f.ccitt.k = static_cast<int8_t>(data[6]) % 3;
    f.ccitt.columns = f.width;
    f.ccitt.rows = how & 8 ? 0 : f.height;
    f.ccitt.black_is_1 = how & 16;
    f.ccitt.byte_align = how & 32;
    f.ccitt.end_of_line = how & 64;
    if (how & 128) f.prefix.steps.push_back(folvane::filter_step{});
    // The rest of the input is the image's stream data, in a document's bytes.
    const size_t n = size - 7;
    auto* bytes = static_cast<uint8_t*>(std::malloc(n));
    if (!bytes) return 0;
    std::memcpy(bytes, data + 7, n);
    folvane::doc d;
    d.adopt(bytes, static_cast<int64_t>(n), 0);
    f.data_start = 0;
    f.data_end = static_cast<int64_t>(n);
    const folvane::drawn_size s{static_cast<double>(data[6] % 64 + 1) * 10,
                                static_cast<double>(data[5] % 64 + 1) * 10};
    folvane::gray_raster r;
    const char* why = "";
    // why starts empty, so a refusal that leaves it unset aborts below.
    if (folvane::decode_image(d, f, s, r, why)) {
        if (r.w < 1 || r.h < 1 || r.w * r.h > folvane::k_max_raster_pixels ||
            r.px.size() != static_cast<size_t>(r.w * r.h))
            std::abort();
    } else if (!why || !*why) {
        std::abort();
    }
    return 0;
}
