// One pass of the lexer over the text: each string token replaced by its
// encrypted bytes in hex, everything between tokens copied.
#include "crypt/encrypt_strings.hpp"

#include "crypt/string_value.hpp"
#include "doc/lexer.hpp"

namespace folvane {

bool encrypt_strings(const security& s, int64_t num, int64_t gen, const uint8_t* b, int64_t n,
                     std::vector<uint8_t>& out) {
    lexer lx(b, 0, n);
    int64_t copied = 0;
    std::string plain, sealed, hex;
    for (token t = lx.next(); t.kind != tok::end; t = lx.next()) {
        if (s.strings_plain() || (t.kind != tok::string && t.kind != tok::hex_string)) continue;
        out.insert(out.end(), b + copied, b + t.start);
        string_bytes_of(b, t, plain);
        if (!s.encrypt_string(num, gen, plain, sealed)) return false;
        hex.clear();
        append_hex_string(hex, sealed);
        out.insert(out.end(), hex.begin(), hex.end());
        copied = t.end;
    }
    out.insert(out.end(), b + copied, b + n);
    return true;
}

} // namespace folvane
