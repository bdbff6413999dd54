// The standard security handler of one document: the file key the password
// gave, the permissions, and the ciphers of each object's strings and streams.
#pragma once

#include "crypt/encrypt_dict.hpp"
#include "crypt/file_key.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace folvane {

// The rights a revision's permission bits grant that folvane asks about.
enum class right { assemble };

class security {
  public:
    enum class status { ok, password_needed, wrong_password, unsupported };

    // The handler of the /Encrypt dictionary in b[lo, hi) (its "<<" the first token) with
    // the first /ID string id0, opened with password (the empty one when null). ok with
    // out set; otherwise why tells the reason (never the password). When only the
    // password fails, out is set too, without a key: it still tells the permissions.
    static status open(const uint8_t* b, int64_t lo, int64_t hi, std::string_view id0,
                       const std::string* password, std::unique_ptr<security>& out,
                       std::string& why);

    ~security();

    const encrypt_params& params() const { return p_; }
    bool owner() const { return match_ == password_match::owner; }
    // True when a password gave the file key: only then do the ciphers run.
    bool keyed() const { return match_ != password_match::none; }

    // True when the right is granted: by the permission bits, or by the owner password.
    // name then tells the right for a message.
    bool allows(right r, const char*& name) const;

    // The stream or string data of object num, generation gen, decrypted into out;
    // false when it does not decrypt (AES data cut, padding wrong).
    bool decrypt_stream(int64_t num, int64_t gen, const uint8_t* in, int64_t n,
                        std::string& out) const;
    bool decrypt_string(int64_t num, int64_t gen, const uint8_t* in, int64_t n,
                        std::string& out) const;
    // A string of object num, generation gen, encrypted (AES with a new random iv);
    // false only when no random bytes can be had.
    bool encrypt_string(int64_t num, int64_t gen, std::string_view in, std::string& out) const;
    bool strings_plain() const { return p_.strings == crypt_method::none; }
    bool streams_plain() const { return p_.streams == crypt_method::none; }

  private:
    security() = default;
    encrypt_params p_;
    std::string key_;
    password_match match_ = password_match::none;
    std::string object_key(crypt_method m, int64_t num, int64_t gen) const;
    bool apply(crypt_method m, bool encrypt, int64_t num, int64_t gen, const uint8_t* in, int64_t n,
               std::string& out) const;
};

// The stored bytes of stream object num, generation gen, as the decoders take
// them: data[0, len) as they stand when crypt is null or leaves streams plain,
// else decrypted into plain, data and len then giving plain. False when the
// handler has no key or the data does not decrypt.
bool stream_plaintext(const security* crypt, int64_t num, int64_t gen, const uint8_t*& data,
                      int64_t& len, std::string& plain);

} // namespace folvane
