// A page's detected orientation as the session hands it out: the turn that
// makes the page read upright, how sure that is, and what it was judged from.
#pragma once

#include <cstdint>

namespace folvane {

enum class orient_method : uint8_t { none, text, image };

struct page_orientation {
    // The clockwise turn, 0, 90, 180 or 270, to add to the page's rotation for it
    // to read upright; -1 when it is unknown.
    int turn = -1;
    // 0..1: the share of the page's glyphs that agree with the turn (text), or the
    // image detector's confidence (image); 0 when the turn is unknown.
    double confidence = 0;
    orient_method method = orient_method::none;
    // Why the turn is unknown ("no text", "too little text", ...), else "".
    const char* why = "";
};

// The name of a method: "none", "text" or "image".
inline const char* method_name(orient_method m) {
    return m == orient_method::text ? "text" : m == orient_method::image ? "image" : "none";
}

} // namespace folvane
