// Key computation: the padded-password MD5 key of revisions 2 to 4 with its
// RC4 checks of /U and /O, and the salted SHA-256 (revision 5) or hash rounds
// (revision 6) with /UE and /OE decrypted by AES-256.
#include "crypt/file_key.hpp"

#include "crypt/primitives.hpp"
#include "crypt/rc4.hpp"

#include <cstring>

namespace folvane {

namespace {

// These bytes fill up short passwords and are also the known text behind /U. Changing one would
// change the keys and checks of revisions 2 to 4.
const uint8_t k_pad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                           0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                           0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// The length is given outright because the table has a zero byte in tenth place and no terminator.
// A view built from the pointer alone would end after nine bytes.
std::string_view pad_view() {
    return {reinterpret_cast<const char*>(k_pad), 32};
}

// The password cut or padded to 32 bytes.
std::string padded(std::string_view pw) {
    // A 5-byte password is followed by the first 27 pad bytes, an empty one becomes the whole pad,
    // and a 40-byte one loses its last 8.
    std::string s(pw.substr(0, 32));
    s.append(pad_view().substr(0, 32 - s.size()));
    return s;
}

// RC4 XORs with a key stream, so this one function both encrypts and decrypts.
std::string rc4_of(std::string_view key, std::string_view data) {
    std::string out(data.size(), '\0');
    rc4(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()),
        reinterpret_cast<const uint8_t*>(data.data()), static_cast<int64_t>(data.size()),
        reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

// The key XORed with i in every byte.
std::string xored(const std::string& key, int i) {
    // With i at 0 the key comes back unchanged, so the first of the 20 passes uses the key itself.
    std::string k = key;
    for (char& c : k) c = static_cast<char>(c ^ i);
    return k;
}

// The file key a user password gives (revisions 2 to 4).
std::string key_r4(const encrypt_params& p, std::string_view id0, std::string_view user_pw) {
    // The permission bits go into the hash low byte first, whatever the byte order of the machine.
    const uint8_t perm[4] = {static_cast<uint8_t>(p.p), static_cast<uint8_t>(p.p >> 8),
                             static_cast<uint8_t>(p.p >> 16), static_cast<uint8_t>(p.p >> 24)};
    const char no_meta[4] = {'\xff', '\xff', '\xff', '\xff'};
    const std::string pw = padded(user_pw);
    // The order of the parts is part of the key. The four 0xFF bytes are added only from revision
    // 4 on when metadata is left unencrypted; otherwise the last part is empty and adds nothing.
    std::string h = digest(
        hash_kind::md5,
        {pw, p.o, std::string_view(reinterpret_cast<const char*>(perm), 4), id0,
         p.r >= 4 && !p.encrypt_metadata ? std::string_view(no_meta, 4) : std::string_view()});
    // Revision 2 has a 5-byte key whatever key_len says.
    const size_t n = p.r == 2 ? 5 : static_cast<size_t>(p.key_len);
    // Each round hashes only the first n bytes of the digest before it. user_from_owner differs
    // here: it hashes all 16 bytes each time.
    if (p.r >= 3)
        for (int i = 0; i < 50; i++) h = digest(hash_kind::md5, {std::string_view(h).substr(0, n)});
    h.resize(n);
    return h;
}

bool user_ok_r4(const encrypt_params& p, std::string_view id0, const std::string& key) {
    // Revision 2 encrypts the pad once and compares all 32 bytes of /U.
    if (p.r == 2) return rc4_of(key, pad_view()) == p.u.substr(0, 32);
    // Later revisions encrypt a 16-byte MD5 twenty times, with the key XORed by 0 to 19. Only the
    // first 16 bytes of /U are compared, because the digest has no more.
    std::string x = digest(hash_kind::md5, {pad_view(), id0});
    for (int i = 0; i < 20; i++) x = rc4_of(xored(key, i), x);
    return x.compare(0, 16, p.u, 0, 16) == 0;
}

// The user password the owner password unlocks from /O (revisions 2 to 4).
std::string user_from_owner(const encrypt_params& p, std::string_view owner_pw) {
    // A wrong owner password gives a result too, just not a useful one. The caller finds out by
    // testing the key made from it with user_ok_r4.
    std::string h = digest(hash_kind::md5, {padded(owner_pw)});
    const size_t n = p.r == 2 ? 5 : static_cast<size_t>(p.key_len);
    if (p.r >= 3)
        for (int i = 0; i < 50; i++) h = digest(hash_kind::md5, {h});
    h.resize(n);
    if (p.r == 2) return rc4_of(h, p.o);
    std::string x = p.o;
    for (int i = 19; i >= 0; i--) x = rc4_of(xored(h, i), x);
    // The result is the padded user password of 32 bytes, which padded() in key_r4 passes through
    // unchanged.
    return x;
}

// The hash of revisions 5 (one SHA-256) and 6 (rounds of AES-128 and SHA-2).
std::string hash_r6(int r, std::string_view pw, std::string_view salt, std::string_view udata) {
    std::string k = digest(hash_kind::sha256, {pw, salt, udata});
    if (r == 5) return k;
    std::string block, e;
    for (int round = 0;; round++) {
        block.clear();
        // Repeating the text 64 times makes the block a multiple of 16 bytes for any password
        // length, as aes_cbc requires without padding.
        for (int i = 0; i < 64; i++) {
            block.append(pw);
            block.append(k);
            block.append(udata);
        }
        // The first 16 bytes of k are the AES key and the next 16 the iv. Every hash used here
        // gives at least 32 bytes.
        if (!aes_cbc(true, std::string_view(k).substr(0, 16),
                     reinterpret_cast<const uint8_t*>(k.data()) + 16,
                     reinterpret_cast<const uint8_t*>(block.data()),
                     static_cast<int64_t>(block.size()), false, e))
            return {};
        // Since 256 leaves remainder 1 when divided by 3, the sum of the 16 bytes has the same
        // remainder as the 128-bit number they form. A sum of 100 leaves 1 and picks SHA-384.
        unsigned sum = 0;
        for (int i = 0; i < 16; i++) sum += static_cast<uint8_t>(e[static_cast<size_t>(i)]);
        const hash_kind next = sum % 3 == 0   ? hash_kind::sha256
                               : sum % 3 == 1 ? hash_kind::sha384
                                              : hash_kind::sha512;
        k = digest(next, {e});
        // At least 64 rounds run. Round 63 stops if the last byte of e is at most 32, round 64 if
        // it is at most 33, and so on. At round 286 the limit is 255, so the loop ends.
        if (round >= 63 && static_cast<uint8_t>(e.back()) <= round + 1 - 32) break;
    }
    // The last round may have left 48 or 64 bytes.
    k.resize(32);
    return k;
}

// The file key from /OE or /UE and the intermediate key.
bool unwrap(std::string_view ikey, const std::string& wrapped, std::string& key) {
    const uint8_t iv[16] = {};
    // Two blocks without padding give exactly 32 bytes. An empty ikey, which hash_r6 returns on
    // failure, is refused by aes_cbc for its size.
    return aes_cbc(false, ikey, iv, reinterpret_cast<const uint8_t*>(wrapped.data()), 32, false,
                   key) &&
           key.size() == 32;
}

password_match find_r6(const encrypt_params& p, std::string_view password, std::string& key) {
    // Only the first 127 bytes of the password count in revisions 5 and 6.
    const std::string_view pw = password.substr(0, 127);
    const std::string_view o(p.o), u(p.u);
    const std::string_view u48 = u.substr(0, 48);
    // The owner hashes take in all 48 bytes of /U, while the user hashes below take none. The
    // second hash, with the key salt, runs only after the first has matched.
    if (hash_r6(p.r, pw, o.substr(32, 8), u48) == o.substr(0, 32) &&
        unwrap(hash_r6(p.r, pw, o.substr(40, 8), u48), p.oe, key))
        return password_match::owner;
    if (hash_r6(p.r, pw, u.substr(32, 8), {}) == u.substr(0, 32) &&
        unwrap(hash_r6(p.r, pw, u.substr(40, 8), {}), p.ue, key))
        return password_match::user;
    key.clear();
    return password_match::none;
}

} // namespace

password_match find_file_key(const encrypt_params& p, std::string_view id0,
                             std::string_view password, std::string& key) {
    if (p.r >= 5) return find_r6(p, password, key);
    // The owner is tried first, so a password that serves as both is reported as the owner's.
    key = key_r4(p, id0, user_from_owner(p, password));
    if (user_ok_r4(p, id0, key)) return password_match::owner;
    key = key_r4(p, id0, password);
    if (user_ok_r4(p, id0, key)) return password_match::user;
    // key still holds the last rejected candidate, which must not reach the caller.
    key.clear();
    return password_match::none;
}

} // namespace folvane
