// The security handler: opened from /Encrypt and a password, then the object
// keys (MD5 of the file key with the number, generation and, for AES, "sAlT")
// and RC4 or AES-CBC over strings and streams.
#include "crypt/security.hpp"

#include "crypt/primitives.hpp"
#include "crypt/rc4.hpp"

#include <cstring>

namespace folvane {

// The writes go through a volatile pointer because the compiler could otherwise drop them, as the
// memory is about to be freed.
security::~security() {
    // The key goes with the handler.
    volatile char* k = key_.data();
    for (size_t i = 0; i < key_.size(); i++) k[i] = 0;
}

security::status security::open(const uint8_t* b, int64_t lo, int64_t hi, std::string_view id0,
                                const std::string* password, std::unique_ptr<security>& out,
                                std::string& why) {
    std::unique_ptr<security> s(new security);
    // On this path out is left untouched; the two later failures do set it.
    if (!read_encrypt_dict(b, lo, hi, s->p_, why)) return status::unsupported;
    // Without a password the empty one is tried, so a file with an empty user password opens
    // without asking.
    const std::string_view pw = password ? std::string_view(*password) : std::string_view();
    s->match_ = find_file_key(s->p_, id0, pw, s->key_);
    if (s->match_ == password_match::none) {
        why = password ? "wrong password" : "password needed";
        // The handler is handed over even though its key is empty. stream_plaintext tests keyed()
        // for this case before it decrypts.
        out = std::move(s);
        return password ? status::wrong_password : status::password_needed;
    }
    out = std::move(s);
    return status::ok;
}

// name is set before any return, so the caller has the text for a refusal as well as a grant. The
// owner is allowed regardless of the bits.
bool security::allows(right, const char*& name) const {
    // Bit 11 grants assembling from revision 3 on; revision 2 has bit 4 (modifying) for it.
    name = p_.r >= 3 ? "assemble the document" : "modify the document";
    if (owner()) return true;
    // Bits are counted from 1, so bit 11 is 1u << 10, or 1024, and bit 4 is 1u << 3, or 8.
    return (p_.p & (p_.r >= 3 ? 1u << 10 : 1u << 3)) != 0;
}

std::string security::object_key(crypt_method m, int64_t num, int64_t gen) const {
    // Three bytes of the number and two of the generation, low byte first: object 300, generation
    // 0 gives 2C 01 00 00 00.
    const uint8_t ng[5] = {static_cast<uint8_t>(num), static_cast<uint8_t>(num >> 8),
                           static_cast<uint8_t>(num >> 16), static_cast<uint8_t>(gen),
                           static_cast<uint8_t>(gen >> 8)};
    std::string k =
        digest(hash_kind::md5,
               {key_, std::string_view(reinterpret_cast<const char*>(ng), 5),
                m == crypt_method::aes128 ? std::string_view("sAlT", 4) : std::string_view()});
    // The object key is 5 bytes longer than the file key but never over 16: a 5-byte file key
    // gives 10, a 16-byte one stays at 16.
    k.resize(std::min<size_t>(key_.size() + 5, 16));
    return k;
}

bool security::apply(crypt_method m, bool encrypt, int64_t num, int64_t gen, const uint8_t* in,
                     int64_t n, std::string& out) const {
    // out is emptied before in is read, so in must not point into out.
    out.clear();
    if (n < 0) return false;
    switch (m) {
    case crypt_method::none:
        out.assign(reinterpret_cast<const char*>(in), static_cast<size_t>(n));
        return true;
    case crypt_method::rc4: {
        const std::string k = object_key(m, num, gen);
        out.resize(static_cast<size_t>(n));
        if (n > 0)
            rc4(reinterpret_cast<const uint8_t*>(k.data()), static_cast<int>(k.size()), in, n,
                reinterpret_cast<uint8_t*>(out.data()));
        return true;
    }
    case crypt_method::aes128:
    case crypt_method::aes256: {
        // AES-256 uses the file key for every object, so num and gen make no difference there.
        const std::string k = m == crypt_method::aes256 ? key_ : object_key(m, num, gen);
        if (encrypt) {
            uint8_t iv[16];
            // Each encryption takes a new iv, so equal texts do not give equal output. Without
            // random bytes it fails rather than use a fixed one.
            if (!random_bytes(iv, 16)) return false;
            std::string body;
            if (!aes_cbc(true, k, iv, in, n, true, body)) return false;
            // The iv goes in front of the ciphertext, where decryption looks for it. A 5-byte text
            // becomes 32 bytes: 16 of iv and one padded block.
            out.assign(reinterpret_cast<const char*>(iv), 16);
            out += body;
            return true;
        }
        if (n == 16) return true; // an iv alone: the empty string
        // Decryption needs the iv and at least one block. Lengths such as 40 pass here but are
        // refused in aes_cbc, because 24 is not a multiple of 16.
        if (n < 32) return false;
        return aes_cbc(false, k, in, in + 16, n - 16, true, out);
    }
    }
    return false;
}

// Streams and strings go through the same apply but may have different methods, as /StmF and /StrF
// are separate.
bool security::decrypt_stream(int64_t num, int64_t gen, const uint8_t* in, int64_t n,
                              std::string& out) const {
    return apply(p_.streams, false, num, gen, in, n, out);
}

bool security::decrypt_string(int64_t num, int64_t gen, const uint8_t* in, int64_t n,
                              std::string& out) const {
    return apply(p_.strings, false, num, gen, in, n, out);
}

bool security::encrypt_string(int64_t num, int64_t gen, std::string_view in,
                              std::string& out) const {
    return apply(p_.strings, true, num, gen, reinterpret_cast<const uint8_t*>(in.data()),
                 static_cast<int64_t>(in.size()), out);
}

// After a decryption data and len describe the buffer of plain, so plain must outlive their use
// and stay unchanged. Without encryption both keep pointing at the caller's bytes.
bool stream_plaintext(const security* crypt, int64_t num, int64_t gen, const uint8_t*& data,
                      int64_t& len, std::string& plain) {
    if (!crypt || crypt->streams_plain()) return true;
    // On failure data and len keep their old values, so the caller must test the result before
    // reading them.
    if (!crypt->keyed() || !crypt->decrypt_stream(num, gen, data, len, plain)) return false;
    data = reinterpret_cast<const uint8_t*>(plain.data());
    len = static_cast<int64_t>(plain.size());
    return true;
}

} // namespace folvane
