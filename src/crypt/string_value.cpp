// String tokens read into bytes: the escapes of literal strings (octal, the
// named ones, line continuations, end-of-line normalisation) and hex digits.
#include "crypt/string_value.hpp"

namespace folvane {

namespace {

// Gives 0 to 15, or -1 for a byte that is no hex digit, which string_bytes_of passes over.
int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends to out the bytes of b[from, to), the outer parentheses already left out; balanced inner
// ones are copied as plain bytes.
void literal(const uint8_t* b, int64_t from, int64_t to, std::string& out) {
    for (int64_t i = from; i < to; i++) {
        uint8_t c = b[i];
        if (c == '\r') { // an end of line in a string reads as "\n"
            out.push_back('\n');
            if (i + 1 < to && b[i + 1] == '\n') i++;
            continue;
        }
        // A backslash in the last place has nothing to escape and is dropped; reading on would
        // take the byte at to.
        if (c != '\\' || i + 1 >= to) {
            if (c != '\\') out.push_back(static_cast<char>(c));
            continue;
        }
        c = b[++i];
        switch (c) {
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case '\r': // a continued line
            // Without this the "\n" of a "\r\n" pair would be read next as a line end of its own.
            if (i + 1 < to && b[i + 1] == '\n') i++;
            break;
        case '\n':
            break;
        default:
            if (c >= '0' && c <= '7') {
                int v = c - '0';
                // Three digits at most: "\0534" gives 43 ('+') and then a plain '4'.
                for (int k = 0; k < 2 && i + 1 < to && b[i + 1] >= '0' && b[i + 1] <= '7'; k++)
                    v = v * 8 + (b[++i] - '0');
                // Three digits can reach 511, so the high bit is dropped: "\777" gives 255.
                out.push_back(static_cast<char>(v & 255));
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
}

} // namespace

// out is emptied first, so it holds nothing after a false return.
bool string_bytes_of(const uint8_t* b, const token& t, std::string& out) {
    out.clear();
    if (t.end - t.start < 2) return false;
    if (t.kind == tok::string) {
        literal(b, t.start + 1, t.end - 1, out);
        return true;
    }
    if (t.kind != tok::hex_string) return false;
    int high = -1;
    for (int64_t i = t.start + 1; i < t.end - 1; i++) {
        const int v = hex_digit(b[i]);
        if (v < 0) continue; // space, and what no writer puts there
        if (high < 0) {
            // The first digit waits across skipped bytes: "<4 1>" still gives 65.
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    // The missing digit counts as 0: "<414>" gives 0x41, 0x40.
    if (high >= 0) out.push_back(static_cast<char>(high * 16)); // an odd last digit
    return true;
}

void append_hex_string(std::string& out, std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    out.push_back('<');
    // Unsigned, since a negative char would index before digits.
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    out.push_back('>');
}

} // namespace folvane
