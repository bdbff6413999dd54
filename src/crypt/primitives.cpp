// libcrypto behind the primitives: one library context made for folvane alone,
// so that a host's own OpenSSL configuration and providers are never touched,
// and the algorithms fetched from it once.
#include "crypt/primitives.hpp"

#include <new>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace folvane {

namespace {

// The context and the algorithms, made on first use (thread-safe) and freed at exit.
struct crypto_context {
    // A null member means that making or fetching it failed. The constructor reports nothing;
    // digest, aes_cbc and random_bytes test what they need.
    OSSL_LIB_CTX* ctx = nullptr;
    EVP_MD* md[4] = {};
    EVP_CIPHER* cbc128 = nullptr;
    EVP_CIPHER* cbc256 = nullptr;

    crypto_context() {
        ctx = OSSL_LIB_CTX_new();
        // Fetching with a null context would use OpenSSL's default one, so everything stays null
        // instead.
        if (!ctx) return;
        // The order must be that of hash_kind, whose value is the index into md.
        const char* names[4] = {"MD5", "SHA2-256", "SHA2-384", "SHA2-512"};
        for (int i = 0; i < 4; i++) md[i] = EVP_MD_fetch(ctx, names[i], nullptr);
        cbc128 = EVP_CIPHER_fetch(ctx, "AES-128-CBC", nullptr);
        cbc256 = EVP_CIPHER_fetch(ctx, "AES-256-CBC", nullptr);
    }
    // The algorithms are released before the context they came from. The free functions accept
    // null, so a half-made object is fine here.
    ~crypto_context() {
        for (EVP_MD* m : md) EVP_MD_free(m);
        EVP_CIPHER_free(cbc128);
        EVP_CIPHER_free(cbc256);
        OSSL_LIB_CTX_free(ctx);
    }
    // A copy would free the same handles twice.
    crypto_context(const crypto_context&) = delete;
    crypto_context& operator=(const crypto_context&) = delete;
};

const crypto_context& context() {
    static const crypto_context c;
    return c;
}

// p is null when the allocation fails, so users test it before the first call.
struct md_ctx {
    EVP_MD_CTX* p = EVP_MD_CTX_new();
    ~md_ctx() { EVP_MD_CTX_free(p); }
};

struct cipher_ctx {
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    ~cipher_ctx() { EVP_CIPHER_CTX_free(p); }
};

} // namespace

std::string digest(hash_kind kind, std::initializer_list<std::string_view> parts) {
    const EVP_MD* md = context().md[static_cast<int>(kind)];
    md_ctx c;
    if (!md || !c.p || EVP_DigestInit_ex2(c.p, md, nullptr) != 1) throw std::bad_alloc();
    // Empty parts are skipped; a default string_view has a null data pointer.
    for (std::string_view s : parts)
        if (!s.empty() && EVP_DigestUpdate(c.p, s.data(), s.size()) != 1) throw std::bad_alloc();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(c.p, out, &len) != 1) throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(out), len);
}

bool aes_cbc(bool encrypt, std::string_view key, const uint8_t* iv, const uint8_t* in, int64_t n,
             bool pad, std::string& out) {
    out.clear();
    // The key size alone chooses between AES-128 and AES-256. Any other size leaves cipher null
    // and is refused below.
    const EVP_CIPHER* cipher = key.size() == 16   ? context().cbc128
                               : key.size() == 32 ? context().cbc256
                                                  : nullptr;
    // The limit of 2^30 bytes keeps n within the int that EVP_CipherUpdate takes.
    if (!cipher || n < 0 || n > (int64_t{1} << 30) || (!pad && n % 16 != 0)) return false;
    // Padded ciphertext has at least one block, so zero bytes cannot be decrypted.
    if (!encrypt && (n == 0 || n % 16 != 0)) return false;
    cipher_ctx c;
    if (!c.p) throw std::bad_alloc();
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex2(c.p, cipher, k, iv, encrypt ? 1 : 0, nullptr) != 1) return false;
    // Padding is on by default in OpenSSL, so it has to be turned off explicitly.
    EVP_CIPHER_CTX_set_padding(c.p, pad ? 1 : 0);
    // Padding can add a whole block: 16 bytes of input become 32. The extra 32 bytes leave room
    // for that.
    out.resize(static_cast<size_t>(n) + 32);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int got = 0, last = 0;
    // The final call writes behind the got bytes already there and is where bad padding shows up.
    // Output written before the failure is dropped.
    if (EVP_CipherUpdate(c.p, o, &got, in, static_cast<int>(n)) != 1 ||
        EVP_CipherFinal_ex(c.p, o + got, &last) != 1) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(got + last));
    return true;
}

bool random_bytes(uint8_t* out, int n) {
    const crypto_context& c = context();
    // A null context would draw from OpenSSL's default one, so it counts as a failure.
    return c.ctx && RAND_bytes_ex(c.ctx, out, static_cast<size_t>(n), 0) == 1;
}

} // namespace folvane
