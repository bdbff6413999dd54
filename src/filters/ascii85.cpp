// The /ASCII85Decode filter: base-85 groups of five characters to four bytes,
// 'z' for four zero bytes, a shorter last group, "~>" ending the data.
#include "filters/filters.hpp"
#include "filters/output.hpp"

namespace folvane {
namespace {

// Outputs the first `count` bytes of a group's value, most significant first.
bool put_group(filters_detail::capped_output& sink, uint32_t value, int count) {
    for (int k = 0; k < count; ++k) {
        if (!sink.put(static_cast<uint8_t>(value >> (24 - 8 * k)))) return false;
    }
    return true;
}

} // namespace

filter_result ascii85_decode(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t cap) {
    filters_detail::capped_output sink(out, cap, n / 5 * 4 + 4);
    uint64_t value = 0; // 85^5 < 2^33: no group overflows this
    int digits = 0;     // characters of the group read so far
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = in[i];
        if (filters_detail::is_white(c)) continue;
        // '~' starts the end marker; what follows it is not data, whatever it is.
        if (c == '~') break;
        if (c == 'z') {
            // Encoders write 'z' only in place of a whole group.
            if (digits != 0) return filter_result::bad_data;
            if (!sink.fill(0, 4)) return filter_result::output_full;
            continue;
        }
        if (c < '!' || c > 'u') return filter_result::bad_data;
        value = value * 85 + (c - '!');
        if (++digits < 5) continue;
        if (value > 0xFFFFFFFFu) return filter_result::bad_data;
        if (!put_group(sink, static_cast<uint32_t>(value), 4)) return filter_result::output_full;
        value = 0;
        digits = 0;
    }
    if (digits == 0) return filter_result::ok;
    // A last group of k characters stands for k - 1 bytes: it is padded with the
    // highest digit, which rounds the value up past what the dropped bytes held.
    // One character alone holds less than a byte and no encoder writes it.
    if (digits == 1) return filter_result::bad_data;
    for (int k = digits; k < 5; ++k) value = value * 85 + 84;
    if (value > 0xFFFFFFFFu) return filter_result::bad_data;
    if (!put_group(sink, static_cast<uint32_t>(value), digits - 1))
        return filter_result::output_full;
    return filter_result::ok;
}

} // namespace folvane
