// The /Encrypt dictionary of the standard security handler, read and checked:
// what the key computation and the object ciphers need from it.
#pragma once

#include <cstdint>
#include <string>

namespace folvane {

// How strings or streams are encrypted.
enum class crypt_method : uint8_t { none, rc4, aes128, aes256 };

struct encrypt_params {
    int v = 0;
    int r = 0;
    int key_len = 5; // the file key's bytes: 5..16, or 32 for revisions 5 and 6
    std::string o, u, oe, ue;
    uint32_t p = 0; // the permission bits
    bool encrypt_metadata = true;
    crypt_method streams = crypt_method::rc4;
    crypt_method strings = crypt_method::rc4;
};

// Reads the dictionary whose "<<" is the first token of b[lo, hi). False with why
// set when it is no dictionary, names another handler, or has values out of range.
bool read_encrypt_dict(const uint8_t* b, int64_t lo, int64_t hi, encrypt_params& out,
                       std::string& why);

} // namespace folvane
