// The page tree: object kinds, the walk from the root to the leaf pages, the
// rotation a page declares or inherits, and the rotation arithmetic.
#pragma once

#include "doc/dict.hpp"
#include "doc/doc.hpp"
#include "pages/objects.hpp"

#include <vector>

namespace folvane {

enum class obj_kind : uint8_t { other, page, pages };

// The byte range of an object's dictionary: its body for object-stream text, else
// the file from dict_start to stream_kw, endobj_pos or the end. False if none.
struct region {
    const uint8_t* buf;
    int64_t start;
    int64_t limit;
};
bool dict_region(const uint8_t* data, int64_t len, const obj& o, region& r);
// The byte range of the dictionary of o; false when it has none.
bool view_dict(const object_view& o, region& r);

// The kind its top-level /Type gives an object: page for /Page, pages for
// /Pages, other for anything else or none.
obj_kind obj_type(const uint8_t* data, int64_t len, const obj& o);
obj_kind obj_type(const object_view& o);

enum class walk_result {
    ok,         // pages were appended to d.pages
    no_pages,   // the tree holds no page
    inline_kid, // the root's /Kids holds a dictionary instead of a reference
    broken,     // the root or a kid is missing or not of the tree, or a node below the
                // root lists a dictionary among its kids
};

// Walks the tree from object root and appends its leaf pages to d.pages. An object
// reached through /Kids is classified as obj_type does, but without a /Type it is a
// node when it has a top-level /Kids, else a page; the root is a node by /Kids too,
// but a page only by its /Type. A node that is its own ancestor is skipped; a node
// or page reached through another branch is walked again, each time with what that
// branch passes on, so that a page object may stand in the list more than once.
// Walking again is bounded: the walk stops after 2^20 steps beyond the kid
// references it reads, keeping the pages met until then.
//
// The objects come from d; the pages are appended to pages. With stop_after > 0 at most
// that many are listed: the walk goes on after them over the objects d holds, passing
// over those it reports unread (a reading that stopped there), so that it fails where
// the whole walk would on what was read. The doc form walks d's table into d.pages.
walk_result resolve_pages(const page_objects& d, int64_t root, std::vector<page_entry>& pages,
                          size_t stop_after = 0);
walk_result resolve_pages(doc& d, int64_t root);

// The residue of r modulo 360, in 0..359 for every r.
int64_t reduce_rotation(int64_t r);
// rotation turned by degrees, in 0..359 (no overflow for any inputs). A rotation
// that is not a multiple of 90 is shown by readers as 0, so the turn starts from 0.
int64_t add_rotation(int64_t rotation, int64_t degrees);

// The rotation a /Rotate value read from buf gives, reduced to 0..359 (an integer
// or real, signed or not; a reference to an object holding one), or -1.
int64_t value_rotation(const page_objects& d, const uint8_t* buf, const dict_value& v);

// The object's own /Rotate reduced to 0..359, or -1 when it has no usable one.
int64_t obj_rotate_own(const page_objects& d, const object_view& o);
int64_t obj_rotate_own(const doc& d, const obj& o);

// The page's effective rotation, 0..359.
int64_t effective_rotation(const page_objects& d, const page_entry& p);
int64_t effective_rotation(const doc& d, const page_entry& p);

} // namespace folvane
