// What the image method reads from an image XObject's dictionary: size, samples,
// colour space, the filters and their parameters, resolved through references.
#pragma once

#include "doc/doc.hpp"
#include "filters/decode.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace folvane {

// The filter that decides how the samples are decoded: the last of the chain.
enum class image_codec : uint8_t { raw, dct, ccitt, jpx, jbig2 };

// How samples become gray.
enum class space_kind : uint8_t {
    gray,    // one component, 0 black
    rgb,     // three components
    cmyk,    // four components, ink
    lab,     // three components, the first is lightness
    tint,    // Separation or DeviceN: n components of ink
    indexed, // one index into palette
};

struct ccitt_params {
    int64_t k = 0;
    int64_t columns = 1728;
    int64_t rows = 0; // 0: the image's /Height
    bool black_is_1 = false;
    bool byte_align = false;
    bool end_of_line = false;
};

struct image_facts {
    int64_t width = 0, height = 0;
    int64_t bpc = 8;
    int64_t components = 1;
    space_kind space = space_kind::gray;
    bool image_mask = false;
    // The first /Decode pair runs from high to low: dark and light swapped.
    bool inverted = false;
    // Indexed: the gray of each palette entry (hival + 1 of them).
    std::vector<uint8_t> palette;
    image_codec codec = image_codec::raw;
    // The filters before the codec (all of them for raw): the project's own decoder.
    filter_chain prefix;
    ccitt_params ccitt;
    // The image's stream data in d, and its record (whose key decrypts it).
    int64_t data_start = 0, data_end = 0;
    const obj* record = nullptr;
};

// The gray (0 black) of one colour, each of its n components scaled to 0..255.
uint8_t space_gray(space_kind kind, const uint8_t* c, int64_t n);

// Reads image's dictionary into f; false with why set when it is not an image the
// method can read (no stream, sizes missing or absurd, an unknown colour space or filter).
bool read_image_facts(const doc& d, const obj& image, image_facts& f, const char*& why);

} // namespace folvane
