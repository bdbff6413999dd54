// RC4: the key schedule and the key stream, applied in one pass.
#include "crypt/rc4.hpp"

#include <utility>

namespace folvane {

void rc4(const uint8_t* key, int key_len, const uint8_t* in, int64_t n, uint8_t* out) {
    uint8_t s[256];
    for (int i = 0; i < 256; i++) s[i] = static_cast<uint8_t>(i);
    for (int i = 0, j = 0; i < 256; i++) {
        j = (j + s[i] + key[i % key_len]) & 255;
        std::swap(s[i], s[j]);
    }
    int i = 0, j = 0;
    for (int64_t k = 0; k < n; k++) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        out[k] = in[k] ^ s[(s[i] + s[j]) & 255];
    }
}

} // namespace folvane
