// The image method's stand-in for builds without Tesseract: every scanned
// page is answered unknown.
#include "orient/image_orient.hpp"

namespace folvane {

bool image_orientation_built() {
    return false;
}

image_orientation orient_image(const doc&, const obj&, const image_placement&) {
    image_orientation r;
    r.status = image_status::not_built;
    r.why = "image orientation not built in";
    return r;
}

} // namespace folvane
