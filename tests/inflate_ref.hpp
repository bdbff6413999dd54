// Reference Deflate decoder for tests and fuzzing: plain canonical decoding one
// bit at a time, with the same results as folvane::inflate_decompress.
#pragma once

#include "inflate/inflate.hpp"

#include <cstdint>

namespace inflate_ref {

namespace detail {

constexpr int max_bits = 15;
constexpr int max_lcodes = 286;
constexpr int max_dcodes = 30;
constexpr int fix_lcodes = 288;

// Thrown from any depth when a bit is needed and the input has none left.
struct out_of_input {};

struct state {
    uint8_t* out;
    uint64_t out_cap;
    uint64_t out_len;
    const uint8_t* in;
    uint64_t in_len;
    uint64_t in_pos;
    uint32_t bit_acc;
    int bit_acc_len;
};

struct huffman {
    int16_t* counts;  // 16 entries: codes per length, counts[0] the symbols without a code
    int16_t* symbols; // symbols ordered by code length, then by value
};

// Block outcome: ok, the output is full, or a stop at corrupt data.
enum { ok = 0, full = 1, stop = -1 };

constexpr int16_t lens[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int16_t lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int16_t dists[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int16_t dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int16_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Takes the next n bits (0..13), least significant first.
inline int bits(state& s, int n) {
    uint32_t val = s.bit_acc;
    while (s.bit_acc_len < n) {
        if (s.in_pos == s.in_len) throw out_of_input{};
        val |= uint32_t(s.in[s.in_pos++]) << s.bit_acc_len;
        s.bit_acc_len += 8;
    }
    s.bit_acc = val >> n;
    s.bit_acc_len -= n;
    return int(val & ((1u << n) - 1));
}

// Decodes one symbol bit by bit; -1 when no code of up to 15 bits matches.
inline int decode(state& s, const huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= max_bits; len++) {
        code |= bits(s, 1);
        int count = h.counts[len];
        if (code - count < first) return h.symbols[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

// Builds a canonical code from n lengths: 0 complete or empty, < 0 over-subscribed,
// > 0 incomplete.
inline int construct(huffman& h, const int16_t* length, int n) {
    for (int len = 0; len <= max_bits; len++) h.counts[len] = 0;
    for (int sym = 0; sym < n; sym++) h.counts[length[sym]]++;
    if (h.counts[0] == n) return 0;
    int left = 1;
    for (int len = 1; len <= max_bits; len++) {
        left <<= 1;
        left -= h.counts[len];
        if (left < 0) return left;
    }
    int16_t offs[max_bits + 1];
    offs[1] = 0;
    for (int len = 1; len < max_bits; len++) offs[len + 1] = int16_t(offs[len] + h.counts[len]);
    for (int sym = 0; sym < n; sym++)
        if (length[sym] != 0) h.symbols[offs[length[sym]]++] = int16_t(sym);
    return left;
}

// Copies one stored block.
inline int stored(state& s) {
    s.bit_acc = 0;
    s.bit_acc_len = 0;
    if (s.in_len - s.in_pos < 4) throw out_of_input{};
    unsigned len = s.in[s.in_pos] | (unsigned(s.in[s.in_pos + 1]) << 8);
    if (s.in[s.in_pos + 2] != (~len & 0xff) || s.in[s.in_pos + 3] != ((~len >> 8) & 0xff))
        return stop;
    s.in_pos += 4;
    if (s.in_len - s.in_pos < len) throw out_of_input{};
    if (s.out_len + len > s.out_cap) return full;
    for (unsigned i = 0; i < len; i++) s.out[s.out_len++] = s.in[s.in_pos++];
    return ok;
}

// Decodes literals and matches up to the end-of-block symbol.
inline int codes(state& s, const huffman& lencode, const huffman& distcode) {
    int symbol;
    do {
        symbol = decode(s, lencode);
        if (symbol < 0) return stop;
        if (symbol < 256) {
            if (s.out_len == s.out_cap) return full;
            s.out[s.out_len++] = uint8_t(symbol);
        } else if (symbol > 256) {
            symbol -= 257;
            if (symbol >= 29) return stop;
            uint64_t len = uint64_t(lens[symbol] + bits(s, lext[symbol]));
            int dsym = decode(s, distcode);
            if (dsym < 0) return stop;
            uint64_t dist = uint64_t(dists[dsym] + bits(s, dext[dsym]));
            if (dist > s.out_len) return stop;
            if (s.out_len + len > s.out_cap) return full;
            while (len--) {
                s.out[s.out_len] = s.out[s.out_len - dist];
                s.out_len++;
            }
        }
    } while (symbol != 256);
    return ok;
}

// Decodes a block with the fixed codes, built once for the process.
inline int fixed(state& s) {
    struct tables {
        int16_t lencnt[max_bits + 1], lensym[fix_lcodes];
        int16_t distcnt[max_bits + 1], distsym[max_dcodes];
        tables() {
            int16_t lengths[fix_lcodes];
            int sym = 0;
            for (; sym < 144; sym++) lengths[sym] = 8;
            for (; sym < 256; sym++) lengths[sym] = 9;
            for (; sym < 280; sym++) lengths[sym] = 7;
            for (; sym < fix_lcodes; sym++) lengths[sym] = 8;
            huffman l{lencnt, lensym};
            construct(l, lengths, fix_lcodes);
            for (sym = 0; sym < max_dcodes; sym++) lengths[sym] = 5;
            huffman d{distcnt, distsym};
            construct(d, lengths, max_dcodes);
        }
    };
    static tables t; // thread-safe first build; only read afterwards
    huffman lencode{t.lencnt, t.lensym};
    huffman distcode{t.distcnt, t.distsym};
    return codes(s, lencode, distcode);
}

// Reads the code descriptions of a dynamic block, then decodes it.
inline int dynamic(state& s) {
    int16_t lengths[max_lcodes + max_dcodes];
    int16_t lencnt[max_bits + 1], lensym[max_lcodes];
    int16_t distcnt[max_bits + 1], distsym[max_dcodes];
    huffman lencode{lencnt, lensym};
    huffman distcode{distcnt, distsym};

    int nlen = bits(s, 5) + 257;
    int ndist = bits(s, 5) + 1;
    int ncode = bits(s, 4) + 4;
    if (nlen > max_lcodes || ndist > max_dcodes) return stop;

    int index = 0;
    for (; index < ncode; index++) lengths[order[index]] = int16_t(bits(s, 3));
    for (; index < 19; index++) lengths[order[index]] = 0;
    if (construct(lencode, lengths, 19) != 0) return stop;

    index = 0;
    while (index < nlen + ndist) {
        int symbol = decode(s, lencode);
        if (symbol < 0) return stop;
        if (symbol < 16) {
            lengths[index++] = int16_t(symbol);
        } else {
            int16_t len = 0;
            if (symbol == 16) {
                if (index == 0) return stop;
                len = lengths[index - 1];
                symbol = 3 + bits(s, 2);
            } else if (symbol == 17) {
                symbol = 3 + bits(s, 3);
            } else {
                symbol = 11 + bits(s, 7);
            }
            if (index + symbol > nlen + ndist) return stop;
            while (symbol--) lengths[index++] = len;
        }
    }
    if (lengths[256] == 0) return stop;

    int err = construct(lencode, lengths, nlen);
    if (err < 0 || (err > 0 && nlen != lencode.counts[0] + lencode.counts[1])) return stop;
    err = construct(distcode, lengths + nlen, ndist);
    if (err < 0 || (err > 0 && ndist != distcode.counts[0] + distcode.counts[1])) return stop;
    return codes(s, lencode, distcode);
}

} // namespace detail

// Same contract as folvane::inflate_decompress: ok or bad_data with *produced
// bytes of output (the whole stream, or the prefix before bad data); any
// other result with *produced 0.
inline folvane::inflate_result decompress(const uint8_t* src, uint64_t src_len, uint8_t* dest,
                                          uint64_t dest_cap, uint64_t* produced) {
    using namespace detail;
    using result = folvane::inflate_result;
    *produced = 0;
    if (dest_cap > 0x40000000u) return result::refused;
    if (src_len < 2) return result::input_short;
    if ((src[0] & 0x0F) != 8 || (src[1] & 0x20) != 0) return result::refused;
    state s{dest, dest_cap, 0, src + 2, src_len - 2, 0, 0, 0};
    result r = result::ok;
    try {
        int last;
        do {
            last = bits(s, 1);
            int type = bits(s, 2);
            int err = type == 0 ? stored(s) : type == 1 ? fixed(s) : type == 2 ? dynamic(s) : stop;
            if (err == full) return result::output_full;
            if (err == stop) {
                r = result::bad_data;
                break;
            }
        } while (!last);
    } catch (const out_of_input&) {
        return result::input_short;
    }
    *produced = s.out_len;
    return r;
}

} // namespace inflate_ref
