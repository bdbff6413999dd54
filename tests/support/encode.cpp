// Test support: the encoders of filter_encoders over strings, and the two
// encodings it does not have (Flate through zlib, the PNG Up predictor).
#include "support/encode.hpp"

#include "filter_encoders.hpp"

#include <zlib.h>

namespace encode {

namespace {

filter_encoders::bytes as_bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string as_string(const filter_encoders::bytes& b) {
    return {b.begin(), b.end()};
}

} // namespace

std::string hex(const std::string& raw) {
    return as_string(filter_encoders::ascii_hex(as_bytes(raw), true, true, 64));
}

std::string base85(const std::string& raw) {
    return as_string(filter_encoders::ascii85(as_bytes(raw)));
}

std::string run_length(const std::string& raw) {
    return as_string(filter_encoders::run_length(as_bytes(raw)));
}

std::string lzw(const std::string& raw, bool early_change) {
    filter_encoders::lzw_options o;
    o.early_change = early_change;
    return as_string(filter_encoders::lzw(as_bytes(raw), o));
}

std::string flate(const std::string& raw) {
    // compress reads n as the room in out and writes back the length it produced. compressBound
    // covers the worst case for this input size, so the resize below only cuts off an unused tail.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    out.resize(n);
    return out;
}

std::string png_up(const std::string& raw, size_t columns) {
    std::string out;
    std::string prev(columns, '\0');
    for (size_t i = 0; i < raw.size(); i += columns) {
        std::string row = raw.substr(i, columns);
        // With columns 3, "abcde" gives the rows "abc" and "de" plus one zero byte, so the result
        // is 8 bytes: two type bytes and two full rows.
        row.resize(columns, '\0');
        out += '\2';
        // The cast keeps the difference modulo 256: in that example the padding byte under 'c'
        // (99) is stored as 157. The first row is taken against zeros and so comes out unchanged.
        for (size_t k = 0; k < columns; k++) out += static_cast<char>(row[k] - prev[k]);
        prev = row;
    }
    return out;
}

} // namespace encode
