// The input's identity as the writer keeps it: the version of its header and
// the /ID of the trailer that wins, read beside the /Root reading.
#pragma once

#include "doc/dict.hpp"
#include "doc/doc.hpp"

#include "sys/input.hpp"

#include <cstdint>

namespace folvane {

// The version of a "%PDF-x.y" header within the first 1024 bytes, as
// x * 10 + y (single digits), or 0 when there is none.
int32_t header_version(const uint8_t* data, int64_t len);

// Takes the value v of an /ID entry read from the file as the document's /ID
// when it is an array of two strings (literal or hexadecimal); replaces one
// taken before only when replace is set. False when v is no such array.
bool offer_id(doc& d, const dict_value& v, bool replace);

// The facts of the regular file st describes (device, inode, size and the two
// change times) that tell whether it is still the file that was read.
void record_file(input_facts& f, const input_stat& st);

} // namespace folvane
