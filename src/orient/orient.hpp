// A page's orientation decided: the text's directions counted by the content
// reader, or the scanned image judged when the page has too little text.
#pragma once

#include "doc/doc.hpp"
#include "orient/answer.hpp"
#include "orient/content.hpp"
#include "pages/objects.hpp"

#include <cstdint>
#include <functional>

namespace folvane {

// The fewest glyphs the text method answers from.
inline constexpr int64_t k_orient_min_glyphs = 20;
// The share of the page's area an image must cover to be judged as its scan.
inline constexpr double k_orient_image_cover = 0.5;

// The answer for the text counted in t on a page shown at rotation (0..359) whose
// box has area page_area in default user space (0 when unknown). A page with too
// little text whose largest image covers most of it is judged by that image, read
// from the document image_doc gives (called only then; null: the image is not judged).
page_orientation decide_orientation(const text_tally& t, int64_t rotation, double page_area,
                                    const std::function<const doc*()>& image_doc);

// The orientation of page p of d shown at rotation, its objects read through objs;
// a scanned image is judged from the document image_doc gives.
page_orientation orient_page(orient_objects& objs, const page_objects& d, const page_entry& p,
                             int64_t rotation, const std::function<const doc*()>& image_doc,
                             const content_limits& lim = {});

} // namespace folvane
