// Tests of the Deflate decoder: agreement with zlib and with the bit-serial
// reference decoder, and the result rules at truncated, full and corrupt input.
#include "inflate/inflate.hpp"
#include "inflate_ref.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes to_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

using folvane::inflate_result;

const char* name_of(inflate_result r) {
    switch (r) {
    case inflate_result::ok:
        return "ok";
    case inflate_result::bad_data:
        return "bad_data";
    case inflate_result::input_short:
        return "input_short";
    case inflate_result::output_full:
        return "output_full";
    case inflate_result::refused:
        return "refused";
    }
    // The switch has no default, so a value outside the listed results ends here instead of being
    // given a wrong name.
    return "?";
}

// Whether a result comes with output (the whole stream, or what came before bad data).
bool has_output(inflate_result r) {
    // run uses this to decide how many bytes to copy out, and both to decide when produced must be
    // 0, so a new result that carries output has to be added here.
    return r == inflate_result::ok || r == inflate_result::bad_data;
}

// What one decode call gave: result, produced count and the bytes it declared.
struct outcome {
    inflate_result rc;
    uint64_t produced;
    bytes out;
    // Result, count and bytes are compared together, so a single EXPECT_EQ on two outcomes checks
    // all three.
    bool operator==(const outcome&) const = default;
};

// GoogleTest finds this function by its name and argument type when a comparison fails. The bytes
// are left out, so two outcomes that differ in content alone print the same text.
void PrintTo(const outcome& o, std::ostream* os) {
    *os << "{" << name_of(o.rc) << ", produced " << o.produced << "}";
}

using decoder = inflate_result (*)(const uint8_t*, uint64_t, uint8_t*, uint64_t, uint64_t*);

// Decodes into a heap block of exactly cap bytes, so that any write past it is caught.
outcome run(decoder fn, const bytes& in, uint64_t cap) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[cap]);
    // An arbitrary start value: a decoder that fails without setting *produced leaves 777 behind,
    // and the check for 0 in both catches it.
    uint64_t produced = 777;
    inflate_result rc = fn(in.data(), in.size(), buf.get(), cap, &produced);
    // On a failure without output the block may hold half a result or nothing set at all, so no
    // byte is taken from it and out stays empty, as in short_input, no_room and refused.
    uint64_t n = has_output(rc) ? produced : 0;
    return {rc, produced, bytes(buf.get(), buf.get() + n)};
}

outcome fast(const bytes& in, uint64_t cap) {
    // A lambda that captures nothing converts to the plain function pointer that run takes.
    return run(
        [](const uint8_t* src, uint64_t n, uint8_t* dest, uint64_t c, uint64_t* produced) {
            return folvane::inflate_decompress(src, n, dest, c, produced);
        },
        in, cap);
}
outcome ref(const bytes& in, uint64_t cap) {
    return run(inflate_ref::decompress, in, cap);
}

// Decodes with both decoders, requires them to agree (in the kind of result
// too) and a result without output to come with 0 bytes.
outcome both(const bytes& in, uint64_t cap) {
    outcome f = fast(in, cap);
    outcome r = ref(in, cap);
    // This is not a fatal check, so the function goes on and returns the fast decoder's outcome. A
    // caller that compares the return value with an expected outcome thereby ties both decoders to
    // it.
    EXPECT_EQ(f, r) << "input of " << in.size() << " bytes, capacity " << cap;
    if (!has_output(f.rc)) {
        EXPECT_EQ(f.produced, 0u);
    }
    return f;
}

// The whole stream decoded.
outcome success(const bytes& out) {
    return {inflate_result::ok, out.size(), out};
}
// Decoding stopped at bad data after out.
outcome stopped(const bytes& out) {
    return {inflate_result::bad_data, out.size(), out};
}
// The three failures without output, with the count at 0 and no bytes, ready to compare with what
// run returns.
const outcome short_input{inflate_result::input_short, 0, {}};
const outcome no_room{inflate_result::output_full, 0, {}};
const outcome refused{inflate_result::refused, 0, {}};

// zlib's compression of data with the given settings.
bytes zcompress(const bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, int window = 15) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window, 8, strategy), Z_OK);
    // deflateBound has to come after deflateInit2, since the bound depends on the settings in z.
    // With that much room, one deflate call with Z_FINISH completes the stream, which the
    // Z_STREAM_END check below relies on.
    bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The bound is usually larger than the stream, so the vector is cut to the bytes written. The
    // tests that cut or count from the end of the stream need this exact size.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bytes random_bytes(size_t n, uint32_t seed) {
    // The standard fixes the sequence of mt19937 for a given seed, so a failing input comes back
    // the same in the next run.
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

// Words, spaces and line breaks drawn from a small vocabulary.
bytes text_like(size_t n, uint32_t seed) {
    static const char* words[] = {"the",   "page",   "rotate", "object", "stream", "of",
                                  "and",   "Length", "Filter", "obj",    "endobj", "/Type",
                                  "Pages", "Kids",   "0",      "R",      "<<",     ">>",
                                  "12",    "345",    "a",      "to",     "in",     "Deflate"};
    std::mt19937 rng(seed);
    bytes b;
    // The last word can run past n: the longest one has 7 letters and a separator follows, so at
    // most 7 bytes too many are there before the resize cuts them off.
    b.reserve(n + 16);
    while (b.size() < n) {
        const char* w = words[rng() % std::size(words)];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(rng() % 9 == 0 ? '\n' : ' ');
    }
    b.resize(n);
    return b;
}

// Runs of one byte and short repeating patterns (match distances 1 to 7).
bytes runs(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        // The period is 1 to 7 and the length 1 to 300, so a run can be shorter than its own
        // pattern. The pattern draws from four byte values.
        size_t period = 1 + rng() % 7, len = 1 + rng() % 300;
        bytes pat(period);
        for (auto& c : pat) c = uint8_t(rng() % 4);
        for (size_t i = 0; i < len; i++) b.push_back(pat[i % period]);
    }
    b.resize(n);
    return b;
}

// Chunks of text, noise and runs.
bytes mixed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        size_t len = 1 + rng() % 5000;
        // One chunk in three is noise, and the second draw halves the rest, so the three kinds
        // come up about equally often.
        bytes part = rng() % 3 == 0   ? random_bytes(len, rng())
                     : rng() % 2 == 0 ? runs(len, rng())
                                      : text_like(len, rng());
        b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(n);
    return b;
}

// ---- Hand-built streams -------------------------------------------------

// Writes Deflate bits after a zlib header, least significant bit first.
struct bit_writer {
    bytes out;
    // The bits not yet written out, the oldest in the lowest place. Between calls n is 0 to 7, and
    // the bits of acc from n upwards are 0.
    unsigned acc = 0;
    int n = 0;

    bit_writer() : out(2) {
        // The low four bits of the first byte are 8, the Deflate method, and bit 0x20 of the
        // second is clear, so no preset dictionary is asked for. The decoders refuse a stream that
        // breaks either rule.
        out[0] = 0x78;
        out[1] = 0x9C;
    }

    void put(uint32_t v, int count) {
        // From an empty writer, put(1, 1) and then put(2, 2) add the bits 1, 0, 1, so acc becomes
        // 5 and n becomes 3. The eighth bit moves the byte to out and starts a new one.
        for (int i = 0; i < count; i++) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    // A Huffman code goes most significant bit first.
    void code(uint32_t c, int len) {
        // For the code 110 of length 3 this puts 1, 1, 0 in that order, where put(6, 3) would
        // write 0, 1, 1. Extra bits and header fields go through put directly instead.
        for (int i = len - 1; i >= 0; i--) put((c >> i) & 1u, 1);
    }
    void align() {
        // With 3 bits pending, 5 zero bits follow. On a byte boundary nothing is written, so a
        // second call adds no empty byte.
        if (n != 0) put(0, 8 - n);
    }
    // The bytes go to out past the pending bits, so align must come first; otherwise those bits
    // would land behind the bytes instead of before them.
    void raw(const bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
    // Bits written after the zlib header.
    size_t bit_pos() const { return (out.size() - 2) * 8 + size_t(n); }
    // The stream padded to a byte and followed by pad zero bytes.
    bytes finish(size_t pad = 4) {
        // The padding of the last byte stays in the writer, but the pad bytes go to the copy
        // alone. Calling finish again therefore gives the same stream with another number of zero
        // bytes.
        align();
        bytes r = out;
        r.insert(r.end(), pad, 0);
        return r;
    }
};

// A canonical Huffman code given by its code lengths.
struct huff {
    std::vector<int> lens;
    std::vector<uint32_t> codes;

    // The member lens is declared before codes and so is filled first: lens.size() here reads the
    // member that has just taken over the vector. The lengths must lie in 0 to 15, as they index
    // count and next.
    explicit huff(std::vector<int> l) : lens(std::move(l)), codes(lens.size()) {
        int count[16] = {};
        for (int x : lens)
            if (x) count[x]++;
        uint32_t next[16] = {}, c = 0;
        // The first code of each length follows from the codes one bit shorter. For the lengths 1,
        // 2, 2 next[1] is 0 and next[2] is (0 + 1) << 1 = 2, which gives the codes 0, 10 and 11.
        // Length 0 is not counted, so symbols without a code do not shift the others.
        for (int b = 1; b < 16; b++) next[b] = c = (c + uint32_t(count[b - 1])) << 1;
        for (size_t s = 0; s < lens.size(); s++)
            if (lens[s]) codes[s] = next[lens[s]]++;
    }
    void put(bit_writer& w, int sym) const {
        // A failed ASSERT leaves this function at once, so no bits are written for the symbol, but
        // the calling test runs on with the failure recorded.
        ASSERT_NE(lens[size_t(sym)], 0) << "symbol " << sym << " has no code";
        w.code(codes[size_t(sym)], lens[size_t(sym)]);
    }
};

std::vector<int> lengths_of(size_t n, std::initializer_list<std::pair<int, int>> set) {
    // Symbols not named in set keep length 0 and have no code. For example, 257 symbols with {256,
    // 1} give a code for the end of block alone.
    std::vector<int> l(n, 0);
    for (auto [sym, len] : set) l[size_t(sym)] = len;
    return l;
}

const huff& fixed_lit() {
    // All 288 symbols are needed to fill the code: 152 of 8 bits, 112 of 9 and 24 of 7. Symbols
    // 286 and 287 have codes here but stand for no length, and the tests write them to provoke a
    // stop.
    static const huff h([] {
        std::vector<int> l(288);
        for (int s = 0; s < 288; s++) l[size_t(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return l;
    }());
    return h;
}
const huff& fixed_dist() {
    static const huff h(std::vector<int>(32, 5)); // 30 and 31 are the codes with no symbol
    return h;
}

// Entry i belongs to symbol 257 + i, and len_extra gives the number of bits added to it. Entry 8
// has base 11 and one extra bit, so symbol 265 covers the lengths 11 and 12.
constexpr int len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself, with dist_extra beside it: symbol 4 has base 5 and one
// extra bit, so it covers the distances 5 and 6.
constexpr int dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the lengths of its code-length code. A list of four
// thus sets the symbols 16, 17, 18 and 0, in that order.
constexpr int clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Writes a match of the given length and distance with the given codes.
void put_match(bit_writer& w, const huff& lit, const huff& dist, int length, int distance) {
    // Length 258 has symbol 285 to itself, so it is picked up front, and the search stops at entry
    // 27. Length 12 ends at entry 8, since 11 <= 12 < 13, and is written as symbol 265 with the
    // extra bit 1. Lengths must be 3 to 258.
    int ls = length == 258 ? 28 : 0;
    while (ls < 27 && len_base[ls + 1] <= length) ls++;
    lit.put(w, 257 + ls);
    w.put(uint32_t(length - len_base[ls]), len_extra[ls]);
    // The largest base not above the distance wins: distance 6 ends at symbol 4 with base 5 and
    // the extra bit 1. The length with its extra bits has to be complete before the distance code
    // starts.
    int ds = 0;
    while (ds < 29 && dist_base[ds + 1] <= distance) ds++;
    dist.put(w, ds);
    w.put(uint32_t(distance - dist_base[ds]), dist_extra[ds]);
}

// Writes a stored block.
void put_stored(bit_writer& w, bool last, const std::string& data) {
    w.put(last, 1);
    w.put(0, 2);
    // The length fields of a stored block begin on a byte boundary, and raw needs one as well.
    w.align();
    size_t n = data.size();
    // The length, low byte first, and then its complement, which the decoder compares. For 11
    // bytes this is 0B 00 F4 FF. Two bytes hold the length, so data must not exceed 65535 bytes.
    w.raw({uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    w.raw(to_bytes(data));
}

// Writes a dynamic block header with a complete code-length code (symbols 0..12
// four bits, 13..18 five) and every code length as one symbol.
void put_dynamic_header(bit_writer& w, bool last, const std::vector<int>& lit,
                        const std::vector<int>& dist) {
    w.put(last, 1);
    w.put(2, 2);
    // The field holds the count less 257, so lit needs at least 257 entries, up to the
    // end-of-block symbol. The distance count is stored less 1 in the same way, and dist needs at
    // least one entry.
    w.put(uint32_t(lit.size() - 257), 5);
    w.put(uint32_t(dist.size() - 1), 5);
    w.put(15, 4);
    std::vector<int> cl(19);
    // Thirteen codes of 4 bits and six of 5 fill the code exactly, 13/16 + 6/32 = 1. Each length
    // from 0 to 15 can be sent as it is, so lit and dist may also describe codes that the decoder
    // must reject.
    for (int s = 0; s < 19; s++) cl[size_t(s)] = s < 13 ? 4 : 5;
    for (int i = 0; i < 19; i++) w.put(uint32_t(cl[size_t(clen_order[i])]), 3);
    huff c(cl);
    // The two lists form one sequence with no mark between them; the decoder splits it by the
    // counts sent above.
    for (int l : lit) c.put(w, l);
    for (int l : dist) c.put(w, l);
}

// Writes the start of a dynamic block with the given code-length code lengths
// (HCLEN of them, in transmission order).
void put_dynamic_start(bit_writer& w, int nlen, int ndist, const std::vector<int>& clen_in_order) {
    w.put(1, 1);
    w.put(2, 2);
    w.put(uint32_t(nlen - 257), 5);
    w.put(uint32_t(ndist - 1), 5);
    // Four bits hold the count less 4, so the list must have 4 to 19 entries. Code-length symbols
    // beyond the end of the list have length 0.
    w.put(uint32_t(clen_in_order.size() - 4), 4);
    for (int l : clen_in_order) w.put(uint32_t(l), 3);
}

// ---- Tests ---------------------------------------------------------------

// Runs before anything else in the program has decoded a fixed block.
TEST(InflateFirst, TwoThreadsDecodeFixedBlocksAtOnce) {
    bytes a = text_like(200000, 1), b = mixed(150000, 2);
    bytes za = zcompress(a, 6, Z_FIXED), zb = zcompress(b, 9, Z_FIXED);
    std::atomic<int> ready{0};
    outcome ra, rb;
    auto work = [&](const bytes& z, size_t n, outcome& r) {
        // Each thread reports in and then spins until the other has too, so the two decodes start
        // as close together as possible and can meet in any setup done on first use.
        ready++;
        while (ready.load() < 2) {
        }
        r = fast(z, n);
    };
    // std::thread copies its arguments, so the streams and the outcomes go in through reference
    // wrappers. They have to outlive the threads, which the joins below ensure before ra and rb
    // are read.
    std::thread t1(work, std::cref(za), a.size(), std::ref(ra));
    std::thread t2(work, std::cref(zb), b.size(), std::ref(rb));
    t1.join();
    t2.join();
    EXPECT_EQ(ra, success(a));
    EXPECT_EQ(rb, success(b));
}

TEST(InflateZlib, EveryLevelAndStrategy) {
    const bytes inputs[] = {{},
                            {'x'},
                            text_like(1000, 3),
                            random_bytes(3000, 4),
                            runs(20000, 5),
                            mixed(100000, 6),
                            text_like(300000, 7)};
    struct setting {
        int level, strategy;
    };
    std::vector<setting> settings;
    // Ten levels with the default strategy and three levels for each of four others make 22
    // settings, each tried on all seven inputs.
    for (int level = 0; level <= 9; level++) settings.push_back({level, Z_DEFAULT_STRATEGY});
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
        for (int level : {1, 6, 9}) settings.push_back({level, strategy});
    for (const bytes& in : inputs) {
        for (auto [level, strategy] : settings) {
            SCOPED_TRACE("size " + std::to_string(in.size()) + " level " + std::to_string(level) +
                         " strategy " + std::to_string(strategy));
            bytes z = zcompress(in, level, strategy);
            // The capacity is exactly the output size, so each stream must decode without a byte
            // of spare room.
            EXPECT_EQ(both(z, in.size()), success(in));
        }
    }
}

TEST(InflateZlib, LargeStreamsAndSmallWindows) {
    // The window is given as zlib's window bits: 15 allows distances up to 32768, 9 up to 512.
    // Level 0 stores the data, and since a stored block holds at most 65535 bytes, 2 MiB take many
    // blocks.
    struct big {
        bytes data;
        int level, strategy, window;
    } cases[] = {
        {text_like(6 << 20, 8), 6, Z_DEFAULT_STRATEGY, 15},
        {random_bytes(3 << 20, 9), 1, Z_DEFAULT_STRATEGY, 15},
        {mixed(4 << 20, 10), 9, Z_RLE, 15},
        {mixed(2 << 20, 11), 5, Z_DEFAULT_STRATEGY, 9},
        {runs(2 << 20, 12), 0, Z_DEFAULT_STRATEGY, 15},
    };
    for (const auto& c : cases) {
        bytes z = zcompress(c.data, c.level, c.strategy, c.window);
        // The fast decoder is compared with the original data here, not with the reference
        // decoder.
        EXPECT_EQ(fast(z, c.data.size()), success(c.data)) << "level " << c.level;
    }
}

// A stream that lacks any byte of its Deflate data fails; the Adler-32 value is never read.
TEST(InflateTruncation, EveryCutFailsUntilTheAdler) {
    bytes text = text_like(2500, 13);
    // Joins what a cut can fall into: an empty stored block, one with data, a fixed block with the
    // longest match, and a last stored block that follows a block ending inside a byte.
    bytes hand = [] {
        bit_writer w;
        put_stored(w, false, "");
        put_stored(w, false, "stored part");
        w.put(0, 1);
        w.put(1, 2);
        fixed_lit().put(w, 'q');
        put_match(w, fixed_lit(), fixed_dist(), 258, 1);
        fixed_lit().put(w, 256);
        put_stored(w, true, "end");
        // The four zero bytes take the place of the Adler-32, so the rule for the cut below holds
        // for this stream as for those from zlib.
        return w.finish(4);
    }();
    std::vector<bytes> streams = {zcompress(text, 1),
                                  zcompress(text, 6),
                                  zcompress(text, 9),
                                  zcompress(text, 6, Z_FIXED),
                                  zcompress(text, 0),
                                  zcompress(runs(3000, 14), 6, Z_RLE),
                                  hand};
    for (const bytes& z : streams) {
        // The capacity is above the output of every stream in the list, so a failure can come from
        // missing input but not from missing room.
        outcome whole = fast(z, 8192);
        ASSERT_EQ(whole.rc, inflate_result::ok);
        for (size_t cut = 0; cut <= z.size(); cut++) {
            outcome o = both(bytes(z.begin(), z.begin() + long(cut)), 8192);
            // The last four bytes are the Adler-32. In a stream of 100 bytes, cuts at 0 to 95 must
            // fail and cuts at 96 to 100 must give the whole output.
            EXPECT_EQ(o, cut + 4 >= z.size() ? whole : short_input) << "cut at " << cut;
        }
    }
}

// Output that ends exactly at the capacity fits; one byte more fails, whatever
// kind of block or symbol would overflow.
TEST(InflateCapacity, ExactFitAndOneByteShort) {
    bytes text = text_like(3000, 15);
    bytes r = runs(2000, 16);
    struct stream {
        bytes z, out;
    };
    std::vector<stream> streams = {{zcompress(text, 0), text},
                                   {zcompress(text, 6, Z_FIXED), text},
                                   {zcompress(text, 9), text},
                                   {zcompress(r, 6, Z_RLE), r},
                                   {zcompress({}, 6), {}}};
    for (const auto& s : streams) {
        // Starts with no room at all, which is already enough for the empty stream, and goes on to
        // nine bytes more than needed.
        for (uint64_t cap = 0; cap <= s.out.size() + 9; cap++) {
            outcome o = both(s.z, cap);
            EXPECT_EQ(o, cap >= s.out.size() ? success(s.out) : no_room) << "capacity " << cap;
        }
    }
}

// A failure says why: only output_full is worth another attempt with a
// larger block, and input_short and refused come back the same with any.
TEST(InflateCapacity, FailureTellsWhetherMoreRoomHelps) {
    bytes text = text_like(3000, 15);
    // Level 0 gives stored blocks and level 6 compressed ones, so the results are checked on both
    // ways of writing output.
    for (int level : {0, 6}) {
        bytes z = zcompress(text, level);
        struct row {
            bytes in;
            uint64_t cap;
            inflate_result want;
        };
        const std::vector<row> rows = {
            {z, text.size() - 1, inflate_result::output_full}, // one byte short
            {z, 0, inflate_result::output_full},               // no room at all
            {bytes(z.begin(), z.end() - 10), text.size(), inflate_result::input_short}, // cut
            {bytes{0x78}, text.size(), inflate_result::input_short},                    // no header
            {bytes{0x78, 0xBC, 0x01}, text.size(), inflate_result::refused}, // dictionary
        };
        for (const row& r : rows) {
            // Each row is decoded twice, first at its own capacity and then with four times the
            // size of the text. Only the rows that want output_full may change their result. The
            // row cut by 10 bytes loses the Adler-32 and 6 bytes of Deflate data.
            std::vector<uint8_t> small(r.cap), big(text.size() * 4);
            uint64_t n = 0;
            EXPECT_EQ(
                folvane::inflate_decompress(r.in.data(), r.in.size(), small.data(), r.cap, &n),
                r.want)
                << "level " << level << " capacity " << r.cap;
            inflate_result more =
                folvane::inflate_decompress(r.in.data(), r.in.size(), big.data(), big.size(), &n);
            if (r.want == inflate_result::output_full) {
                EXPECT_EQ(more, inflate_result::ok);
            } else {
                EXPECT_EQ(more, r.want);
            }
        }
    }
}

TEST(InflateHeader, LightCheck) {
    bytes good = zcompress(to_bytes("header check"), 6);
    // Replaces the two header bytes and keeps the Deflate data, so a changed result can come from
    // the header alone.
    auto with = [&](uint8_t b0, uint8_t b1) {
        bytes z = good;
        z[0] = b0;
        z[1] = b1;
        return z;
    };
    bytes no_adler(good.begin(), good.end() - 4);
    bytes bad_adler = good;
    bad_adler.back() ^= 0x55;
    bytes trailing = good;
    trailing.insert(trailing.end(), {1, 2, 3});
    const outcome ok = success(to_bytes("header check"));
    // Two things in the header count: the low four bits of the first byte must be 8, and bit 0x20
    // of the second must be clear. The length is looked at first, so a single byte is short input,
    // not refused. Window size, level and check value may hold anything.
    struct hcase {
        const char* name;
        bytes z;
        outcome want;
    } cases[] = {
        {"empty", {}, short_input},
        {"one byte", {0x78}, short_input},
        {"header only", {0x78, 0x9C}, short_input},
        {"method 7", with(0x77, 0x9C), refused},
        {"method 9", with(0x79, 0x9C), refused},
        {"method 15", with(0x7F, 0x9C), refused},
        {"preset dictionary", with(0x78, 0xBC), refused},
        {"preset dictionary, other bits", with(0x78, 0x20), refused},
        {"wrong check value", with(0x78, 0x00), ok},
        {"window bits not checked", with(0xF8, 0x01), ok},
        {"level bits ignored", with(0x08, 0xC0), ok},
        {"no Adler-32", no_adler, ok},
        {"wrong Adler-32", bad_adler, ok},
        {"bytes after the stream", trailing, ok},
    };
    for (const auto& c : cases) EXPECT_EQ(both(c.z, 100), c.want) << c.name;
}

TEST(InflateHeader, CapacityBound) {
    bytes data = to_bytes("bounded");
    bytes z = zcompress(data, 6);
    const uint64_t gib = 0x40000000;

    // One byte over the bound fails before anything is read or written.
    uint8_t small[16];
    // The array has 16 bytes while the call claims more than a gibibyte, so the test relies on the
    // refusal coming before any write. The fill value shows a write if there was one.
    std::memset(small, 0xEE, sizeof small);
    uint64_t produced = 5;
    EXPECT_EQ(folvane::inflate_decompress(z.data(), z.size(), small, gib + 1, &produced),
              inflate_result::refused);
    EXPECT_EQ(produced, 0u);
    EXPECT_TRUE(std::all_of(small, small + sizeof small, [](uint8_t c) { return c == 0xEE; }));
    EXPECT_EQ(inflate_ref::decompress(z.data(), z.size(), small, gib + 1, &produced),
              inflate_result::refused);

    // Exactly the bound is accepted; the block is reserved, only touched pages are backed.
    void* p = mmap(nullptr, gib, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* big = static_cast<uint8_t*>(p);
    EXPECT_EQ(folvane::inflate_decompress(z.data(), z.size(), big, gib, &produced),
              inflate_result::ok);
    // The checks after the mapping do not leave the test when they fail, so munmap is still
    // reached.
    EXPECT_EQ(bytes(big, big + produced), data);
    munmap(p, gib);
}

// Bad data keeps the output before it; the good blocks beside the bad ones
// decode whole. Every case follows a good stored block "hello".
TEST(InflateCorrupt, StopsKeepThePrefix) {
    const huff& fl = fixed_lit();
    const huff& fd = fixed_dist();
    const inflate_result good = inflate_result::ok;
    // A case without a result of its own expects bad_data. The expected output is "hello" and then
    // after, for the stopped cases and the good ones alike.
    struct scase {
        const char* name;
        std::function<void(bit_writer&)> write;
        std::string after; // output of the broken block before the stop, or of a good one
        inflate_result result = inflate_result::bad_data;
    } cases[] = {
        {"stored NLEN low byte wrong",
         [](bit_writer& w) {
             w.put(1, 1);
             w.put(0, 2);
             w.align();
             // The complement of 5 is FA FF, so a single bit of the low byte is wrong here; the
             // next case has its wrong bit in the high byte. None of "world" may be put out.
             w.raw({5, 0, 0xFB, 0xFF, 'w', 'o', 'r', 'l', 'd'});
         },
         ""},
        {"stored NLEN high byte wrong",
         [](bit_writer& w) {
             w.put(1, 1);
             w.put(0, 2);
             w.align();
             w.raw({5, 0, 0xFA, 0xFE, 'w', 'o', 'r', 'l', 'd'});
         },
         ""},
        {"stored length 0", [](bit_writer& w) { put_stored(w, true, ""); }, "", good},
        {"block type 3",
         [](bit_writer& w) {
             w.put(1, 1);
             w.put(3, 2);
         },
         ""},
        {"HLIT 287",
         [](bit_writer& w) {
             w.put(1, 1);
             w.put(2, 2);
             // 257 + 30 = 287, one more than the 286 symbols allowed. The other two counts are
             // written too, because they are read before the check.
             w.put(30, 5);
             w.put(0, 5);
             w.put(0, 4);
         },
         ""},
        {"HDIST 31",
         [](bit_writer& w) {
             w.put(1, 1);
             w.put(2, 2);
             w.put(0, 5);
             // 1 + 30 = 31 distance codes, one more than allowed.
             w.put(30, 5);
             w.put(0, 4);
         },
         ""},
        {"code-length code incomplete",
         [](bit_writer& w) {
             // Symbol 0 alone gets one bit, which leaves half the code unused. A code-length code
             // must be complete, while the other two codes may consist of a single 1-bit code.
             put_dynamic_start(w, 257, 1, {0, 0, 0, 1});
         },
         ""},
        {"code-length code over-subscribed",
         [](bit_writer& w) {
             put_dynamic_start(w, 257, 1, {1, 1, 1, 0});
         },
         ""},
        {"code-length code empty, so no symbol decodes",
         [](bit_writer& w) {
             // A code with no symbols passes the check for completeness, so the stop comes when
             // the first code length is decoded.
             put_dynamic_start(w, 257, 1, {0, 0, 0, 0});
         },
         ""},
        {"repeat 16 first",
         [](bit_writer& w) {
             put_dynamic_start(w, 257, 1, {1, 0, 0, 1}); // 0 -> "0", 16 -> "1"
             w.put(1, 1);
             w.put(0, 2);
         },
         ""},
        {"repeat 18 past the count",
         [](bit_writer& w) {
             put_dynamic_start(w, 257, 1, {0, 0, 1, 1}); // 0 -> "0", 18 -> "1"
             w.put(1, 1);
             // Symbol 18 repeats zero 11 + 127 = 138 times. Twice that is 276, past the 257 + 1 =
             // 258 lengths expected, so the second repeat stops the block.
             w.put(127, 7);
             w.put(1, 1);
             w.put(127, 7);
         },
         ""},
        {"no code for end of block",
         [](bit_writer& w) {
             // The code for the symbols 0 and 1 is complete in itself, so the missing end-of-block
             // code is the one reason to stop.
             put_dynamic_header(w, true, lengths_of(257, {{0, 1}, {1, 1}}), {1});
         },
         ""},
        {"lit/len code over-subscribed",
         [](bit_writer& w) {
             put_dynamic_header(w, true, lengths_of(257, {{0, 1}, {1, 1}, {256, 1}}), {1});
         },
         ""},
        {"lit/len code incomplete with two 2-bit codes",
         [](bit_writer& w) {
             // Two 2-bit codes fill half of the code. An incomplete code passes only if it has no
             // code longer than one bit, which the next case shows.
             put_dynamic_header(w, true, lengths_of(257, {{0, 2}, {256, 2}}), {1});
         },
         ""},
        {"lit/len code of a single 1-bit code is accepted",
         [](bit_writer& w) {
             // Besides the single 1-bit code, the block has an empty distance code, which is
             // allowed as long as no match is decoded. The block is not the last, so the "!" shows
             // that decoding goes on at the right bit.
             put_dynamic_header(w, false, lengths_of(257, {{256, 1}}), {0});
             w.put(0, 1);
             put_stored(w, true, "!");
         },
         "!", good},
        {"lit/len single code, a 1 bit has no code",
         [](bit_writer& w) {
             put_dynamic_header(w, true, lengths_of(257, {{256, 1}}), {0});
             w.put(1, 1);
         },
         ""},
        {"distance code of a single 1-bit code is accepted",
         [](bit_writer& w) {
             // The codes are 0 for 'a', 10 for the end of block and 11 for a match of length 3.
             // One 'a' and a copy of three from distance 1 give "aaaa".
             huff lit(lengths_of(258, {{'a', 1}, {256, 2}, {257, 2}}));
             huff dist({1});
             put_dynamic_header(w, true, lit.lens, dist.lens);
             lit.put(w, 'a');
             put_match(w, lit, dist, 3, 1);
             lit.put(w, 256);
         },
         "aaaa", good},
        {"distance single code, a 1 bit has no code",
         [](bit_writer& w) {
             huff lit(lengths_of(258, {{'a', 1}, {256, 2}, {257, 2}}));
             put_dynamic_header(w, true, lit.lens, {1});
             lit.put(w, 'a');
             // The length is already decoded when the distance turns out to have no code; nothing
             // of the match may be put out, so "a" stays the last byte.
             lit.put(w, 257);
             w.put(1, 1);
         },
         "a"},
        {"distance code incomplete with two 2-bit codes",
         [](bit_writer& w) {
             put_dynamic_header(w, true, lengths_of(258, {{'a', 1}, {256, 2}, {257, 2}}), {2, 2});
         },
         ""},
        {"distance code over-subscribed",
         [](bit_writer& w) {
             put_dynamic_header(w, true, lengths_of(258, {{'a', 1}, {256, 2}, {257, 2}}),
                                {1, 1, 1});
         },
         ""},
        {"empty distance code is accepted for literals",
         [](bit_writer& w) {
             huff lit(lengths_of(257, {{'a', 1}, {256, 1}}));
             put_dynamic_header(w, true, lit.lens, {0});
             lit.put(w, 'a');
             lit.put(w, 'a');
             lit.put(w, 256);
         },
         "aa", good},
        {"empty distance code, a match has no distance",
         [](bit_writer& w) {
             huff lit(lengths_of(258, {{'a', 1}, {256, 2}, {257, 2}}));
             put_dynamic_header(w, true, lit.lens, {0});
             lit.put(w, 'a');
             lit.put(w, 257);
         },
         "a"},
        {"repeats reaching the count exactly",
         [](bit_writer& w) {
             // Code-length code: 0, 2, 16, 18 with two bits each.
             std::vector<int> cl(19, 0);
             for (int s : {0, 2, 16, 18}) cl[size_t(s)] = 2;
             std::vector<int> in_order;
             for (int i = 0; i < 19; i++) in_order.push_back(cl[size_t(clen_order[i])]);
             put_dynamic_start(w, 260, 4, in_order);
             huff c(cl);
             c.put(w, 18);
             w.put(127, 7); // 138 zeros
             c.put(w, 18);
             w.put(107, 7); // 118 zeros: symbols 0..255
             c.put(w, 2);   // 256
             c.put(w, 16);
             w.put(0, 2); // 257..259
             // The previous length is still 2 from the literal/length part, and the repeat carries
             // it over into the distance part. The counts add up to 138 + 118 + 1 + 3 + 4 = 264,
             // which is 260 + 4.
             c.put(w, 16);
             w.put(1, 2); // distances 0..3
             huff lit(lengths_of(260, {{256, 2}, {257, 2}, {258, 2}, {259, 2}}));
             huff dist({2, 2, 2, 2});
             // The output so far is "hello", so a match of 4 at distance 2 copies "lo" and then
             // the bytes it has just written.
             put_match(w, lit, dist, 4, 2);
             lit.put(w, 256);
         },
         "lolo", good},
        {"repeat 16 past the count",
         [](bit_writer& w) {
             std::vector<int> cl(19, 0);
             for (int s : {0, 2, 16, 18}) cl[size_t(s)] = 2;
             std::vector<int> in_order;
             for (int i = 0; i < 19; i++) in_order.push_back(cl[size_t(clen_order[i])]);
             put_dynamic_start(w, 260, 4, in_order);
             huff c(cl);
             c.put(w, 18);
             w.put(127, 7);
             c.put(w, 18);
             w.put(107, 7);
             c.put(w, 2);
             c.put(w, 16);
             w.put(0, 2);
             c.put(w, 16);
             // 3 + 2 = 5 lengths where four are left, so the sum would be 265 against 264.
             w.put(2, 2); // five, one past the count
         },
         ""},
        {"distance back to the first byte",
         [&](bit_writer& w) {
             w.put(1, 1);
             w.put(1, 2);
             fl.put(w, 'x');
             // Six bytes are out, "hello" and 'x', so distance 6 reaches the 'h' and the copy is
             // "hel". Distance 7 in the next case lies before the start.
             put_match(w, fl, fd, 3, 6);
             fl.put(w, 256);
         },
         "xhel", good},
        {"distance before the first byte",
         [&](bit_writer& w) {
             w.put(1, 1);
             w.put(1, 2);
             fl.put(w, 'x');
             put_match(w, fl, fd, 3, 7);
             fl.put(w, 256);
         },
         "x"},
        {"length symbol 286",
         [&](bit_writer& w) {
             w.put(1, 1);
             w.put(1, 2);
             fl.put(w, 'y');
             // The symbol has a fixed code, so it decodes, and it is the range check on length
             // symbols that stops the block.
             fl.put(w, 286);
         },
         "y"},
        {"length symbol 287",
         [&](bit_writer& w) {
             w.put(1, 1);
             w.put(1, 2);
             fl.put(w, 'y');
             fl.put(w, 287);
         },
         "y"},
        {"fixed distance code 30",
         [&](bit_writer& w) {
             w.put(1, 1);
             w.put(1, 2);
             fl.put(w, 'z');
             fl.put(w, 257);
             fd.put(w, 30);
         },
         "z"},
        {"fixed distance code 31",
         [&](bit_writer& w) {
             w.put(1, 1);
             w.put(1, 2);
             fl.put(w, 'z');
             // Symbol 260 stands for length 6 and has no extra bits, so the distance code follows
             // directly.
             fl.put(w, 260);
             fd.put(w, 31);
         },
         "z"},
    };
    for (const auto& c : cases) {
        bit_writer w;
        put_stored(w, false, "hello");
        c.write(w);
        // The zero bytes leave enough input behind the broken symbol. Cases where no code matches
        // need 15 bits before they count as bad data, and would give input_short without this
        // padding.
        bytes z = w.finish(4);
        bytes out = to_bytes("hello" + c.after);
        EXPECT_EQ(both(z, 1000), (outcome{c.result, out.size(), out})) << c.name;
    }
}

// Where a bit sequence has no code, the decoder has read 15 bits before it
// knows; with fewer left in the input it has run out instead.
TEST(InflateCorrupt, NoCodeNeedsFifteenBits) {
    const huff& fl = fixed_lit();
    const huff& fd = fixed_dist();
    struct ncase {
        const char* name;
        std::function<void(bit_writer&)> lead; // writes up to the symbol with no code
        std::function<void(bit_writer&)> bad;  // its first bits
    } cases[] = {
        {"fixed distance 30",
         [&](bit_writer& w) {
             w.put(1, 1);
             w.put(1, 2);
             fl.put(w, 257);
         },
         [&](bit_writer& w) { fd.put(w, 30); }},
        {"single lit/len code",
         [](bit_writer& w) {
             put_dynamic_header(w, true, lengths_of(257, {{256, 1}}), {0});
         },
         [](bit_writer& w) { w.put(1, 1); }},
        {"empty distance code",
         [](bit_writer& w) {
             huff lit(lengths_of(258, {{'a', 1}, {256, 2}, {257, 2}}));
             put_dynamic_header(w, true, lit.lens, {0});
             lit.put(w, 257);
         },
         [](bit_writer&) {}},
        {"empty code-length code",
         [](bit_writer& w) {
             put_dynamic_start(w, 257, 1, {0, 0, 0, 0});
         },
         [](bit_writer&) {}},
    };
    for (const auto& c : cases) {
        for (int start_pad = 0; start_pad < 8; start_pad++) {
            bit_writer w;
            put_stored(w, false, "hi");
            // Shift the block to start at every bit offset: empty fixed blocks of 10 bits.
            for (int i = 0; i < start_pad; i++) {
                w.put(0, 1);
                w.put(1, 2);
                fl.put(w, 256);
            }
            c.lead(w);
            // The position of the first bit of the symbol that has no code; the bits left in the
            // input are counted from here.
            size_t at = w.bit_pos();
            c.bad(w);
            for (size_t pad = 0; pad <= 3; pad++) {
                // The first finish pads the writer to a byte, and the later ones differ from it
                // just in the zero bytes behind.
                bytes z = w.finish(pad);
                size_t avail = (z.size() - 2) * 8 - at;
                // With 13 bits left the decoder runs out of input and gives no output at all; one
                // more byte makes it 21 bits, and it stops at bad data and keeps "hi".
                outcome want = avail >= 15 ? stopped(to_bytes("hi")) : short_input;
                EXPECT_EQ(both(z, 100), want) << c.name << ", " << avail << " bits left";
            }
        }
    }
}

// The checks of a block header and of a match come in a fixed order.
TEST(InflateCorrupt, OrderOfChecks) {
    const huff& fl = fixed_lit();
    const huff& fd = fixed_dist();
    // HLIT too large, but HDIST and HCLEN are read first.
    for (size_t pad = 0; pad <= 2; pad++) {
        bit_writer w;
        put_stored(w, false, "ab");
        w.put(1, 1);
        w.put(2, 2);
        // 257 + 31 = 288 is too many. The stored block ends on a byte boundary, and these 3 + 5
        // bits fill one byte, so the 9 bits of the other two counts need two more bytes. That is
        // why the result changes at pad 2.
        w.put(31, 5);
        bytes z = w.finish(pad);
        EXPECT_EQ(both(z, 100), pad == 2 ? stopped(to_bytes("ab")) : short_input) << pad;
    }
    // A repeat 16 with no previous length stops before its two extra bits are read.
    for (int shift = 0; shift < 8; shift++) {
        bit_writer w;
        put_stored(w, false, "ab");
        for (int i = 0; i < shift; i++) {
            w.put(0, 1);
            w.put(1, 2);
            fl.put(w, 256);
        }
        put_dynamic_start(w, 257, 1, {1, 0, 0, 1}); // 0 -> "0", 16 -> "1"
        // The block takes 30 bits up to here. With one empty fixed block of 10 bits before it,
        // that makes 40 and the input ends right after this bit, so reading the two extra bits
        // first would give input_short.
        w.put(1, 1);
        EXPECT_EQ(both(w.finish(0), 100), stopped(to_bytes("ab"))) << shift;
    }
    // A distance too far back stops even when the match would not fit.
    {
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        fl.put(w, 'a');
        // One byte is out and the distance is 2. The match would need 11 bytes of room, more than
        // both capacities below, yet the distance decides the result.
        put_match(w, fl, fd, 10, 2);
        fl.put(w, 256);
        bytes z = w.finish();
        EXPECT_EQ(both(z, 1), stopped(to_bytes("a")));
        EXPECT_EQ(both(z, 5), stopped(to_bytes("a")));
    }
    // A good match that does not fit fails before any of it is written.
    {
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        fl.put(w, 'a');
        put_match(w, fl, fd, 10, 1);
        // With room for the 11 bytes the match is written and this symbol stops the block; with 10
        // the decoder must give up before it gets here.
        fl.put(w, 287);
        bytes z = w.finish();
        EXPECT_EQ(both(z, 10), no_room);
        EXPECT_EQ(both(z, 11), stopped(to_bytes("aaaaaaaaaaa")));
    }
    // A literal into a full block fails even though a stop follows.
    {
        bit_writer w;
        w.put(1, 1);
        w.put(1, 2);
        fl.put(w, 'a');
        fl.put(w, 'b');
        fl.put(w, 286);
        bytes z = w.finish();
        // With one byte of room the 'b' fails first. With two, both literals fit and symbol 286 is
        // what ends the decoding.
        EXPECT_EQ(both(z, 1), no_room);
        EXPECT_EQ(both(z, 2), stopped(to_bytes("ab")));
    }
}

// Random complete codes of every shape up to 15 bits, used by valid blocks:
// the decoders agree with each other, with zlib and with the intended output.
TEST(InflateRandomCodes, ValidDynamicBlocks) {
    std::mt19937 rng(2024);
    // Leaf depths of a random full binary tree no deeper than 15; deep ones often.
    auto shape = [&](size_t leaves) {
        // Each step turns one leaf into two that lie one level deeper, so the code stays complete:
        // {0} becomes {1, 1} and then, for example, {2, 1, 2}. Choosing the deepest leaf half of
        // the time makes long codes frequent.
        std::vector<int> d{0};
        while (d.size() < leaves) {
            size_t i = rng() % 2 ? size_t(std::max_element(d.begin(), d.end()) - d.begin())
                                 : rng() % d.size();
            // A leaf at depth 15 cannot be split, as no code may be longer. The shallowest leaf is
            // then below 15, since a tree with all leaves at 15 would have 32768 of them and at
            // most 286 are asked for.
            if (d[i] >= 15) i = size_t(std::min_element(d.begin(), d.end()) - d.begin());
            d[i]++;
            d.push_back(d[i]);
        }
        return d;
    };
    auto assign = [&](size_t n, size_t used, int must) {
        std::vector<int> syms(n);
        for (size_t i = 0; i < n; i++) syms[i] = int(i);
        std::shuffle(syms.begin(), syms.end(), rng);
        // The first used entries of the shuffled list get the codes, so moving must to the front
        // guarantees it one. The literal/length code needs this for symbol 256; -1 asks for no
        // such symbol.
        if (must >= 0) std::iter_swap(syms.begin(), std::find(syms.begin(), syms.end(), must));
        std::vector<int> depth = shape(used), lens(n, 0);
        for (size_t i = 0; i < used; i++) lens[size_t(syms[i])] = depth[i];
        return lens;
    };
    for (int iter = 0; iter < 300; iter++) {
        size_t nlen = 257 + rng() % 30, ndist = 1 + rng() % 30;
        huff lit(assign(nlen, 2 + rng() % (nlen - 1), 256));
        // With one distance symbol a single 1-bit code is used, the incomplete form that is
        // allowed. It also keeps the modulo below from being taken by 0.
        huff dist(ndist == 1 ? std::vector<int>{1} : assign(ndist, 2 + rng() % (ndist - 1), -1));
        bit_writer w;
        put_dynamic_header(w, true, lit.lens, dist.lens);
        std::vector<int> lits, lens, dists;
        for (size_t s = 0; s < nlen; s++)
            if (lit.lens[s]) (s < 256 ? lits : lens).push_back(int(s));
        for (size_t s = 0; s < ndist; s++)
            if (dist.lens[s]) dists.push_back(int(s));
        // Symbol 256 has a code and so was collected among the lengths, but it ends the block and
        // must not be drawn as a match.
        std::erase(lens, 256);
        bytes want;
        for (int k = 0, n = int(rng() % 400); k < n; k++) {
            if (!lits.empty() && (rng() % 2 || want.empty() || lens.empty())) {
                int s = lits[rng() % lits.size()];
                lit.put(w, s);
                want.push_back(uint8_t(s));
                continue;
            }
            // Reached without a match to write only when there is no literal to choose either, so
            // the block ends early, possibly empty.
            if (lens.empty() || want.empty()) break;
            int ls = lens[rng() % lens.size()] - 257, ds = dists[rng() % dists.size()];
            int length = len_base[ls] + int(rng() % (1u << len_extra[ls]));
            int distance = dist_base[ds] + int(rng() % (1u << dist_extra[ds]));
            if (length == 258 && ls == 27) length = 257; // 258 is symbol 285's
            // The output does not reach back that far yet. Nothing has been written for this
            // round, so it can be dropped without harm to the stream.
            if (distance > int(want.size())) continue;
            // put_match finds the symbols again from the two numbers and comes to the same ls and
            // ds, which are known to have codes. The correction of 258 above is needed for this
            // too, because symbol 285 may have none.
            put_match(w, lit, dist, length, distance);
            // Byte by byte, so that a match longer than its distance repeats bytes it has just
            // added, as the decoders do.
            for (int i = 0; i < length; i++) want.push_back(want[want.size() - size_t(distance)]);
        }
        lit.put(w, 256);
        // No padding, since the real Adler-32 follows, high byte first. The two decoders ignore
        // it, but uncompress below checks it.
        bytes z = w.finish(0);
        uLong a = adler32(1, want.data(), uInt(want.size()));
        z.insert(z.end(), {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
        ASSERT_EQ(both(z, want.size()), success(want)) << "iteration " << iter;
        // One byte more than expected, so that too long an output would show in zlen, which
        // uncompress sets to the size it wrote.
        bytes zout(want.size() + 1);
        uLongf zlen = uLongf(zout.size());
        ASSERT_EQ(uncompress(zout.data(), &zlen, z.data(), uLong(z.size())), Z_OK);
        zout.resize(zlen);
        ASSERT_EQ(zout, want);
    }
}

// Damaged streams: whatever happens, the fast decoder answers exactly as the
// bit-serial one, in result, produced count and bytes.
TEST(InflateMutation, FastMatchesReference) {
    std::vector<std::pair<bytes, size_t>> bases; // stream and its intact output size
    const bytes inputs[] = {text_like(600, 17), mixed(3000, 18), runs(1500, 19),
                            random_bytes(300, 20), text_like(40, 21)};
    // Five inputs with four levels and four strategies give 80 intact streams to damage.
    for (const bytes& in : inputs)
        for (int level : {0, 1, 6, 9})
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE})
                bases.emplace_back(zcompress(in, level, strategy), in.size());
    std::mt19937 rng(77);
    for (int iter = 0; iter < 4000; iter++) {
        const auto& [base, out_size] = bases[rng() % bases.size()];
        // The damage goes to a copy, so the streams in bases stay intact for later rounds.
        bytes z = base;
        for (int m = 0, n = 1 + int(rng() % 3); m < n; m++) {
            switch (rng() % 4) {
            case 0: // flip a bit, often early where the block headers are
            case 1: {
                size_t span = rng() % 2 ? std::min<size_t>(z.size(), 40) : z.size();
                // An earlier round of this loop may have cut the stream to nothing, and a modulo
                // by 0 must not happen then.
                if (span) z[rng() % span] ^= uint8_t(1u << (rng() % 8));
                break;
            }
            case 2:
                if (!z.empty()) z[rng() % z.size()] = uint8_t(rng());
                break;
            default:
                // The new size is between 0 and the present one, so this cuts the stream or leaves
                // it, but does not lengthen it.
                z.resize(rng() % (z.size() + 1));
            }
        }
        // Exactly enough for the intact stream, ample room, or a random amount up to the intact
        // size, so that damage also meets a full output.
        uint64_t caps[] = {out_size, out_size + 1000, rng() % (out_size + 1)};
        both(z, caps[rng() % 3]);
        // The checks in both record a failure and go on, so this ends the test at the first
        // difference and names the round that caused it.
        if (::testing::Test::HasFailure()) FAIL() << "iteration " << iter;
    }
    // Random bytes after a good header, biased towards dynamic blocks.
    for (int iter = 0; iter < 3000; iter++) {
        bytes z = random_bytes(2 + rng() % 200, rng());
        z[0] = 0x78;
        z[1] = 0x9C;
        // The two bits after the lowest one are the block type: clearing both and setting the
        // upper gives type 2. 0xFF becomes 0xFD, for example, and the last-block bit keeps its
        // random value.
        if (z.size() > 2 && rng() % 2) z[2] = uint8_t((z[2] & ~6u) | 4u);
        both(z, rng() % 3000);
        if (::testing::Test::HasFailure()) FAIL() << "random iteration " << iter;
    }
}

} // namespace
