// The loaded document's objects as the page walk reads them: its table, looked up by
// number, each record's texts in the file or in its decoded object stream.
#pragma once

#include "doc/doc.hpp"
#include "pages/objects.hpp"

namespace folvane {

// The view of record o, its positions in the file data[0, len), with its slot.
object_view view_of(const uint8_t* data, int64_t len, const obj& o, size_t slot = 0);

class loaded_objects final : public page_objects {
  public:
    explicit loaded_objects(const doc& d) : d_(d) {}
    size_t slots() const override { return d_.objs.size(); }
    object_view find(int64_t num) const override;
    int threads() const override;
    void prefetch(int64_t num, bool record) const override;

  private:
    const doc& d_;
};

} // namespace folvane
