// Orientation decided for one page: the dominant quarter of its glyphs, or the
// image detector's turn for a scan, each taken relative to the page's rotation.
#include "orient/orient.hpp"

#include "orient/image_orient.hpp"
#include "pages/boxes.hpp"

namespace folvane {

namespace {

// The clockwise turn that brings a page shown at rotation to upright, from the
// turn upright needs in default user space.
int relative_turn(int64_t upright, int64_t rotation) {
    if (rotation % 90 != 0) rotation = 0; // shown as 0 by readers
    return static_cast<int>(((upright - rotation) % 360 + 360) % 360);
}

} // namespace

page_orientation decide_orientation(const text_tally& t, int64_t rotation, double page_area,
                                    const std::function<const doc*()>& image_doc) {
    page_orientation out;
    const int64_t glyphs = t.glyphs();
    if (glyphs >= k_orient_min_glyphs) {
        int best = 0;
        for (int q = 1; q < 4; q++)
            if (t.by_turn[q] > t.by_turn[best]) best = q;
        out.turn = relative_turn(best * 90, rotation);
        out.confidence = static_cast<double>(t.by_turn[best]) / static_cast<double>(glyphs);
        out.method = orient_method::text;
        return out;
    }
    const bool covers = t.image_num >= 0 && t.image_area > 0 &&
                        (page_area <= 0 || t.image_area >= k_orient_image_cover * page_area);
    if (!covers) {
        out.why = glyphs > 0 ? "too little text" : "no text";
        return out;
    }
    const doc* d = image_doc ? image_doc() : nullptr;
    if (!d) {
        out.why = "image cannot be read";
        return out;
    }
    const obj* image = find_obj(*d, t.image_num);
    if (!image) {
        out.why = "image cannot be read";
        return out;
    }
    const image_orientation r = orient_image(*d, *image, t.image_at);
    if (r.status != image_status::ok) {
        out.why = r.why && *r.why ? r.why : "image cannot be judged";
        return out;
    }
    out.turn = relative_turn(((r.turn % 360) + 360) % 360, rotation);
    out.confidence = r.confidence;
    out.method = orient_method::image;
    return out;
}

page_orientation orient_page(orient_objects& objs, const page_objects& d, const page_entry& p,
                             int64_t rotation, const std::function<const doc*()>& image_doc,
                             const content_limits& lim) {
    text_tally t;
    value_text page;
    bool is_stream = false;
    if (objs.text(p.num, page, is_stream) && !is_stream) read_page(objs, page, lim, t);
    double area = 0;
    box_cache boxes;
    box_num w, h;
    if (displayed_size(d, p, 0, boxes, w, h))
        area = static_cast<double>(w.v) / 1e18 * (static_cast<double>(h.v) / 1e18);
    return decide_orientation(t, rotation, area, image_doc);
}

} // namespace folvane
