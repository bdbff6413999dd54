// Page boxes: a page's /MediaBox and /CropBox as exact decimals, inherited
// through the page tree, intersected, and its displayed size after rotation.
#pragma once

#include "doc/doc.hpp"
#include "pages/objects.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace folvane {

__extension__ typedef __int128 box_wide;

// A number as written in the file, exactly: units of 10^-18.
struct box_num {
    box_wide v = 0;
    auto operator<=>(const box_num&) const = default;
};

// The fractional digits box_num keeps; further ones are dropped.
inline constexpr int box_fraction_digits = 18;

// A rectangle with x1 <= x2 and y1 <= y2.
struct box_rect {
    box_num x1, y1, x2, y2;
};

class box_cache;

// Reads the rectangle o's dictionary holds under key the way readers take it:
// an array of four numbers (the array and each number may be held by another
// object, read through refs), not all zero; corners put in order. False when
// the key is absent, holds anything else or a number has more than 19
// integer digits.
bool read_box(const page_objects& d, const object_view& o, std::string_view key, box_cache& refs,
              box_rect& out);

// Which boxes o's dictionary holds readably, as read_box reads them, in one
// pass over it: box_media, box_crop, both or neither.
inline constexpr int box_media = 1, box_crop = 2;
// The boxes found are stored in media and crop when those are not null.
int read_box_keys(const page_objects& d, const object_view& o, box_cache& refs,
                  box_rect* media = nullptr, box_rect* crop = nullptr);

// What was read once and is asked for again: the boxes of page-tree nodes
// (many pages inherit from one node, whose dictionary may be as large as its
// list of kids) and the values of objects a box refers to (any number of
// pages may share one).
class box_cache {
  public:
    // The MediaBox (crop false) or CropBox of node num as read_box gives it.
    bool node_box(const page_objects& d, int64_t num, bool crop, box_rect& out);
    // The rectangle object num holds, as read_box reads an array.
    bool held_rect(const page_objects& d, int64_t num, box_rect& out);
    // The number object num holds.
    bool held_number(const page_objects& d, int64_t num, box_num& out);

  private:
    struct entry {
        bool ok;
        box_rect box;
    };
    std::unordered_map<int64_t, entry> media_, crop_, rects_;
    std::unordered_map<int64_t, std::pair<bool, box_num>> numbers_;
};

// The displayed width and height of page p given its effective rotation:
// its own readable /CropBox, else the one inherited from the node p.crop_from,
// intersected with its /MediaBox (own, else from p.media_from), the MediaBox
// alone when there is no CropBox or the two do not overlap; swapped for a
// rotation of 90 or 270. False when no readable MediaBox applies.
bool displayed_size(const page_objects& d, const page_entry& p, int64_t rotation, box_cache& nodes,
                    box_num& width, box_num& height);

// Writes n as the shortest decimal that is exactly n ("612", "595.276",
// "-0.5") into buf, which holds at least box_text_size bytes; its length.
inline constexpr int box_text_size = 48;
int format_box_num(box_num n, char* buf);

} // namespace folvane
