// An input file followed by bytes: appended to the file where it stands, or
// written to a destination as a copy of the input with the bytes after it.
#include "sys/files.hpp"

#include "error.hpp"
#include "sys/copy.hpp"
#include "sys/descriptor.hpp"
#include "sys/replace.hpp"
#include "sys/target.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folvane {

namespace {

// True when fd holds exactly the input as read: its length and its last bytes.
bool still_as_read(int fd, const read_input& in) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != in.len) return false;
    std::vector<uint8_t> now(in.tail.size());
    const int64_t at = in.len - static_cast<int64_t>(in.tail.size());
    size_t got = 0;
    while (got < now.size()) {
        ssize_t r = ::pread(fd, now.data() + got, now.size() - got, at + static_cast<off_t>(got));
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return now == in.tail;
}

// A file-size limit fails the write (EFBIG) instead of ending the process mid-append.
struct ignore_sigxfsz {
    struct sigaction old {};
    ignore_sigxfsz() {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGXFSZ, &sa, &old);
    }
    ~ignore_sigxfsz() { ::sigaction(SIGXFSZ, &old, nullptr); }
    ignore_sigxfsz(const ignore_sigxfsz&) = delete;
    ignore_sigxfsz& operator=(const ignore_sigxfsz&) = delete;
};

// The input (open as src, checked as read) followed by bytes. A new file is
// filled by the kernel's copy; the slices map the input read-only, for the
// targets only they can write (written where they stand, devices, the input
// itself).
class appended_output final : public output_bytes {
  public:
    appended_output(int src, const char* in_path, const read_input& in,
                    std::span<const uint8_t> bytes)
        : src_(src), in_path_(in_path), in_(in), bytes_(bytes) {
        struct stat st;
        if (::fstat(src, &st) == 0) file_ = identity_of(st);
    }
    ~appended_output() override {
        if (map_) ::munmap(map_, static_cast<size_t>(in_.len));
    }
    appended_output(const appended_output&) = delete;
    appended_output& operator=(const appended_output&) = delete;

    int64_t size() const override { return in_.len + static_cast<int64_t>(bytes_.size()); }
    const file_identity* input_file() const override { return &file_; }

    bool view(slice_view& v) override {
        if (!viewed_) {
            void* map = in_.len > 0 ? ::mmap(nullptr, static_cast<size_t>(in_.len), PROT_READ,
                                             MAP_PRIVATE, src_, 0)
                                    : nullptr;
            if (map == MAP_FAILED)
                return fail(error_kind::input_changed, "cannot read %s", in_path_, errno);
            map_ = map;
            if (map_) ::madvise(map_, static_cast<size_t>(in_.len), MADV_SEQUENTIAL);
            const auto* base = static_cast<const uint8_t*>(map_);
            static const uint8_t none = 0;
            slices_[0] = out_slice(base ? base : &none, 0, in_.len);
            slices_[1] = out_slice(bytes_.empty() ? &none : bytes_.data(), 0,
                                   static_cast<int64_t>(bytes_.size()));
            prior_ = prior_bytes{base, in_.len, file_};
            viewed_ = true;
        }
        v = slice_view{slices_, 2, nullptr, map_ ? &prior_ : nullptr};
        return true;
    }

    // The copy first, then the bytes after it; the input must not have
    // changed meanwhile. A descriptor that is no new file (stream) is written
    // from where it stands.
    bool fill(int out, const char* shown) override { return fill_to(out, shown, false); }
    bool fill_to(int out, const char* shown, bool stream) {
        const bool copied =
            stream ? copy_to_stream(src_, out, in_.len) : copy_prefix(src_, out, in_.len);
        if (!copied || !put_all(out, bytes_.data(), bytes_.size(), stream ? -1 : in_.len))
            return fail(error_kind::io_write, "short write to %s", shown, errno);
        if (!still_as_read(src_, in_))
            return fail(error_kind::input_changed, "%s changed since it was read", in_path_, 0);
        return true;
    }

  private:
    int src_;
    const char* in_path_;
    const read_input& in_;
    std::span<const uint8_t> bytes_;
    file_identity file_;
    bool viewed_ = false;
    void* map_ = nullptr;
    out_slice slices_[2];
    prior_bytes prior_;
};

} // namespace

bool append_in_place(const char* path, const read_input& in, std::span<const uint8_t> bytes) {
    fd_holder f(::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (f.fd < 0 && errno == ELOOP) f.reset(::open(path, O_RDWR | O_CLOEXEC));
    if (f.fd < 0) return fail(error_kind::io_write, "cannot write %s", path, errno);
    if (!still_as_read(f.fd, in))
        return fail(error_kind::input_changed, "%s changed since it was read; nothing appended",
                    path, 0);
    ignore_sigxfsz guard;
    size_t done = 0;
    int cause = 0;
    while (done < bytes.size()) {
        ssize_t w = ::pwrite(f.fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(in.len) + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            cause = w < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (cause == 0 && ::fsync(f.fd) != 0) cause = errno;
    if (cause != 0) {
        // The old revision stays whole: its startxref and %%EOF were never touched.
        if (::ftruncate(f.fd, static_cast<off_t>(in.len)) == 0) (void)::fsync(f.fd);
        return fail(error_kind::io_write,
                    done < bytes.size() ? "short write to %s" : "cannot write %s", path, cause);
    }
    return true;
}

bool write_appended(const char* in_path, const read_input& in, std::span<const uint8_t> bytes,
                    const destination& to) {
    fd_holder src(::open(in_path, O_RDONLY | O_CLOEXEC));
    if (src.fd < 0) return fail(error_kind::input_changed, "cannot read %s", in_path, errno);
    if (!still_as_read(src.fd, in))
        return fail(error_kind::input_changed, "%s changed since it was read", in_path, 0);
    ignore_sigxfsz guard;
    appended_output out(src.fd, in_path, in, bytes);
    if (to.fd >= 0) return out.fill_to(to.fd, to.shown(), true);
    return replace_file(to.path, out, to.staged);
}

} // namespace folvane
