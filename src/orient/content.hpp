// The content-stream reader for orientation: which way the text of a page runs,
// glyph by glyph, and the images it draws, within fixed bounds.
#pragma once

#include "orient/image_orient.hpp"
#include "orient/objects.hpp"

#include <cstdint>

namespace folvane {

// Bounds of one page's reading. Exceeding one stops that part of the reading and
// sets text_tally::cut; what was read until then counts.
struct content_limits {
    int64_t max_decoded = int64_t{16} << 20; // decoded content bytes, all streams together
    int max_form_depth = 12;                 // forms drawn inside forms
    int max_forms = 1024;                    // forms read on one page
    int max_saved = 256;                     // graphics states saved by q at once
};

// What a page's content shows. by_turn[k] counts the glyphs whose baseline, in
// default user space, runs at k quarter turns counterclockwise from left to right:
// the page needs k quarter turns clockwise for them to read upright.
struct text_tally {
    int64_t by_turn[4] = {};
    int64_t skew = 0; // glyphs on a baseline near no quarter turn, or degenerate
    int64_t images = 0;
    // The image XObject of largest area drawn (-1: none), where it is drawn and
    // the area it covers in default user space.
    int64_t image_num = -1;
    image_placement image_at;
    double image_area = 0;
    bool cut = false;

    int64_t glyphs() const { return by_turn[0] + by_turn[1] + by_turn[2] + by_turn[3] + skew; }
};

// Reads the content bytes data[0, len) drawn with the resources dictionary res
// (null: none), forms reached through them read from objs, into t.
void read_content(orient_objects& objs, const uint8_t* data, int64_t len, const value_text* res,
                  const content_limits& lim, text_tally& t);

// Reads the page whose dictionary is page: its /Contents (one stream or an array
// of them, decoded and read as one) with its /Resources, each inherited through
// /Parent when the page has none.
void read_page(orient_objects& objs, const value_text& page, const content_limits& lim,
               text_tally& t);

} // namespace folvane
