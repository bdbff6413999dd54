// Strings of an object's text encrypted for writing it as a plain object: the
// text taken out of an object stream holds them plain.
#pragma once

#include "crypt/security.hpp"

#include <cstdint>
#include <vector>

namespace folvane {

// Appends b[0, n) to out with every string and hex string encrypted under the key of
// object num, generation gen, and written as a hex string; the other bytes as they
// are. False only when no random bytes can be had.
bool encrypt_strings(const security& s, int64_t num, int64_t gen, const uint8_t* b, int64_t n,
                     std::vector<uint8_t>& out);

} // namespace folvane
