// The /LZWDecode filter: 9- to 12-bit codes read most significant bit first into
// a string table of 4096 entries, with both /EarlyChange widenings.
#include "filters/filters.hpp"
#include "filters/output.hpp"

#include <array>
#include <bit>

namespace folvane {
namespace {

constexpr unsigned clear_code = 256;
constexpr unsigned end_code = 257;
constexpr unsigned first_free = 258;
constexpr unsigned table_size = 4096;
constexpr int max_width = 12;

// Each string is the string of its prefix code followed by one byte; its length
// lets it be written backwards from its last byte without recursion.
struct entry {
    uint16_t prefix;
    uint16_t length;
    uint8_t last;
};

struct table {
    std::array<entry, table_size> entries;
    unsigned next = first_free; // the code the next string gets; table_size when full

    table() {
        for (unsigned c = 0; c < 256; ++c) entries[c] = {0, 1, static_cast<uint8_t>(c)};
    }

    // Adds the string of `prefix` followed by `last`, unless the table is full.
    void add(unsigned prefix, uint8_t last) {
        if (next >= table_size) return;
        entries[next] = {static_cast<uint16_t>(prefix),
                         static_cast<uint16_t>(entries[prefix].length + 1), last};
        ++next;
    }

    // Writes the string of `code` (below `next`) into buf, returning its length.
    // A string is at most one byte longer than one added before it, so the
    // longest has fewer than table_size bytes.
    size_t write(unsigned code, std::array<uint8_t, table_size>& buf) const {
        const size_t length = entries[code].length;
        for (size_t i = length; i-- > 0;) {
            buf[i] = entries[code].last;
            code = entries[code].prefix;
        }
        return length;
    }
};

// Reads codes of a given width, most significant bit first.
class code_reader {
  public:
    code_reader(const uint8_t* in, size_t n) : in_(in), n_(n) {}

    // False at the end of the input, where fewer than `width` bits are left.
    bool read(int width, unsigned& code) {
        while (bits_ < width) {
            if (pos_ == n_) return false;
            acc_ = (acc_ << 8) | in_[pos_++];
            bits_ += 8;
        }
        bits_ -= width;
        code = (acc_ >> bits_) & ((1u << width) - 1);
        acc_ &= (1u << bits_) - 1; // keeps at most 7 bits between reads
        return true;
    }

  private:
    const uint8_t* in_;
    size_t n_;
    size_t pos_ = 0;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

} // namespace

filter_result lzw_decode(const uint8_t* in, size_t n, bool early_change, std::vector<uint8_t>& out,
                         size_t cap) {
    filters_detail::capped_output sink(out, cap, n);
    table t;
    std::array<uint8_t, table_size> buf;
    code_reader reader(in, n);
    const unsigned early = early_change ? 1 : 0;
    bool have_prev = false; // false at the start and after a clear code
    unsigned prev = 0;
    uint8_t prev_first = 0; // the first byte of the previous code's string
    for (;;) {
        // The width holds the highest code the encoder may have written: the
        // decoder's table runs one string behind the encoder's, and with
        // early change the encoder widens one code sooner still.
        const int width = std::min(max_width, static_cast<int>(std::bit_width(t.next + early)));
        unsigned code = 0;
        if (!reader.read(width, code)) return filter_result::ok; // marker missing
        if (code == end_code) return filter_result::ok;
        if (code == clear_code) {
            t.next = first_free;
            have_prev = false;
            continue;
        }
        size_t length = 0;
        if (code < t.next) {
            length = t.write(code, buf);
            if (have_prev) t.add(prev, buf[0]);
        } else if (code == t.next && have_prev) {
            // The string the encoder added just before writing its code: the
            // previous string followed by its own first byte.
            t.add(prev, prev_first);
            length = t.write(code, buf);
        } else {
            return filter_result::bad_data;
        }
        if (!sink.put(buf.data(), length)) return filter_result::output_full;
        prev = code;
        prev_first = buf[0];
        have_prev = true;
    }
}

} // namespace folvane
