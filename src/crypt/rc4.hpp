// RC4, the stream cipher of the older security handlers: small enough to keep
// here rather than load OpenSSL's legacy provider for it.
#pragma once

#include <cstdint>

namespace folvane {

// XORs n bytes of in with the key stream of key[0, key_len) into out (which may
// be in). key_len is 1..256.
void rc4(const uint8_t* key, int key_len, const uint8_t* in, int64_t n, uint8_t* out);

} // namespace folvane
