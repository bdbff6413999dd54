// A structure stream's filter chain read from its dictionary, and its data
// decoded step by step within the caller's limits.
#include "filters/decode.hpp"

#include "doc/dict.hpp"
#include "filters/filters.hpp"
#include "inflate/inflate.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace folvane {

namespace {

// The longest integer a parameter may be written with.
constexpr int64_t k_max_param_digits = 18;

// Tries each filter's full and abbreviated name. On false out is left as it was, so the caller's
// step still says flate; read_filters therefore clears known, which decode_stream checks before it
// looks at a step.
bool kind_of(const uint8_t* b, const dict_value& v, filter_kind& out) {
    struct name {
        std::string_view full, abbreviated;
        filter_kind kind;
    };
    static constexpr name names[] = {
        {"FlateDecode", "Fl", filter_kind::flate},
        {"ASCIIHexDecode", "AHx", filter_kind::ascii_hex},
        {"ASCII85Decode", "A85", filter_kind::ascii85},
        {"LZWDecode", "LZW", filter_kind::lzw},
        {"RunLengthDecode", "RL", filter_kind::run_length},
    };
    for (const name& n : names)
        if (value_name_is(b, v, n.full) || value_name_is(b, v, n.abbreviated)) {
            out = n.kind;
            return true;
        }
    return false;
}

// The parameters of one /DecodeParms dictionary (null: the defaults).
bool read_params(const uint8_t* b, const dict_value& v, filter_step& s) {
    if (v.kind == val::keyword) return true; // null
    if (v.kind != val::dict) return false;
    const int64_t lo = v.first.start, hi = v.end;
    // Held as an int64_t because the table below writes every value through the same pointer type;
    // it becomes a bool after the loop. A key that is absent leaves its default in place.
    int64_t early = 1;
    struct key {
        const char* name;
        int64_t* out;
    } keys[] = {{"Predictor", &s.pred.predictor},
                {"Colors", &s.pred.colors},
                {"BitsPerComponent", &s.pred.bits},
                {"Columns", &s.pred.columns},
                {"EarlyChange", &early}};
    for (const key& k : keys) {
        dict_value x;
        if (!dict_get(b, lo, hi, k.name, x)) continue;
        // The limit counts the characters of the token, a sign included. The largest value is thus
        // 999999999999999999, which is below 2^63 - 1 and fits the int64_t.
        if (x.kind != val::integer || x.first.end - x.first.start > k_max_param_digits)
            return false;
        // No range is checked here: unpredict refuses unusable colours, bits and columns, and only
        // once a predictor other than 1 is applied.
        value_int(b, x, *k.out);
    }
    s.early_change = early != 0;
    return true;
}

// Undoes one Flate step of in[0, n) into out, by the limits' rule of growing blocks.
decode_status inflate_step(const uint8_t* in, int64_t n, int64_t first, const decode_limits& lim,
                           decoded_data& out, int64_t* once) {
    // With no first size given, 1000 input bytes start with a block of 8064; the added 64 keeps
    // the block from being empty when n is 0.
    int64_t cap = first > 0 ? first : n * 8 + 64;
    for (;;) {
        if (cap > lim.max) return decode_status::too_large;
        out.block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(cap));
        uint64_t produced = 0;
        const inflate_result r = inflate_decompress(in, static_cast<uint64_t>(n), out.block.get(),
                                                    static_cast<uint64_t>(cap), &produced);
        // Data that stops at bytes no encoder writes keeps what came before them.
        if (r == inflate_result::ok || r == inflate_result::bad_data) {
            out.len = static_cast<int64_t>(produced);
            return decode_status::ok;
        }
        // Freed before the next round allocates, so the short block and its larger successor are
        // not held together.
        out.block.reset();
        // Only a lack of room is cured by a larger block.
        if (r != inflate_result::output_full) return decode_status::failed;
        if (cap > lim.retry_upto || cap >= lim.max) return decode_status::too_large;
        // Clipped so that the last attempt uses exactly the maximum: with max at 100000, the sizes
        // 8064 and 32256 are followed by 100000, not 129024. If that runs short too, the check
        // above ends the loop.
        cap = std::min(cap * 4, lim.max);
        // *once is written only here, when a larger attempt is still allowed. The other too_large
        // returns leave it alone, so a caller that presets it can tell the two cases apart.
        if (once) {
            *once = cap;
            return decode_status::too_large;
        }
    }
}

// Undoes one of the other filters into out, with at most lim.max bytes.
decode_status other_step(const filter_step& s, const uint8_t* in, int64_t n,
                         const decode_limits& lim, decoded_data& out) {
    std::vector<uint8_t> v;
    const auto cap = static_cast<size_t>(lim.max);
    const auto len = static_cast<size_t>(n);
    filter_result r = filter_result::ok;
    switch (s.kind) {
    case filter_kind::ascii_hex:
        r = ascii_hex_decode(in, len, v, cap);
        break;
    case filter_kind::ascii85:
        r = ascii85_decode(in, len, v, cap);
        break;
    case filter_kind::lzw:
        r = lzw_decode(in, len, s.early_change, v, cap);
        break;
    case filter_kind::run_length:
        r = run_length_decode(in, len, v, cap);
        break;
    case filter_kind::flate:
        return decode_status::failed;
    }
    // bad_data is let through: the bytes decoded before the bad ones are kept, as inflate_step
    // does.
    if (r == filter_result::output_full) return decode_status::too_large;
    // At least one byte is allocated, so block is not null even when the output is empty.
    out.block = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(v.size(), 1));
    if (!v.empty()) std::memcpy(out.block.get(), v.data(), v.size());
    out.len = static_cast<int64_t>(v.size());
    return decode_status::ok;
}

} // namespace

filter_chain read_filters(const uint8_t* b, int64_t lo, int64_t hi) {
    filter_chain c;
    dict_value f;
    if (!dict_get(b, lo, hi, "Filter", f)) return c;
    if (f.kind == val::array) {
        array_cursor a(b, f);
        dict_value e;
        while (a.next(e)) {
            filter_step s;
            if (!kind_of(b, e, s.kind)) c.known = false;
            c.steps.push_back(s);
        }
    } else if (f.kind == val::name) {
        filter_step s;
        if (!kind_of(b, f, s.kind)) c.known = false;
        c.steps.push_back(s);
    } else if (f.kind != val::keyword) { // null is no filter
        c.known = false;
    }
    // Parameters belong to filters: without one they are passed over.
    dict_value p;
    // An unknown chain returns here too, its parameters unread, since it will not be decoded
    // anyway.
    if (!c.known || c.steps.empty() || !dict_get(b, lo, hi, "DecodeParms", p)) return c;
    if (p.kind == val::array) {
        array_cursor a(b, p);
        dict_value e;
        size_t i = 0;
        // Entries beyond the filters are passed over; missing ones are the defaults.
        while (i < c.steps.size() && a.next(e)) {
            // Entries pair with filters by position: for [/A85 /Fl] with [null <<...>>], the null
            // leaves the first step's defaults and the dictionary goes to the Flate step.
            if (!read_params(b, e, c.steps[i])) c.known = false;
            i++;
        }
    } else if (c.steps.size() == 1) {
        if (!read_params(b, p, c.steps[0])) c.known = false;
    } else if (p.kind != val::keyword) {
        // One dictionary for several filters does not say which of them it belongs to, so the
        // chain is refused.
        c.known = false;
    }
    return c;
}

decode_status decode_stream(const filter_chain& c, const uint8_t* src, int64_t n,
                            const decode_limits& lim, decoded_data& out, int64_t* once) {
    // Frees any block out held, so src must not point into it.
    out = decoded_data{};
    if (!c.known || n < 0) return decode_status::failed;
    if (c.steps.empty()) {
        if (n > lim.max) return decode_status::too_large;
        out.block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(n ? n : 1));
        if (n > 0) std::memcpy(out.block.get(), src, static_cast<size_t>(n));
        out.len = n;
        return decode_status::ok;
    }
    const uint8_t* in = src;
    int64_t in_len = n;
    for (size_t i = 0; i < c.steps.size(); i++) {
        const filter_step& s = c.steps[i];
        // Each step writes to a block of its own, because in may point into out's block, which has
        // to live until the step is finished.
        decoded_data next;
        // The caller's first size and once apply to the first step only. A Flate step after
        // ASCII85 starts from its own input's size and grows within this call.
        const decode_status r = s.kind == filter_kind::flate
                                    ? inflate_step(in, in_len, i == 0 ? lim.first : 0, lim, next,
                                                   i == 0 ? once : nullptr)
                                    : other_step(s, in, in_len, lim, next);
        // After a later step fails, out still holds the previous step's output, so its content
        // counts only when the result is ok.
        if (r != decode_status::ok) return r;
        if ((s.kind == filter_kind::flate || s.kind == filter_kind::lzw) && s.pred.predictor != 1) {
            // Works in place and may shorten the data: PNG rows of 5 bytes take 6 with their type
            // byte, so 26 bytes give 4 rows, 20 bytes, and the incomplete row is dropped.
            next.len = unpredict(next.block.get(), next.len, s.pred);
            if (next.len < 0) return decode_status::failed;
        }
        out = std::move(next);
        in = out.block.get();
        in_len = out.len;
    }
    return decode_status::ok;
}

} // namespace folvane
