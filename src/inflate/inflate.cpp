// Deflate decoder behind a light zlib header check, writing into a caller
// block of fixed capacity. Shares nothing but its entry point.
#include "inflate/inflate.hpp"

#include <bit>
#include <cstddef>
#include <cstring>

namespace folvane {
namespace {

// The format, as this decoder reads it.
//
// The zlib wrapper is two header bytes, the Deflate data and a four-byte
// Adler-32 checksum of the output. Of the header only two things are
// checked: the low four bits of the first byte must name Deflate (8), and
// the preset-dictionary bit (0x20 of the second byte) must be clear, since
// no dictionary is ever at hand. The window size, the level bits and the
// rule that the two bytes read as a multiple of 31 are not checked, and the
// checksum is never read: PDF writers get these wrong often enough, and the
// data is wanted all the same. Bytes after the final block are ignored.
//
// The Deflate data is a series of blocks, read from the least significant
// bit of each byte up. A block starts with one bit that is set on the final
// block and two bits of type: 0 stored, 1 fixed codes, 2 dynamic codes; 3 is
// reserved and is bad data.
//
// A stored block skips to the next byte boundary, then holds a two-byte
// length LEN (low byte first), its ones' complement (anything else is bad
// data) and LEN bytes that are output as they are.
//
// The other two kinds hold symbols of a literal/length code: 0..255 output
// that byte, 256 ends the block, 257..285 start a match of length 3..258 (a
// base plus 0 to 5 extra bits read after the code; 285 alone means 258),
// and 286 and 287 are bad data. After a length comes a symbol of the
// distance code: 0..29 give distances 1..32768 (a base plus 0 to 13 extra
// bits), 30 and 31 are bad data. A match copies length bytes from distance
// bytes back and may overlap what it produces; a distance reaching before
// the first byte of this output is bad data (there is no preset window).
//
// The fixed codes are the same for every block: literal/length symbols
// 0..143 take 8 bits, 144..255 9, 256..279 7 and 280..287 8; distance
// symbols take 5 bits each, so 30 and 31 are patterns without a code.
//
// A dynamic block first describes its codes: 5 bits give the number of
// literal/length lengths less 257 (more than 286 is bad data), 5 bits the
// number of distance lengths less 1 (more than 30 is bad data) and 4 bits
// the number of code-length-code lengths less 4. Then come that many 3-bit
// lengths of the code-length code for the symbols 16, 17, 18, 0, 8, 7, 9, 6,
// 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 in that order (the rest are 0); that
// code must be complete (or empty, which is bad data at its first use).
// With it the lengths of both codes are read as one sequence: 0..15 is a
// length; 16 repeats the previous length 3 to 6 times (2 extra bits; bad
// data at the first position); 17 repeats 0 3 to 10 times (3 bits); 18
// repeats 0 11 to 138 times (7 bits); a repeat that runs past the last
// length is bad data. The end-of-block symbol must have a length.
//
// Every code is canonical: from the lengths alone, shorter codes come
// first and codes of one length follow symbol order; a code's bits are
// packed from its most significant bit. A length of 0 means no code. A set
// of lengths that over-fills the code space is bad data; one that leaves
// space over is accepted only as a single code of one bit. A distance code
// with no codes at all is fine for a block of literals only.
//
// Decoding is table driven, but every decision is the one a decoder reading one
// bit at a time would make: a code is taken only when all its bits are in the
// input, and a bit sequence with no code is a stop only when 15 bits of it are
// there (short of that, the input ran out first).
//
// Bad data ends decoding and keeps the output before it; running out of
// input, or of room, gives no output at all. Within a match the distance is
// checked against the output so far before the room for the match, and a
// literal or match that does not fit ends decoding even when bad data
// would follow it.

// One lookup-table slot.
struct entry {
    uint16_t value; // literal byte, length or distance base, symbol, or sub-table offset
    uint8_t bits; // bits the code takes (15 for "no code"); for a link, the sub-table's index bits
    uint8_t kind; // k_* flags; the low four bits are the extra bits of a length or distance
};

constexpr uint8_t k_extra = 0x0F;
constexpr uint8_t k_link = 0x10;    // the slot points to a sub-table
constexpr uint8_t k_literal = 0x20; // a literal byte
constexpr uint8_t k_value = 0x40;   // a length, a distance or a code-length symbol
constexpr uint8_t k_end = 0x80;     // end of block
// kind 0: no code, or literal/length symbol 286 or 287; either is a stop.

constexpr unsigned max_bits = 15;
constexpr entry no_code{0, max_bits, 0};

// Index bits of the first-level tables and the table sizes. A complete code
// whose sub-table below a prefix has 2^d slots has at least d + 1 symbols under
// that prefix, which bounds the sub-tables to 1536 slots for 286 lit/len symbols
// (d <= 5) and 512 for 30 distance symbols (d <= 7).
constexpr unsigned lit_root = 10;
constexpr unsigned dist_root = 8;
constexpr unsigned clen_root = 7;
constexpr size_t lit_slots = (size_t{1} << lit_root) + 1536;
constexpr size_t dist_slots = (size_t{1} << dist_root) + 512;
constexpr size_t clen_slots = size_t{1} << clen_root;

constexpr unsigned max_lcodes = 286;
constexpr unsigned max_dcodes = 30;
constexpr unsigned fix_lcodes = 288;

// Length and distance bases and their extra bits; the order in which a
// dynamic block gives the code-length code's lengths.
constexpr uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t clen_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// The slot of a literal/length symbol.
constexpr entry lit_entry(unsigned sym, unsigned len) {
    auto l = uint8_t(len);
    if (sym < 256) return {uint16_t(sym), l, k_literal};
    if (sym == 256) return {0, l, k_end};
    if (sym < 286) return {len_base[sym - 257], l, uint8_t(k_value | len_extra[sym - 257])};
    return {0, l, 0};
}

// The slot of a distance symbol (0..29).
constexpr entry dist_entry(unsigned sym, unsigned len) {
    return {dist_base[sym], uint8_t(len), uint8_t(k_value | dist_extra[sym])};
}

// The slot of a code-length symbol (0..18).
constexpr entry clen_entry(unsigned sym, unsigned len) {
    return {uint16_t(sym), uint8_t(len), k_value};
}

// Counts the n code lengths into counts[0..15].
constexpr void count_lengths(const uint8_t* lens, unsigned n, uint16_t* counts) {
    for (unsigned len = 0; len <= max_bits; len++) counts[len] = 0;
    for (unsigned sym = 0; sym < n; sym++) counts[lens[sym]]++;
}

// Code space left over by a canonical code: negative when
// over-subscribed, 0 when complete or when no symbol has a code, positive when incomplete.
constexpr int code_balance(const uint16_t* counts, unsigned n) {
    if (counts[0] == n) return 0;
    int left = 1;
    for (unsigned len = 1; len <= max_bits; len++) {
        left = left * 2 - counts[len];
        if (left < 0) return left;
    }
    return left;
}

// Fills the lookup table t (cap slots, first level of 2^root slots) for a code that
// is not over-subscribed; slots of bit sequences without a code say no_code. False
// only if the sub-tables would not fit, which the table sizes rule out.
template <class Make>
constexpr bool build_table(entry* t, size_t cap, unsigned root, const uint8_t* lens, unsigned n,
                           const uint16_t* counts, Make make) {
    uint16_t offs[max_bits + 2] = {};
    for (unsigned len = 1; len <= max_bits; len++)
        offs[len + 1] = uint16_t(offs[len] + counts[len]);
    unsigned total = offs[max_bits + 1];
    uint16_t sorted[fix_lcodes] = {};
    for (unsigned sym = 0; sym < n; sym++)
        if (lens[sym] != 0) sorted[offs[lens[sym]]++] = uint16_t(sym);

    // Canonical codes in sorted order, bit-reversed since the stream is read from
    // the least significant bit.
    uint16_t rev[fix_lcodes] = {};
    unsigned code = 0, prev_len = 0;
    for (unsigned k = 0; k < total; k++) {
        unsigned len = lens[sorted[k]];
        if (k > 0) code++;
        code <<= len - prev_len;
        prev_len = len;
        unsigned r = 0;
        for (unsigned b = 0; b < len; b++) r |= ((code >> b) & 1u) << (len - 1 - b);
        rev[k] = uint16_t(r);
    }

    const unsigned root_slots = 1u << root;
    for (unsigned i = 0; i < root_slots; i++) t[i] = no_code;
    size_t next_free = root_slots;
    unsigned cur_prefix = ~0u, sub_off = 0, sub_bits = 0;
    for (unsigned k = 0; k < total; k++) {
        unsigned len = lens[sorted[k]];
        entry e = make(sorted[k], len);
        if (len <= root) {
            for (unsigned i = rev[k]; i < root_slots; i += 1u << len) t[i] = e;
            continue;
        }
        unsigned prefix = rev[k] & (root_slots - 1);
        if (prefix != cur_prefix) {
            // Codes sharing a prefix are consecutive in canonical order; the last is the longest.
            unsigned j = k;
            while (j + 1 < total && (rev[j + 1] & (root_slots - 1)) == prefix) j++;
            sub_bits = lens[sorted[j]] - root;
            sub_off = unsigned(next_free);
            next_free += size_t{1} << sub_bits;
            if (next_free > cap) return false;
            for (unsigned i = 0; i < (1u << sub_bits); i++) t[sub_off + i] = no_code;
            t[prefix] = {uint16_t(sub_off), uint8_t(sub_bits), k_link};
            cur_prefix = prefix;
        }
        for (unsigned i = rev[k] >> root; i < (1u << sub_bits); i += 1u << (len - root))
            t[sub_off + i] = e;
    }
    return true;
}

// The fixed codes, built at compile time so that threads
// share them without any first-use race. Both fit their first level.
struct fixed_tables {
    entry lit[size_t{1} << lit_root];
    entry dist[size_t{1} << dist_root];
};

// Builds the fixed literal/length and distance tables.
constexpr fixed_tables make_fixed_tables() {
    fixed_tables f{};
    uint8_t lens[fix_lcodes] = {};
    uint16_t counts[max_bits + 1] = {};
    for (unsigned sym = 0; sym < fix_lcodes; sym++)
        lens[sym] = sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8;
    count_lengths(lens, fix_lcodes, counts);
    build_table(f.lit, sizeof f.lit / sizeof f.lit[0], lit_root, lens, fix_lcodes, counts,
                lit_entry);
    for (unsigned sym = 0; sym < max_dcodes; sym++) lens[sym] = 5;
    count_lengths(lens, max_dcodes, counts);
    build_table(f.dist, sizeof f.dist / sizeof f.dist[0], dist_root, lens, max_dcodes, counts,
                dist_entry);
    return f;
}

constexpr fixed_tables fixed_codes = make_fixed_tables();

// Block outcome: finished, stopped at bad data (the output so far stands),
// input ran out, or output did not fit.
enum class status { done, stop, fail, full };

struct inflate_state {
    const uint8_t* in;
    uint64_t in_len;
    uint64_t in_pos;  // next byte not yet in bit_buf
    uint64_t bit_buf; // bits fetched, lowest first; above bit_cnt only zeros or bits of in[in_pos]
    unsigned bit_cnt; // valid bits in bit_buf
    uint8_t* out;
    uint64_t out_cap;
    uint64_t out_len;
};

// Tops up the bit buffer: afterwards it holds at least 56 bits, or all that remains.
inline void refill(const uint8_t* in, uint64_t in_len, uint64_t& pos, uint64_t& buf,
                   unsigned& cnt) {
    if constexpr (std::endian::native == std::endian::little) {
        if (in_len - pos >= 8) {
            uint64_t word;
            std::memcpy(&word, in + pos, 8);
            buf |= word << cnt;
            pos += (63 - cnt) >> 3;
            cnt |= 56;
            return;
        }
    }
    while (cnt < 56 && pos < in_len) {
        buf |= uint64_t(in[pos++]) << cnt;
        cnt += 8;
    }
}

// Takes the next n (at most 16) bits into v; false when the input runs out first.
inline bool take(inflate_state& s, unsigned n, unsigned& v) {
    refill(s.in, s.in_len, s.in_pos, s.bit_buf, s.bit_cnt);
    if (n > s.bit_cnt) return false;
    v = unsigned(s.bit_buf & ((1u << n) - 1));
    s.bit_buf >>= n;
    s.bit_cnt -= n;
    return true;
}

// Copies a stored block after going to a byte boundary.
status stored(inflate_state& s) {
    // Whole bytes still in the bit buffer go back to the input; the partial one is dropped.
    s.in_pos -= s.bit_cnt >> 3;
    s.bit_buf = 0;
    s.bit_cnt = 0;
    if (s.in_len - s.in_pos < 4) return status::fail;
    const uint8_t* p = s.in + s.in_pos;
    unsigned len = p[0] | (unsigned(p[1]) << 8);
    if (p[2] != uint8_t(~p[0]) || p[3] != uint8_t(~p[1])) return status::stop;
    s.in_pos += 4;
    if (s.in_len - s.in_pos < len) return status::fail;
    if (len > s.out_cap - s.out_len) return status::full;
    if (len != 0) std::memcpy(s.out + s.out_len, s.in + s.in_pos, len);
    s.in_pos += len;
    s.out_len += len;
    return status::done;
}

// Decodes literals and matches with the given tables up to the end-of-block code.
status codes(inflate_state& s, const entry* lit, const entry* dist) {
    // Locals, so that stores through the output pointer cannot force reloads.
    const uint8_t* const in = s.in;
    const uint64_t in_len = s.in_len;
    uint64_t pos = s.in_pos;
    uint64_t buf = s.bit_buf;
    unsigned cnt = s.bit_cnt;
    uint8_t* const out = s.out;
    const uint64_t cap = s.out_cap;
    uint64_t olen = s.out_len;
    constexpr uint64_t lit_mask = (1u << lit_root) - 1;
    constexpr uint64_t dist_mask = (1u << dist_root) - 1;

    // After a refill at least 56 bits are buffered unless the input is nearly
    // used up; one iteration needs at most 15 + 5 + 15 + 13 = 48, so the bit
    // checks below only fire at the very end of the input.
    status result;
    for (;;) {
        refill(in, in_len, pos, buf, cnt);
        entry e = lit[buf & lit_mask];
        if (e.kind & k_link) e = lit[e.value + ((buf >> lit_root) & ((1u << e.bits) - 1))];
        if (e.bits > cnt) {
            result = status::fail;
            break;
        }
        buf >>= e.bits;
        cnt -= e.bits;
        if (e.kind & k_literal) {
            if (olen == cap) {
                result = status::full;
                break;
            }
            out[olen++] = uint8_t(e.value);
            // A second literal without a refill when its bits are surely there.
            if (cnt >= max_bits) {
                entry e2 = lit[buf & lit_mask];
                if (e2.kind == k_literal) {
                    if (olen == cap) {
                        result = status::full;
                        break;
                    }
                    out[olen++] = uint8_t(e2.value);
                    buf >>= e2.bits;
                    cnt -= e2.bits;
                }
            }
            continue;
        }
        if (!(e.kind & k_value)) {
            result = (e.kind & k_end) ? status::done : status::stop;
            break;
        }

        unsigned extra = e.kind & k_extra;
        if (extra > cnt) {
            result = status::fail;
            break;
        }
        uint64_t length = e.value + (buf & ((1u << extra) - 1));
        buf >>= extra;
        cnt -= extra;

        entry d = dist[buf & dist_mask];
        if (d.kind & k_link) d = dist[d.value + ((buf >> dist_root) & ((1u << d.bits) - 1))];
        if (d.bits > cnt) {
            result = status::fail;
            break;
        }
        if (!(d.kind & k_value)) {
            result = status::stop;
            break;
        }
        buf >>= d.bits;
        cnt -= d.bits;
        extra = d.kind & k_extra;
        if (extra > cnt) {
            result = status::fail;
            break;
        }
        uint64_t distance = d.value + (buf & ((1u << extra) - 1));
        buf >>= extra;
        cnt -= extra;

        if (distance > olen) {
            result = status::stop;
            break;
        }
        if (length > cap - olen) {
            result = status::full;
            break;
        }
        uint8_t* to = out + olen;
        const uint8_t* from = to - distance;
        olen += length;
        if (distance >= 8 && cap - olen >= 8) {
            // Eight bytes at a time; the last step may write up to 7 bytes past the
            // match, still inside the block, and later output overwrites them.
            uint8_t* const end = out + olen;
            do {
                std::memcpy(to, from, 8);
                to += 8;
                from += 8;
            } while (to < end);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            while (length--) *to++ = *from++;
        }
    }
    s.in_pos = pos;
    s.bit_buf = buf;
    s.bit_cnt = cnt;
    s.out_len = olen;
    return result;
}

// Reads the code descriptions of a dynamic block, then decodes it.
status dynamic(inflate_state& s) {
    unsigned nlen, ndist, ncode;
    if (!take(s, 5, nlen) || !take(s, 5, ndist) || !take(s, 4, ncode)) return status::fail;
    nlen += 257;
    ndist += 1;
    ncode += 4;
    if (nlen > max_lcodes || ndist > max_dcodes) return status::stop;

    uint8_t lengths[max_lcodes + max_dcodes];
    uint16_t counts[max_bits + 1];
    for (unsigned i = 0; i < 19; i++) {
        unsigned v = 0;
        if (i < ncode && !take(s, 3, v)) return status::fail;
        lengths[clen_order[i]] = uint8_t(v);
    }
    count_lengths(lengths, 19, counts);
    if (code_balance(counts, 19) != 0) return status::stop;
    entry clen[clen_slots];
    build_table(clen, clen_slots, clen_root, lengths, 19, counts, clen_entry);

    unsigned index = 0;
    while (index < nlen + ndist) {
        refill(s.in, s.in_len, s.in_pos, s.bit_buf, s.bit_cnt);
        entry e = clen[s.bit_buf & (clen_slots - 1)];
        if (e.bits > s.bit_cnt) return status::fail;
        if (e.kind == 0) return status::stop;
        s.bit_buf >>= e.bits;
        s.bit_cnt -= e.bits;
        unsigned sym = e.value;
        if (sym < 16) {
            lengths[index++] = uint8_t(sym);
            continue;
        }
        uint8_t len = 0;
        unsigned rep;
        if (sym == 16) {
            if (index == 0) return status::stop;
            len = lengths[index - 1];
            if (!take(s, 2, rep)) return status::fail;
            rep += 3;
        } else if (sym == 17) {
            if (!take(s, 3, rep)) return status::fail;
            rep += 3;
        } else {
            if (!take(s, 7, rep)) return status::fail;
            rep += 11;
        }
        if (index + rep > nlen + ndist) return status::stop;
        while (rep--) lengths[index++] = len;
    }
    if (lengths[256] == 0) return status::stop;

    // Over-subscribed codes stop; incomplete ones only pass as a single 1-bit code.
    entry lit[lit_slots];
    count_lengths(lengths, nlen, counts);
    int left = code_balance(counts, nlen);
    if (left < 0 || (left > 0 && nlen != unsigned(counts[0]) + counts[1])) return status::stop;
    if (!build_table(lit, lit_slots, lit_root, lengths, nlen, counts, lit_entry))
        return status::stop;

    entry dist[dist_slots];
    count_lengths(lengths + nlen, ndist, counts);
    left = code_balance(counts, ndist);
    if (left < 0 || (left > 0 && ndist != unsigned(counts[0]) + counts[1])) return status::stop;
    if (!build_table(dist, dist_slots, dist_root, lengths + nlen, ndist, counts, dist_entry))
        return status::stop;

    return codes(s, lit, dist);
}

} // namespace

inflate_result inflate_decompress(const uint8_t* src, uint64_t src_len, uint8_t* dest,
                                  uint64_t dest_cap, uint64_t* produced) {
    *produced = 0;
    if (dest_cap > 0x40000000u) return inflate_result::refused;
    if (src_len < 2) return inflate_result::input_short;
    if ((src[0] & 0x0F) != 8 || (src[1] & 0x20) != 0) return inflate_result::refused;

    inflate_state s{src + 2, src_len - 2, 0, 0, 0, dest, dest_cap, 0};
    unsigned last = 0;
    do {
        unsigned type;
        if (!take(s, 1, last) || !take(s, 2, type)) return inflate_result::input_short;
        status st = type == 0   ? stored(s)
                    : type == 1 ? codes(s, fixed_codes.lit, fixed_codes.dist)
                    : type == 2 ? dynamic(s)
                                : status::stop;
        if (st == status::fail) return inflate_result::input_short;
        if (st == status::full) return inflate_result::output_full;
        if (st == status::stop) {
            *produced = s.out_len;
            return inflate_result::bad_data;
        }
    } while (!last);
    *produced = s.out_len;
    return inflate_result::ok;
}

} // namespace folvane
