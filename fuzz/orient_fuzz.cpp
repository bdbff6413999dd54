// Fuzz target for the orientation content reader: any bytes read as a page's
// content and as a form it draws (which draws itself), and the answer decided.
#include "orient/content.hpp"
#include "orient/orient.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace folvane;

// A few fixed objects: a form whose content is part of the input and whose
// resources reach itself, an image, two fonts.
class fixed_objects final : public orient_objects {
  public:
    fixed_objects(const uint8_t* form, size_t n) : form_(form, form + n) {}

    bool text(int64_t num, value_text& out, bool& is_stream) override {
        if (num < 1 || num > 5) return false;
        const std::string& s = texts_[num - 1];
        out = value_text{reinterpret_cast<const uint8_t*>(s.data()), 0,
                         static_cast<int64_t>(s.size())};
        is_stream = num <= 2;
        return true;
    }
    bool stream_data(int64_t num, int64_t max, std::vector<uint8_t>&, const uint8_t*& data,
                     int64_t& len) override {
        if (num != 1 && num != 2) return false;
        data = form_.data();
        len = std::min<int64_t>(static_cast<int64_t>(form_.size()), max);
        return true;
    }

  private:
    std::vector<uint8_t> form_;
    const std::string texts_[5] = {
        "<< /Subtype /Form /Matrix [0 1 -1 0 0 0] /Resources 3 0 R >>",
        "<< /Subtype /Image /Width 1 /Height 1 >>",
        "<< /Font << /F1 4 0 R /F2 5 0 R >> /XObject << /X 1 0 R /Im 2 0 R /Y 1 0 R >> >>",
        "<< /Subtype /Type0 /Encoding /Identity-V >>",
        "<< /Subtype /Type1 >>",
    };
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input up to its first NUL is the page's content; the rest the form's.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t page_len = nul ? static_cast<size_t>(nul - data) : size;
    const size_t form_at = nul ? page_len + 1 : size;
    fixed_objects objs(data + form_at, size - form_at);
    value_text res;
    bool is_stream = false;
    if (!objs.text(3, res, is_stream)) std::abort();
    content_limits lim;
    lim.max_decoded = 1 << 20;
    text_tally t;
    read_content(objs, data, static_cast<int64_t>(page_len), &res, lim, t);
    for (int64_t n : t.by_turn)
        if (n < 0) std::abort();
    if (t.skew < 0 || t.images < 0) std::abort();
    const page_orientation o = decide_orientation(t, 90, 612.0 * 792.0, {});
    if (o.turn != -1 && o.turn != 0 && o.turn != 90 && o.turn != 180 && o.turn != 270) std::abort();
    if (!(o.confidence >= 0 && o.confidence <= 1)) std::abort();
    return 0;
}
