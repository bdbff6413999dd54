// Test and benchmark support: scanned pages with known truth. Text pages drawn
// as PDF, rendered by pdftoppm, turned, compressed and put back as one image.
#pragma once

#include "orient/image_raster.hpp"

#include <string>

namespace scans {

// A one-page PDF of running text whose words, font, size and layout follow seed.
std::string text_page_pdf(unsigned seed);

// True when pdftoppm can be run.
bool have_renderer();

// The first page of pdf rendered in gray at dpi (empty raster when that fails).
folvane::gray_raster render(const std::string& pdf, int dpi);

// r turned clockwise by quarters * 90 degrees.
folvane::gray_raster turn_cw(const folvane::gray_raster& r, int quarters);

enum class codec { jpeg, g4, flate };
const char* codec_name(codec c);

// The image XObject for r in codec c: its dictionary entries (without << >>
// and /Length) and its stream data. G4 and Flate at one bit per pixel when
// bilevel is set (G4 always is: the raster is thresholded at half).
struct image_stream {
    std::string dict;
    std::string data;
};
image_stream encode(const folvane::gray_raster& r, codec c);

// A one-page PDF with the image drawn by the matrix "a b c d e f" on a page of
// width by height points; the image is object 5.
std::string scan_pdf(const image_stream& img, const std::string& matrix, double width,
                     double height);

// The matrix that draws an image of w by h pixels at dpi turned clockwise by
// quarters * 90 degrees, its lower left corner at the origin; *page_w and *page_h
// get the page size that holds it.
std::string turning_matrix(int64_t w, int64_t h, int dpi, int quarters, double* page_w,
                           double* page_h);

} // namespace scans
