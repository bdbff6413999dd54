// Output: the page-dictionary rewrite with a new /Rotate and the writer that
// serialises a loaded document into a new PDF file (to a path or a descriptor).
#pragma once

#include "destination.hpp"
#include "doc/doc.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace folvane {

// The page-dictionary rewrite, into a caller's block. rebuild_dict_into rebuilds
// the dictionary at src[start, end) (end is the object's "stream" or "endobj"):
// every top-level /Rotate entry is taken out, "/Rotate value " and ">>" take the
// place of the dictionary's own ">>" (the range's last two bytes when it holds
// none), and whatever follows that ">>" in the range is carried over. Where the
// entries end in what would take the new entry in as a value (a last key with
// none, an array left open), it goes before the last key kept, or just after the
// "<<" when none is. The block
// holds at least dict_rebuild_room(start, min(end, src_len)) bytes; the result is
// the number of bytes put there. src is not null and start >= 0.
//
// rebuild_body_into does the same for object-stream text, whose dictionary's
// ">>" is close = body_close(body, body_len) (-1 when the body holds no closed
// dictionary: there is nothing to rebuild); nothing after it is copied. Its block
// holds at least body_len + 48 bytes.
int64_t dict_rebuild_room(int64_t start, int64_t end);
int64_t rebuild_dict_into(const uint8_t* src, int64_t src_len, int64_t start, int64_t end,
                          int64_t value, uint8_t* block);
int64_t body_close(const uint8_t* body, int64_t body_len);
int64_t rebuild_body_into(const uint8_t* body, int64_t body_len, int64_t close, int64_t value,
                          uint8_t* block);

// A chosen page: its object number and its new /Rotate value (0..359).
struct out_entry {
    int64_t num;
    int64_t value;
};

// Writes d to the destination with the listed page objects given their new
// values (the last entry for an object number wins). The header states the
// input's version when it is above 1.4, the trailer carries the input's /ID
// (its second string renewed). False with the error text set (and errno
// telling the cause of a failed file operation); on failure whatever was at
// the target is unchanged (see write_slices, which also tells what a path, a
// descriptor and a staged replacement each get).
bool write_doc(const doc& d, const destination& to, const out_entry* entries, int64_t count);

// Writes the input's bytes unchanged to the destination, for a rotation that
// changes no page, as write_doc would write (nothing is written when the
// target is the input file itself, unchanged).
bool copy_input(const doc& d, const destination& to);

// Writes the input's bytes followed by bytes (an incremental update of it) to the
// destination, as write_doc writes a path or a descriptor.
bool write_doc_appended(const doc& d, const destination& to, std::span<const uint8_t> bytes);

} // namespace folvane
