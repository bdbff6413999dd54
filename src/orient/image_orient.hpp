// Which way is up in a scanned page's image: the image XObject decoded at a
// reduced scale and handed to Tesseract's orientation detection.
#pragma once

#include "doc/doc.hpp"

namespace folvane {

// Where an image is drawn: the matrix [a b c d e f] that maps the image's unit
// square to the page's default user space (points, before the page's /Rotate).
struct image_placement {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

enum class image_status : uint8_t {
    ok,        // turn and confidence hold the answer
    unknown,   // the image could not be judged (why says what stopped it)
    not_built, // this build has no image method
};

struct image_orientation {
    image_status status = image_status::unknown;
    // The clockwise turn, 0, 90, 180 or 270, that makes the image read upright as
    // it is drawn in default user space.
    int turn = 0;
    // 0..1: how sure the detection is, on the same scale as the text method's.
    double confidence = 0;
    // A short static reason for unknown and not_built ("JPX image is not decoded",
    // "image orientation not built in").
    const char* why = "";
};

// True when this build includes the image method.
bool image_orientation_built();

// The orientation of the image XObject `image` (a stream record of d) drawn with
// placement m. Safe to call from several threads at once; each thread keeps its
// own detector.
image_orientation orient_image(const doc& d, const obj& image, const image_placement& m);

} // namespace folvane
