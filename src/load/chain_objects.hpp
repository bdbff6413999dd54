// The objects read through the cross-reference chain as the page walk reads them: the
// locator's records taken at one moment, by entry, with those an early stop left unread.
#pragma once

#include "load/locate.hpp"
#include "pages/objects.hpp"

#include <vector>

namespace folvane {

class chain_objects final : public page_objects {
  public:
    explicit chain_objects(const xref_result& x) : x_(x) {}
    // Takes what loc has read so far; the numbers of unread are reported unread.
    void take(const object_locator& loc, const std::vector<int64_t>& unread = {});
    // Reports the unread numbers missing from now on.
    void settle();
    // The highest number read, 0 when none.
    int64_t max_num() const { return max_num_; }

    size_t slots() const override { return x_.entries.size(); }
    object_view find(int64_t num) const override;

  private:
    const xref_result& x_;
    std::vector<const located*> read_; // by entry
    std::vector<uint8_t> unread_;      // by entry
    int64_t max_num_ = 0;
    // The entry of num, or -1.
    int64_t entry_of(int64_t num) const;
};

} // namespace folvane
