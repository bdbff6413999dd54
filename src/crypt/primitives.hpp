// The hashes, AES and random bytes the security handler takes from OpenSSL's
// libcrypto, fetched from a library context of our own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace folvane {

enum class hash_kind { md5, sha256, sha384, sha512 };

// The digest of the concatenated parts; its size is 16, 32, 48 or 64 bytes.
// Throws std::bad_alloc when libcrypto cannot run it.
std::string digest(hash_kind kind, std::initializer_list<std::string_view> parts);

// AES in CBC mode with a key of 16 or 32 bytes and a 16-byte iv. With pad the
// encryption adds and the decryption checks and drops PKCS#7 padding; without it
// n is a multiple of 16. False when the data or the padding does not fit.
bool aes_cbc(bool encrypt, std::string_view key, const uint8_t* iv, const uint8_t* in, int64_t n,
             bool pad, std::string& out);

// Fills n bytes with random bytes; false when libcrypto has none to give.
bool random_bytes(uint8_t* out, int n);

} // namespace folvane
