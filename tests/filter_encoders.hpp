// Encoders for the four structure-stream filters, for the tests and the fuzz
// target to make data the decoders must give back byte for byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace filter_encoders {

using bytes = std::vector<uint8_t>;

// Two digits a byte, in upper or lower case, a line break every `line` digits
// when nonzero, and ">" at the end when `marker`.
inline bytes ascii_hex(const bytes& in, bool marker = true, bool upper = true, size_t line = 0) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (line && i && (2 * i) % line == 0) out.push_back('\n');
        out.push_back(static_cast<uint8_t>(digits[in[i] >> 4]));
        out.push_back(static_cast<uint8_t>(digits[in[i] & 15]));
    }
    if (marker) out.push_back('>');
    return out;
}

// Groups of five base-85 digits, 'z' for a whole zero group when `use_z`, a last
// group of k + 1 digits for k bytes, a line break every `line` groups when
// nonzero and "~>" at the end when `marker`.
inline bytes ascii85(const bytes& in, bool marker = true, bool use_z = true, size_t line = 0) {
    bytes out;
    for (size_t i = 0, group = 0; i < in.size(); i += 4, ++group) {
        if (line && group && group % line == 0) out.push_back('\n');
        const size_t k = in.size() - i < 4 ? in.size() - i : 4;
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j) v = v << 8 | (j < k ? in[i + j] : 0);
        if (k == 4 && v == 0 && use_z) {
            out.push_back('z');
            continue;
        }
        uint8_t d[5];
        for (int j = 4; j >= 0; --j) {
            d[j] = static_cast<uint8_t>('!' + v % 85);
            v /= 85;
        }
        out.insert(out.end(), d, d + k + 1);
    }
    if (marker) out.push_back('~'), out.push_back('>');
    return out;
}

// Runs of two or more equal bytes as repeats, the rest as literal runs, each at
// most 128 bytes, and the length byte 128 at the end when `marker`.
inline bytes run_length(const bytes& in, bool marker = true) {
    bytes out;
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < 128) ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        while (i + lit < in.size() && lit < 128 &&
               !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1]))
            ++lit;
        out.push_back(static_cast<uint8_t>(lit - 1));
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                   in.begin() + static_cast<std::ptrdiff_t>(i + lit));
        i += lit;
    }
    if (marker) out.push_back(128);
    return out;
}

struct lzw_options {
    bool early_change = true;
    bool leading_clear = true;
    bool end_marker = true;
    // The encoder clears the table when its next code reaches this; 4096 clears
    // when full, a larger value never clears and goes on with a full table.
    unsigned clear_at = 4096;
};

// Codes of the given widths, most significant bit first, packed into bytes; the last
// byte is padded with zero bits.
class bit_packer {
  public:
    void put(unsigned code, int width) {
        acc_ = acc_ << width | code;
        bits_ += width;
        while (bits_ >= 8) {
            bits_ -= 8;
            out_.push_back(static_cast<uint8_t>(acc_ >> bits_));
        }
        acc_ &= (1u << bits_) - 1;
    }
    bytes finish() {
        if (bits_) out_.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
        bits_ = 0;
        acc_ = 0;
        return std::move(out_);
    }

  private:
    bytes out_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// The classic LZW encoder with the table rules the decoder reads: the code width
// is the one that holds the highest code the decoder may meet, one code sooner
// with early change.
inline bytes lzw(const bytes& in, const lzw_options& o = {}) {
    bit_packer out;
    unsigned next = 258;
    const unsigned early = o.early_change ? 1 : 0;
    auto put = [&](unsigned code) {
        out.put(code, std::min(12, static_cast<int>(std::bit_width(next - 1 + early))));
    };
    std::unordered_map<uint32_t, unsigned> table; // prefix code << 8 | byte
    if (o.leading_clear) put(256);
    long w = -1;
    for (uint8_t c : in) {
        if (w < 0) {
            w = c;
            continue;
        }
        const uint32_t key = static_cast<uint32_t>(w) << 8 | c;
        if (auto it = table.find(key); it != table.end()) {
            w = it->second;
            continue;
        }
        put(static_cast<unsigned>(w));
        if (next < 4096) table[key] = next++;
        if (next >= o.clear_at) {
            put(256);
            table.clear();
            next = 258;
        }
        w = c;
    }
    if (w >= 0) {
        put(static_cast<unsigned>(w));
        // The decoder adds a string for this last code too; the end code is as
        // wide as it then expects.
        if (next < 4096) ++next;
    }
    if (o.end_marker) put(257);
    return out.finish();
}

} // namespace filter_encoders
