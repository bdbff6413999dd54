// The image method: the image XObject read, decoded at a reduced scale, turned
// as the page draws it and judged by Tesseract, its score mapped to 0..1.
#include "orient/image_orient.hpp"

#include "orient/image_decode.hpp"
#include "orient/image_osd.hpp"

#include <algorithm>
#include <cmath>

namespace folvane {

namespace {

// Below this score of the first look the raster is looked at again, turned a
// quarter (Tesseract then finds other lines and blobs; turning by a half finds
// the same ones) and, when coarse, enlarged. When both looks agree their
// evidence is added; when they disagree the second is taken, less sure. On
// generated scans no first look scoring 10 or more was wrong, and the second
// look was right on most pages where the two disagreed (bench/osd_compare.sh).
constexpr double k_second_view_below = 10;
// The second look of a raster coarser than this is enlarged towards 300 dpi.
constexpr double k_enlarge_below = 250;
// What is kept of the second look's score when the two disagree.
constexpr double k_disagreement = 0.5;

// Scores map to 0..1 as score / (score + k_score_scale): 0.75, the command's
// default threshold, at a score of 1.5, below which the wrong turns of the
// generated scans lie; a score of 10 is 0.95.
constexpr double k_score_scale = 0.5;

double confidence_of(double score) {
    if (!(score > 0)) return 0;
    return score / (score + k_score_scale);
}

osd_answer with_second_view(const gray_raster& r, double dpi, const osd_answer& first) {
    gray_raster side, larger;
    // r drawn turned a quarter clockwise: its turn k is r's turn k + 90.
    place_as_drawn(r, image_placement{0, -1, 1, 0, 0, 0}, side);
    // A coarse scan is looked at again enlarged towards 300 dpi, as a renderer
    // would draw it.
    if (dpi < k_enlarge_below) {
        enlarge(side, 300 / dpi, larger);
        dpi = dpi * static_cast<double>(larger.w) / static_cast<double>(side.w);
        side = std::move(larger);
    }
    const osd_answer second = detect_orientation(side, static_cast<int>(std::lround(dpi)));
    if (!second.ok) return first;
    double e[4];
    for (int k = 0; k < 4; k++) e[k] = first.evidence[k] + second.evidence[(k + 3) % 4];
    int best = 0;
    for (int k = 1; k < 4; k++)
        if (e[k] > e[best]) best = k;
    double runner_up = -HUGE_VAL;
    for (int k = 0; k < 4; k++)
        if (k != best) runner_up = std::max(runner_up, e[k]);
    osd_answer both = first;
    if ((second.turn + 90) % 360 != first.turn) {
        both.turn = (second.turn + 90) % 360;
        both.score = second.score * k_disagreement;
        return both;
    }
    both.turn = best * 90;
    // The margin of one look, averaged: the same scale as a single look's.
    both.score = std::isfinite(runner_up) ? (e[best] - runner_up) / 2 : 0;
    return both;
}

} // namespace

bool image_orientation_built() {
    return true;
}

image_orientation orient_image(const doc& d, const obj& image, const image_placement& m) {
    image_orientation r;
    image_facts f;
    if (!read_image_facts(d, image, f, r.why)) return r;
    drawn_size s;
    s.width_pt = std::hypot(m.a, m.b);
    s.height_pt = std::hypot(m.c, m.d);
    gray_raster decoded, placed;
    if (!decode_image(d, f, s, decoded, r.why)) return r;
    place_as_drawn(decoded, m, placed);
    decoded = gray_raster{};
    // The resolution along the page's width: the side that lies across it.
    const bool across = std::fabs(m.a) >= std::fabs(m.b);
    const double points = across ? s.width_pt : s.height_pt;
    double dpi = points > 0 ? static_cast<double>(placed.w) * 72.0 / points : 300;
    dpi = std::clamp(std::isfinite(dpi) ? dpi : 300.0, 50.0, 1200.0);
    osd_answer a = detect_orientation(placed, static_cast<int>(std::lround(dpi)));
    if (a.ok && a.score < k_second_view_below) a = with_second_view(placed, dpi, a);
    if (!a.ok) {
        r.why = a.why;
        return r;
    }
    r.status = image_status::ok;
    r.turn = a.turn;
    r.confidence = confidence_of(a.score);
    return r;
}

} // namespace folvane
