// The output held as slices of memory, written to its destination: replaced,
// in place, or to a descriptor from where it stands.
#include "sys/files.hpp"

#include "error.hpp"
#include "sys/replace.hpp"

#include <cerrno>

namespace folvane {

namespace {

// Slices that are the whole output: filled into a new file as they are.
class slice_output final : public output_bytes {
  public:
    explicit slice_output(const slice_view& v) : v_(v) {}
    int64_t size() const override { return total_of(v_); }
    const file_identity* input_file() const override {
        return v_.prior ? &v_.prior->file : nullptr;
    }
    bool view(slice_view& v) override {
        v = v_;
        return true;
    }
    bool fill(int fd, const char* shown) override { return fill_from_slices(fd, v_, shown); }

  private:
    slice_view v_;
};

} // namespace

bool write_slices(const destination& to, const out_slice* slices, size_t count, const uint8_t* gen,
                  const prior_bytes* prior) {
    const slice_view v{slices, count, gen, prior};
    if (to.fd >= 0) {
        int64_t done = 0, reached = 0;
        if (!write_range(to.fd, v, 0, total_of(v), -1, false, done, reached))
            return fail(error_kind::io_write, "short write to %s", to.shown(), errno);
        return true;
    }
    slice_output out(v);
    return replace_file(to.path, out, to.staged);
}

} // namespace folvane
