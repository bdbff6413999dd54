// Tesseract's orientation detection in process: one detector per thread, made
// on first use from the "osd" model found in the usual tessdata directories.
#pragma once

#include "orient/image_raster.hpp"

namespace folvane {

struct osd_answer {
    bool ok = false;
    int turn = 0;     // the clockwise quarter turn that makes the raster upright
    double score = 0; // Tesseract's orientation confidence (0 and up)
    // The evidence for each clockwise turn 0, 90, 180, 270 (higher is likelier).
    double evidence[4] = {0, 0, 0, 0};
    const char* why = ""; // when not ok
};

// The directory holding osd.traineddata: $TESSDATA_PREFIX (itself or its
// tessdata), else the Debian and the usual install locations; "" when none has it.
const char* osd_model_dir();

// Tesseract's answer for the upright raster r at dpi pixels per inch.
osd_answer detect_orientation(const gray_raster& r, int dpi);

} // namespace folvane
