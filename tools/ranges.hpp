// Page ranges of the folvane command: "1,3-5,z,r2,odd" and the like, checked
// for form alone or resolved against a page count into page numbers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane_cli {

// The outcome of resolving a ranges string against a document.
struct range_result {
    enum status_kind { ok, malformed, out_of_range };
    status_kind status = ok;
    std::vector<int> pages; // 1-based, in the order given, each page once (when ok)
    std::string message;    // why it failed (when not ok)
};

// How a page is displayed, for the landscape and portrait items.
enum class orientation { landscape, portrait };

// Whether the 1-based page is displayed in the given orientation.
using shape_test = std::function<bool(int page, orientation o)>;

// The reason text is not a well-formed ranges string, or "" when it is.
// Looks at the text alone: no page count is needed.
std::string ranges_syntax_error(std::string_view text);

// Resolves text against a document of page_count pages. Items are separated
// by commas: N, N-M (descending when N > M), N- (to the last page), z (the
// last page), rN (the N-th page from the end), odd, even, landscape and
// portrait (the pages shape says are displayed so, in page order; none when
// shape is empty); z and rN also serve as ends of a range. A page named twice
// is kept where it first appears. A malformed string (page 0 and r0 among
// its faults, as they name no page of any document) gives malformed; a page
// above page_count, rN beyond the first page, or a selection without any page and without a
// landscape or portrait item, gives out_of_range with a message naming the
// item as written: "r4: no such page (document has 3 pages)", "2-9: no such
// page 9 (document has 4 pages)". A selection by shape alone may be empty.
range_result parse_ranges(std::string_view text, int page_count, const shape_test& shape = {});

// The highest page text names when every item is a page number or a range between
// two page numbers, all at least 1: the selection then resolves the same against any
// document of at least that many pages. 0 otherwise (z, rN, N-, odd, even, landscape,
// portrait, 0, or a malformed text), when resolving needs the page count.
int highest_listed_page(std::string_view text);

} // namespace folvane_cli
