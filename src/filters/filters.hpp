// The stream filters the reader undoes on the streams that hold a file's
// structure (object streams, cross-reference streams): one result kind for all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace folvane {

// What one decoding gave. Every decoder appends to its output vector and never
// lets it grow past the capacity it is given.
enum class filter_result {
    // The data ended (at its end-of-data marker, or at the end of the input where
    // the filter has no marker or it is missing); the output is complete.
    ok,
    // Decoding stopped at bytes no encoder writes (a character outside the
    // filter's alphabet, an impossible code); the output decoded before them
    // stands, as readers keep it.
    bad_data,
    // The output would need more than the capacity: what was appended is cut
    // at the capacity and not to be used. The only result a larger capacity
    // can change.
    output_full,
};

// /ASCIIHexDecode (/AHx): pairs of hex digits, white space passed over, ">"
// ends the data; an odd last digit counts as followed by 0. Before a bad byte
// only whole pairs are output.
filter_result ascii_hex_decode(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t cap);

// /ASCII85Decode (/A85): groups of five characters '!'..'u' give four bytes, 'z'
// gives four zero bytes, white space is passed over, "~>" ends the data; a last
// partial group of k characters gives k - 1 bytes. A '~' ends the data whatever
// follows it; a group worth more than 2^32 - 1, a 'z' inside a group and a last
// group of one character are bad data.
filter_result ascii85_decode(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t cap);

// /LZWDecode (/LZW): variable-width codes of 9 to 12 bits, most significant bit
// first, 256 clearing the table and 257 ending the data; early_change (the
// /EarlyChange parameter, 1 by default) widens the codes one code sooner. A code
// past the next one to be assigned is bad data; a full table stays full until
// the next 256.
filter_result lzw_decode(const uint8_t* in, size_t n, bool early_change, std::vector<uint8_t>& out,
                         size_t cap);

// /RunLengthDecode (/RL): a length byte 0..127 copies the next length + 1 bytes,
// 129..255 repeats the next byte 257 - length times, 128 ends the data. A run
// cut short by the end of the input gives the bytes it has.
filter_result run_length_decode(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t cap);

} // namespace folvane
