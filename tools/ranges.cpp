// Page ranges of the folvane command: a small parser for the item list and
// its resolution against a page count. Pure functions, no I/O.
#include "ranges.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

namespace folvane_cli {

namespace {

// One end of a range: a page number, the last page (z) or a count from the end (rN).
struct endpoint {
    enum kind_t { number, last, from_end } kind = number;
    int64_t value = 0;
};

// One comma-separated item.
struct item {
    enum kind_t { single, span, open, odd, even, landscape, portrait } kind = single;
    endpoint first, second;                   // second is used by span only
    std::string_view text;                    // the item as written, trimmed
    std::string_view first_text, second_text; // each end as written
};

bool is_space(char c) {
    return c == ' ' || c == '\t';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Reads a decimal number at s[i]; false when there is no digit. Sets too_big
// when the value does not fit an int.
bool read_number(std::string_view s, size_t& i, int64_t& value, bool& too_big) {
    size_t start = i;
    value = 0;
    while (i < s.size() && is_digit(s[i])) {
        if (value <= INT_MAX) value = value * 10 + (s[i] - '0');
        i++;
    }
    if (value > INT_MAX) too_big = true;
    return i > start;
}

// Reads an endpoint at s[i]: digits, z, or r followed by digits.
bool read_endpoint(std::string_view s, size_t& i, endpoint& e, bool& too_big) {
    if (i < s.size() && s[i] == 'z') {
        e.kind = endpoint::last;
        i++;
        return true;
    }
    if (i < s.size() && s[i] == 'r') {
        e.kind = endpoint::from_end;
        i++;
        return read_number(s, i, e.value, too_big);
    }
    e.kind = endpoint::number;
    return read_number(s, i, e.value, too_big);
}

std::string quoted(std::string_view s) {
    std::string q(1, '\'');
    q += s;
    q += '\'';
    return q;
}

// Parses one trimmed, non-empty item; the error text on failure.
std::optional<std::string> parse_item(std::string_view s, item& out) {
    if (s == "odd" || s == "even") {
        out.kind = s == "odd" ? item::odd : item::even;
        return std::nullopt;
    }
    if (s == "landscape" || s == "portrait") {
        out.kind = s == "landscape" ? item::landscape : item::portrait;
        return std::nullopt;
    }
    std::string bad = "bad page range item " + quoted(s) +
                      " (use N, N-M, N-, z, rN, odd, even, landscape or portrait)";
    bool too_big = false;
    size_t i = 0;
    if (!read_endpoint(s, i, out.first, too_big)) return bad;
    out.first_text = s.substr(0, i);
    while (i < s.size() && is_space(s[i])) i++;
    if (i == s.size()) {
        out.kind = item::single;
    } else if (s[i] == '-') {
        i++;
        while (i < s.size() && is_space(s[i])) i++;
        if (i == s.size()) {
            out.kind = item::open;
        } else {
            out.kind = item::span;
            size_t start = i;
            if (!read_endpoint(s, i, out.second, too_big) || i != s.size()) return bad;
            out.second_text = s.substr(start);
        }
    } else {
        return bad;
    }
    if (too_big) return "page number too large in " + quoted(s);
    // Page 0 and r0 name no page of any document: an error of the text, as a
    // number too large is.
    for (const endpoint* e : {&out.first, &out.second}) {
        if (e == &out.second && out.kind != item::span) break;
        if (e->kind != endpoint::last && e->value == 0)
            return "no page 0 in " + quoted(s) + " (pages count from 1, and r1 is the last)";
    }
    return std::nullopt;
}

// Splits text at commas and parses every item; the error text on failure.
std::optional<std::string> parse_items(std::string_view text, std::vector<item>& items) {
    if (trim(text).empty()) return std::string("empty page range");
    size_t pos = 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        std::string_view piece =
            trim(text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos));
        if (piece.empty()) return "empty item in page range " + quoted(text);
        item it;
        it.text = piece;
        if (auto err = parse_item(piece, it)) return err;
        items.push_back(it);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return std::nullopt;
}

// The page number an endpoint names in a document of count pages (may be out of range).
int64_t resolve(const endpoint& e, int count) {
    switch (e.kind) {
    case endpoint::last:
        return count;
    case endpoint::from_end:
        return int64_t{count} + 1 - e.value;
    case endpoint::number:
        break;
    }
    return e.value;
}

// "ITEM: no such page[ END] (document has N pages)": the item as the user
// wrote it and, for a range, the end that lies outside the document.
std::string no_such_page(std::string_view item_text, std::string_view end_text, int count) {
    std::string msg(item_text);
    msg += ": no such page";
    if (!end_text.empty()) {
        msg += ' ';
        msg += end_text;
    }
    msg += " (document has " + std::to_string(count) + (count == 1 ? " page)" : " pages)");
    return msg;
}

} // namespace

std::string ranges_syntax_error(std::string_view text) {
    std::vector<item> items;
    if (auto err = parse_items(text, items)) return *err;
    return {};
}

range_result parse_ranges(std::string_view text, int page_count, const shape_test& shape) {
    range_result r;
    std::vector<item> items;
    if (auto err = parse_items(text, items)) {
        r.status = range_result::malformed;
        r.message = *err;
        return r;
    }
    int count = page_count < 0 ? 0 : page_count;
    std::vector<bool> seen(static_cast<size_t>(count) + 1, false);
    auto add = [&](int64_t page) {
        if (!seen[static_cast<size_t>(page)]) {
            seen[static_cast<size_t>(page)] = true;
            r.pages.push_back(static_cast<int>(page));
        }
    };
    bool by_shape = false;
    for (const item& it : items) {
        if (it.kind == item::landscape || it.kind == item::portrait) {
            by_shape = true;
            if (!shape) continue;
            const orientation o =
                it.kind == item::landscape ? orientation::landscape : orientation::portrait;
            for (int p = 1; p <= count; p++)
                if (!seen[static_cast<size_t>(p)] && shape(p, o)) add(p);
            continue;
        }
        if (it.kind == item::odd || it.kind == item::even) {
            for (int p = it.kind == item::odd ? 1 : 2; p <= count; p += 2) add(p);
            continue;
        }
        int64_t a = resolve(it.first, count);
        int64_t b = it.kind == item::single ? a
                    : it.kind == item::open ? count
                                            : resolve(it.second, count);
        bool bad_a = a < 1 || a > count, bad_b = b < 1 || b > count;
        if (bad_a || bad_b) {
            std::string_view end;
            if (it.kind != item::single) end = bad_a ? it.first_text : it.second_text;
            r.status = range_result::out_of_range;
            r.message = no_such_page(it.text, end, count);
            r.pages.clear();
            return r;
        }
        int64_t step = a <= b ? 1 : -1;
        for (int64_t p = a;; p += step) {
            add(p);
            if (p == b) break;
        }
    }
    if (r.pages.empty() && !by_shape) {
        // Only odd and even can select nothing; the first of them is named.
        r.status = range_result::out_of_range;
        r.message = no_such_page(items.front().text, {}, count);
    }
    return r;
}

int highest_listed_page(std::string_view text) {
    std::vector<item> items;
    if (parse_items(text, items)) return 0;
    int64_t high = 0;
    for (const item& it : items) {
        if (it.kind != item::single && it.kind != item::span) return 0;
        for (const endpoint* e : {&it.first, &it.second}) {
            if (e == &it.second && it.kind == item::single) break;
            if (e->kind != endpoint::number || e->value < 1) return 0;
            high = std::max(high, e->value);
        }
    }
    return static_cast<int>(high);
}

} // namespace folvane_cli
