// The lexical rules of an object's extent that every reader shares: the header
// "N G obj" read forward, where a stream's data begins, and the end of line
// before "endstream" that is not data.
#pragma once

#include <cstdint>

namespace folvane {

// The header "N G obj" at p in b[0, len): the object number's digits, ASCII white
// space, the generation's digits, ASCII white space and the whole keyword "obj" (the
// rule of the scan that finds headers). One past "obj", or -1; num and gen are set.
// Numbers of more than 18 digits are refused.
int64_t header_at(const uint8_t* b, int64_t len, int64_t p, int64_t& num, int64_t& gen);

// The first byte of stream data after the "stream" keyword at s: one end of line
// (after SP and TAB bytes) is passed over, else the single byte after the keyword.
int64_t stream_data_start(const uint8_t* b, int64_t len, int64_t s);

// True when a stream's data may end at q, where the white space after the end its
// /Length gives ends: "endstream" stands there, or the object's "endobj" follows
// what is left of a damaged or cut keyword ("endstre?m", "end") and white space, or
// follows at once (the keyword left out).
bool stream_ends_at(const uint8_t* b, int64_t len, int64_t q);

// Where the data of a stream that begins at start and is followed by "endstream" at
// e ends: one end of line (CR LF, LF or CR) before the keyword is not data.
int64_t data_end_at_endstream(const uint8_t* b, int64_t start, int64_t e);

} // namespace folvane
