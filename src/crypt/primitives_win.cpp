// Windows' own cryptography (CNG, bcrypt.dll) behind the primitives: the same
// hashes, AES-CBC and random bytes as libcrypto gives on other systems.
#include "crypt/primitives.hpp"

#include <new>

#include <windows.h>

#include <bcrypt.h>

namespace folvane {

namespace {

// An algorithm provider, opened for one call and closed with it.
struct provider {
    BCRYPT_ALG_HANDLE h = nullptr;
    // A failed open leaves h null, which the callers test and the destructor skips.
    explicit provider(LPCWSTR name) {
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, name, nullptr, 0))) h = nullptr;
    }
    ~provider() {
        if (h) BCryptCloseAlgorithmProvider(h, 0);
    }
    // A copy would close the same handle twice.
    provider(const provider&) = delete;
    provider& operator=(const provider&) = delete;
};

struct hash_handle {
    BCRYPT_HASH_HANDLE h = nullptr;
    ~hash_handle() {
        if (h) BCryptDestroyHash(h);
    }
};

struct key_handle {
    BCRYPT_KEY_HANDLE h = nullptr;
    ~key_handle() {
        if (h) BCryptDestroyKey(h);
    }
};

} // namespace

std::string digest(hash_kind kind, std::initializer_list<std::string_view> parts) {
    // Both tables are indexed by the value of hash_kind and must keep its order.
    static const LPCWSTR names[4] = {BCRYPT_MD5_ALGORITHM, BCRYPT_SHA256_ALGORITHM,
                                     BCRYPT_SHA384_ALGORITHM, BCRYPT_SHA512_ALGORITHM};
    static const ULONG sizes[4] = {16, 32, 48, 64};
    const int i = static_cast<int>(kind);
    provider p(names[i]);
    // Declared after the provider, so it is destroyed before the provider closes.
    hash_handle hh;
    // The null pointer and zero size for the hash object let CNG allocate that memory itself.
    if (!p.h || !BCRYPT_SUCCESS(BCryptCreateHash(p.h, &hh.h, nullptr, 0, nullptr, 0, 0)))
        throw std::bad_alloc();
    for (std::string_view s : parts)
        if (!s.empty() && !BCRYPT_SUCCESS(BCryptHashData(
                              hh.h, reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())),
                              static_cast<ULONG>(s.size()), 0)))
            throw std::bad_alloc();
    // BCryptFinishHash wants a buffer of exactly the digest's size, so the length comes from the
    // table.
    std::string out(sizes[i], '\0');
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hh.h, reinterpret_cast<PUCHAR>(out.data()), sizes[i], 0)))
        throw std::bad_alloc();
    return out;
}

bool aes_cbc(bool encrypt, std::string_view key, const uint8_t* iv, const uint8_t* in, int64_t n,
             bool pad, std::string& out) {
    out.clear();
    // These are the limits of the OpenSSL version, so both builds refuse the same input. They also
    // keep n within a ULONG.
    if ((key.size() != 16 && key.size() != 32) || n < 0 || n > (int64_t{1} << 30) ||
        (!pad && n % 16 != 0))
        return false;
    if (!encrypt && (n == 0 || n % 16 != 0)) return false;
    provider p(BCRYPT_AES_ALGORITHM);
    // A provider that will not open is thrown as an exception; data or a key that does not fit
    // returns false.
    if (!p.h) throw std::bad_alloc();
    // The property call takes a pointer to non-const bytes, hence a local array. sizeof gives its
    // size in bytes with the terminator.
    wchar_t mode[] = BCRYPT_CHAIN_MODE_CBC;
    // The mode is set on the provider before the key is made, because the key takes it over from
    // there.
    if (!BCRYPT_SUCCESS(BCryptSetProperty(p.h, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode),
                                          sizeof mode, 0)))
        return false;
    key_handle k;
    if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(
            p.h, &k.h, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
            static_cast<ULONG>(key.size()), 0)))
        return false;
    // The call works the iv forward in place: a copy of it each time.
    UCHAR chain[16];
    // Without the copy, the caller's iv would be changed through a const pointer.
    for (int i = 0; i < 16; i++) chain[i] = iv[i];
    const ULONG flags = pad ? BCRYPT_BLOCK_PADDING : 0;
    // A padded encryption can grow by up to 16 bytes, for example from 16 to 32, so there is
    // always room.
    out.resize(static_cast<size_t>(n) + 32);
    ULONG got = 0;
    auto* src = const_cast<PUCHAR>(reinterpret_cast<const UCHAR*>(in));
    auto* dst = reinterpret_cast<PUCHAR>(out.data());
    // The null argument is the padding information, which symmetric keys do not use. Both
    // directions take the same arguments, with got receiving the bytes written.
    const NTSTATUS st = encrypt ? BCryptEncrypt(k.h, src, static_cast<ULONG>(n), nullptr, chain, 16,
                                                dst, static_cast<ULONG>(out.size()), &got, flags)
                                : BCryptDecrypt(k.h, src, static_cast<ULONG>(n), nullptr, chain, 16,
                                                dst, static_cast<ULONG>(out.size()), &got, flags);
    // Bad padding on decryption ends here as well, and out is emptied so that no partial text is
    // left.
    if (!BCRYPT_SUCCESS(st)) {
        out.clear();
        return false;
    }
    // got is the real length: with padding it is more than n after encryption and less after
    // decryption.
    out.resize(got);
    return true;
}

bool random_bytes(uint8_t* out, int n) {
    // The system-preferred generator is used with a null algorithm handle. A negative n is refused
    // first, since the cast would turn it into a huge count.
    return n >= 0 && BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(n),
                                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

} // namespace folvane
