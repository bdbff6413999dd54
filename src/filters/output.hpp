// The decoders' shared way of appending to their output vector under its
// capacity: every byte goes through here, so none is ever put past the cap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace folvane::filters_detail {

class capped_output {
  public:
    // Reserves room for `expected` more bytes, never past the capacity.
    capped_output(std::vector<uint8_t>& out, size_t cap, size_t expected) : out_(out), cap_(cap) {
        out_.reserve(out_.size() + std::min(room(), expected));
    }

    // How many more bytes fit.
    size_t room() const { return out_.size() < cap_ ? cap_ - out_.size() : 0; }

    // Appends one byte; false, and nothing appended, when it would pass the cap.
    bool put(uint8_t b) {
        if (out_.size() >= cap_) return false;
        out_.push_back(b);
        return true;
    }

    // Appends n bytes, or as many as fit and then false.
    bool put(const uint8_t* p, size_t n) {
        const size_t k = std::min(room(), n);
        out_.insert(out_.end(), p, p + k);
        return k == n;
    }

    // Appends n copies of b, or as many as fit and then false.
    bool fill(uint8_t b, size_t n) {
        const size_t k = std::min(room(), n);
        out_.insert(out_.end(), k, b);
        return k == n;
    }

  private:
    std::vector<uint8_t>& out_;
    size_t cap_;
};

// The PDF white-space bytes: NUL, TAB, LF, FF, CR and SP.
constexpr bool is_white(uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

} // namespace folvane::filters_detail
