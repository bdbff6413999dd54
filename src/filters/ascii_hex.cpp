// The /ASCIIHexDecode filter: hex digit pairs to bytes, white space passed over,
// ">" or the end of the input ending the data.
#include "filters/filters.hpp"
#include "filters/output.hpp"

namespace folvane {
namespace {

// The value of a hex digit of either case, or -1 for any other byte.
int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

filter_result ascii_hex_decode(const uint8_t* in, size_t n, std::vector<uint8_t>& out, size_t cap) {
    filters_detail::capped_output sink(out, cap, n / 2 + 1);
    int high = -1; // the first digit of a pair, while the second is awaited
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = in[i];
        if (filters_detail::is_white(c)) continue;
        if (c == '>') break;
        const int v = hex_value(c);
        // A half pair before a bad byte is not output: only whole bytes stand.
        if (v < 0) return filter_result::bad_data;
        if (high < 0) {
            high = v;
            continue;
        }
        if (!sink.put(static_cast<uint8_t>(high << 4 | v))) return filter_result::output_full;
        high = -1;
    }
    // An odd last digit counts as followed by 0, at the marker or at the end of the input.
    if (high >= 0 && !sink.put(static_cast<uint8_t>(high << 4))) return filter_result::output_full;
    return filter_result::ok;
}

} // namespace folvane
