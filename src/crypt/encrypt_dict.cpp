// Reading /Encrypt: /Filter, /V, /R, /Length, /O, /U, /OE, /UE, /P,
// /EncryptMetadata and the crypt filters /CF, /StmF and /StrF name.
#include "crypt/encrypt_dict.hpp"

#include "crypt/string_value.hpp"
#include "doc/dict.hpp"

#include <cstdio>

namespace folvane {

namespace {

// The name token's text after '/', at most 40 bytes, for a message.
std::string name_text(const uint8_t* b, const dict_value& v) {
    // The token starts at the slash, so the text begins one byte later. A lone slash leaves n at 0
    // and gives an empty string.
    const int64_t from = v.first.start + 1;
    const int64_t n = std::min<int64_t>(v.first.end - from, 40);
    return n > 0 ? std::string(reinterpret_cast<const char*>(b + from), static_cast<size_t>(n))
                 : std::string();
}

// A missing key, a value of another type and a string that cannot be read all give the same false;
// the caller words the message.
bool get_string(const uint8_t* b, int64_t lo, int64_t hi, const char* key, std::string& out) {
    dict_value v;
    return dict_get(b, lo, hi, key, v) && (v.kind == val::string || v.kind == val::hex_string) &&
           string_bytes_of(b, v.first, out);
}

// The method of the crypt filter named by key (/StmF or /StrF) in the /CF
// dictionary; false when it names a filter the file does not define.
bool filter_method(const uint8_t* b, int64_t lo, int64_t hi, const char* key, crypt_method& m,
                   int& length, std::string& why) {
    dict_value name;
    if (!dict_get(b, lo, hi, key, name)) {
        m = crypt_method::none; // no filter named: Identity
        return true;
    }
    if (name.kind != val::name) {
        why = std::string("/") + key + " is not a name";
        return false;
    }
    if (value_name_is(b, name, "Identity")) {
        m = crypt_method::none;
        return true;
    }
    const std::string n = name_text(b, name);
    dict_value cf, f, cfm;
    // The search narrows step by step: /CF within the /Encrypt dictionary, then the named filter
    // within the byte range of /CF. A failure at either step gets the same message.
    if (!dict_get(b, lo, hi, "CF", cf) || cf.kind != val::dict ||
        !dict_get(b, cf.first.start, cf.end, n, f) || f.kind != val::dict) {
        why = "crypt filter /" + n + " is not defined";
        return false;
    }
    // A filter without /CFM counts as None, so its data is taken as not encrypted.
    if (!dict_get(b, f.first.start, f.end, "CFM", cfm) || value_name_is(b, cfm, "None"))
        m = crypt_method::none;
    else if (value_name_is(b, cfm, "V2"))
        m = crypt_method::rc4;
    else if (value_name_is(b, cfm, "AESV2"))
        m = crypt_method::aes128;
    else if (value_name_is(b, cfm, "AESV3"))
        m = crypt_method::aes256;
    else {
        // A /CFM value that is not a name has no name text to show and appears as "?".
        why = "crypt filter method /" + (cfm.kind == val::name ? name_text(b, cfm) : "?") +
              " is not supported";
        return false;
    }
    dict_value lv;
    int64_t l;
    // Values up to 32 are taken as bytes and larger ones as bits: 16 stays 16, 128 becomes 16 and
    // 40 becomes 5. A missing or unusable /Length leaves length as the caller had it.
    if (dict_get(b, f.first.start, f.end, "Length", lv) && value_int(b, lv, l) && l > 0 && l <= 256)
        length = static_cast<int>(l <= 32 ? l : l / 8); // bytes, or bits as some write it
    return true;
}

} // namespace

bool read_encrypt_dict(const uint8_t* b, int64_t lo, int64_t hi, encrypt_params& out,
                       std::string& why) {
    // Starting from the defaults keeps values of an earlier read out of this one. After a false
    // return, out may be partly filled.
    out = encrypt_params{};
    lexer lx(b, lo, hi);
    const token open = lx.next_code();
    if (open.kind != tok::dict_open) {
        why = "the /Encrypt value is not a dictionary";
        return false;
    }
    // From here lo is the opening "<<" itself, so anything before it in the range is left behind.
    lo = open.start;
    const int64_t close = dict_end(b, lo, hi);
    if (close < 0) {
        why = "the /Encrypt dictionary does not close";
        return false;
    }
    // close is where the ">>" starts. Two more bytes take it in, and the later lookups cannot run
    // past this dictionary.
    hi = close + 2;
    dict_value v;
    if (!dict_get(b, lo, hi, "Filter", v) || !value_name_is(b, v, "Standard")) {
        why = "unsupported security handler";
        if (v.kind == val::name) why += " /" + name_text(b, v);
        return false;
    }
    // L is in bits. Its default of 40 gives the 5-byte key when /V 2 comes without /Length.
    int64_t V = 0, R = 0, P = 0, L = 40;
    // A missing or unreadable /V becomes 0, which the check below refuses along with 3.
    if (!dict_get(b, lo, hi, "V", v) || !value_int(b, v, V)) V = 0;
    if (!dict_get(b, lo, hi, "R", v) || !value_int(b, v, R) || R < 2 || R > 6) {
        why = "the /Encrypt dictionary's /R is missing or not 2 to 6";
        return false;
    }
    if (V != 1 && V != 2 && V != 4 && V != 5) {
        why = "the /Encrypt dictionary's /V is missing or not 1, 2, 4 or 5";
        return false;
    }
    if (!dict_get(b, lo, hi, "P", v) || !value_int(b, v, P)) {
        why = "the /Encrypt dictionary has no /P";
        return false;
    }
    out.v = static_cast<int>(V);
    out.r = static_cast<int>(R);
    // For example, -44 and 4294967252 give the same 32 bits.
    out.p = static_cast<uint32_t>(P); // written signed or unsigned; the low 32 bits count
    // A /Length that is not an integer becomes -1, which the range check for /V 2 then refuses.
    // The other versions do not use L.
    if (dict_get(b, lo, hi, "Length", v) && !value_int(b, v, L)) L = -1;
    if (!get_string(b, lo, hi, "O", out.o) || !get_string(b, lo, hi, "U", out.u)) {
        why = "the /Encrypt dictionary lacks /O or /U";
        return false;
    }
    // The length tells the keywords apart: "true" has 4 bytes and "false" has 5. Anything else
    // keeps the default of true.
    if (dict_get(b, lo, hi, "EncryptMetadata", v) && v.kind == val::keyword &&
        v.end - v.first.start == 5)
        out.encrypt_metadata = false; // "false"
    // The 48 bytes are a 32-byte hash, an 8-byte salt for checking the password and an 8-byte salt
    // for the key. find_r6 reads them at offsets 0, 32 and 40.
    const size_t ou = R >= 5 ? 48 : 32;
    if (out.o.size() < ou || out.u.size() < ou) {
        char msg[96];
        std::snprintf(msg, sizeof msg,
                      "the /Encrypt dictionary's /O or /U is shorter than %zu bytes", ou);
        why = msg;
        return false;
    }
    // Surplus bytes have to go: key_r4 hashes the whole of o, so a longer /O would give another
    // key.
    out.o.resize(ou);
    out.u.resize(ou);
    // From /V 4 on the crypt filters choose the methods. Below that, streams and strings both keep
    // the rc4 default of encrypt_params.
    if (V >= 4) {
        int length = 0;
        // Both calls share one length because there is a single file key. If both filters give a
        // usable /Length, the one of /StrF stands.
        if (!filter_method(b, lo, hi, "StmF", out.streams, length, why) ||
            !filter_method(b, lo, hi, "StrF", out.strings, length, why))
            return false;
        if (V == 5) {
            if (R < 5 || !get_string(b, lo, hi, "OE", out.oe) ||
                !get_string(b, lo, hi, "UE", out.ue) || out.oe.size() < 32 || out.ue.size() < 32) {
                why = "the /Encrypt dictionary's /R, /OE or /UE does not fit /V 5";
                return false;
            }
            out.oe.resize(32);
            out.ue.resize(32);
            // With /V 5 the key has 32 bytes whatever /Length a filter states.
            out.key_len = 32;
            for (crypt_method m : {out.streams, out.strings})
                if (m != crypt_method::none && m != crypt_method::aes256) {
                    why = "/V 5 names a crypt filter other than AESV3";
                    return false;
                }
            return true;
        }
        // A length still at 0, or outside 5 to 16, falls back to 16 bytes.
        out.key_len = length >= 5 && length <= 16 ? length : 16;
        // The aes256 method uses the file key directly, and in this branch that key has at most 16
        // bytes.
        for (crypt_method m : {out.streams, out.strings})
            if (m == crypt_method::aes256) {
                why = "AESV3 needs /V 5";
                return false;
            }
    } else {
        if (V == 2 && (L < 40 || L > 128 || L % 8 != 0)) {
            why = "the /Encrypt dictionary's /Length is not 40 to 128 bits";
            return false;
        }
        // For /V 2, 128 bits become 16 bytes. /V 1 has 5 bytes even if /Length says otherwise.
        out.key_len = V == 1 ? 5 : static_cast<int>(L / 8);
    }
    // /V 5 has already returned, so only versions 1, 2 and 4 come here.
    if (R >= 5) {
        why = "/R 5 and 6 need /V 5";
        return false;
    }
    return true;
}

} // namespace folvane
