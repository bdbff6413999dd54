// The incremental update: page objects rewritten on token spans, the section and trailer
// in the input's form, and the two ways of appending them (in place, or to a copy).
#include "write/update.hpp"

#include "doc/dict.hpp"
#include "doc/lexer.hpp"
#include "error.hpp"
#include "load/identity.hpp"
#include "write/output_file.hpp"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folvane {

namespace {

constexpr int64_t k_copy_run = int64_t{8} << 20;    // bytes per kernel copy
constexpr int64_t k_copy_buffer = int64_t{1} << 20; // the buffer of a copy by reads and writes

void put(std::vector<uint8_t>& out, const char* s) {
    out.insert(out.end(), s, s + std::strlen(s));
}

void put(std::vector<uint8_t>& out, std::span<const uint8_t> s) {
    out.insert(out.end(), s.begin(), s.end());
}

template <class... A> void putf(std::vector<uint8_t>& out, const char* format, A... a) {
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, format, a...);
    if (n > 0) out.insert(out.end(), buf, buf + std::min<int>(n, sizeof buf - 1));
}

// Copies the bytes [from, to) of src to out; false when they cannot be read.
bool put_range(std::vector<uint8_t>& out, byte_source& src, int64_t from, int64_t to) {
    if (from < 0 || to < from || to > src.size()) return false;
    while (from < to) {
        const int64_t n = std::min<int64_t>(to - from, int64_t{1} << 24);
        std::span<const uint8_t> s = src.read(from, n);
        if (static_cast<int64_t>(s.size()) != n) return false;
        put(out, s);
        from += n;
    }
    return true;
}

// Appends the object o with its dictionary given /Rotate value.
bool put_page(std::vector<uint8_t>& out, byte_source& src, const located& o, int64_t value,
              std::string& why) {
    char msg[160];
    if (o.compressed) {
        // Written as a plain object, the text must open with its dictionary: text before
        // it would stand where a reader expects the object's value.
        lexer lx(o.text, 0, o.text_len);
        const bool opens = lx.next_code().kind == tok::dict_open;
        const int64_t close = opens ? body_close(o.text, o.text_len) : -1;
        if (close < 0) {
            std::snprintf(msg, sizeof msg, "page object %lld has no dictionary to rewrite",
                          static_cast<long long>(o.num));
            why = msg;
            return false;
        }
        putf(out, "%lld %lld obj\n", static_cast<long long>(o.num), static_cast<long long>(o.gen));
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(o.text_len) + 48);
        out.resize(at + static_cast<size_t>(
                            rebuild_body_into(o.text, o.text_len, close, value, out.data() + at)));
        put(out, "\nendobj\n");
        return true;
    }
    if (o.dict_start < 0 || o.end < o.limit) {
        std::snprintf(msg, sizeof msg, "page object %lld has no dictionary to rewrite",
                      static_cast<long long>(o.num));
        why = msg;
        return false;
    }
    // The header as it stands, the dictionary rewritten, the rest up to "endobj" as it stands.
    const size_t keep = out.size();
    bool ok = put_range(out, src, o.offset, o.dict_start);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(dict_rebuild_room(0, o.text_len)));
    out.resize(at + static_cast<size_t>(rebuild_dict_into(o.text, o.text_len, 0, o.text_len, value,
                                                          out.data() + at)));
    ok = ok && put_range(out, src, o.limit, o.end);
    if (!ok) {
        out.resize(keep);
        why = "the input could not be read again";
        return false;
    }
    put(out, "\n");
    return true;
}

// True when the bytes of an /ID value are an array of strings whose hex strings hold
// hex digits and space only: a value that carries anything else is not copied, since
// its bytes could run on into whatever the update writes after it.
bool id_is_plain(const std::vector<uint8_t>& b) {
    lexer lx(b.data(), 0, static_cast<int64_t>(b.size()));
    const dict_value v = read_value(lx);
    if (v.kind != val::array || v.end != static_cast<int64_t>(b.size())) return false;
    array_cursor items(b.data(), v);
    dict_value e;
    int n = 0;
    while (items.next(e)) {
        n++;
        if (e.kind == val::hex_string) {
            for (int64_t i = e.first.start + 1; i + 1 < e.end; i++)
                if (!std::isxdigit(b[i]) && !lex_space(b[i])) return false;
        } else if (e.kind != val::string) {
            return false;
        }
    }
    return n == 2;
}

// The trailer entries the update carries over: the bytes of each value as the newest
// trailer gave them (/Root and /Info references, /Encrypt a reference or dictionary,
// /ID two strings). False when one cannot be read again, or when an /Encrypt file's
// /ID is not plain (why says so).
bool put_kept_entries(std::vector<uint8_t>& out, byte_source& src, const trailer_facts& t,
                      std::string& why) {
    const struct {
        const char* key;
        const trailer_value* v;
        bool ok;
    } kept[] = {
        {"/Root ", &t.root, t.root.kind == val::reference},
        {"/Info ", &t.info, t.info.kind == val::reference},
        {"/ID ", &t.id, t.id.kind == val::array},
        {"/Encrypt ", &t.encrypt, t.encrypt.kind == val::reference || t.encrypt.kind == val::dict},
    };
    for (const auto& k : kept) {
        const trailer_value& v = *k.v;
        if (!v.found || !k.ok || v.start < 0 || v.end <= v.start) continue;
        std::vector<uint8_t> bytes;
        if (!put_range(bytes, src, v.start, v.end)) {
            why = "the input could not be read again";
            return false;
        }
        if (k.v == &t.id && !id_is_plain(bytes)) {
            if (t.encrypt.found) {
                why = "the trailer's /ID is not two plain strings";
                return false;
            }
            continue;
        }
        put(out, k.key);
        out.insert(out.end(), bytes.begin(), bytes.end());
        put(out, " ");
    }
    return true;
}

// Bytes needed to write v big-endian, at least 1.
int width_of(int64_t v) {
    int w = 1;
    while (w < 8 && (v >> (8 * w)) != 0) w++;
    return w;
}

void put_be(std::vector<uint8_t>& out, int64_t v, int w) {
    for (int k = w - 1; k >= 0; k--) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

} // namespace

bool build_update(byte_source& src, const xref_result& x, object_locator& loc,
                  const out_entry* entries, int64_t count, std::vector<uint8_t>& out,
                  std::string& why) {
    out.clear();
    if (x.sections.empty()) {
        why = "the input has no cross-reference section";
        return false;
    }
    std::map<int64_t, int64_t> chosen;
    for (int64_t k = 0; k < count; k++) chosen[entries[k].num] = entries[k].value;

    const int64_t old_len = src.size();
    int64_t pos = old_len;
    // The update starts on a line of its own: a last line "%%EOF" without its end of
    // line would otherwise take the first header into its comment.
    if (old_len > 0) {
        std::span<const uint8_t> last = src.read(old_len - 1, 1);
        if (last.size() != 1) {
            why = "the input could not be read again";
            return false;
        }
        if (last[0] != '\n' && last[0] != '\r') put(out, "\n");
    }

    std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> written; // num, offset, gen
    int64_t max_num = 0;
    for (const auto& [num, value] : chosen) {
        const located* o = loc.get(num);
        if (!o) {
            why = loc.why();
            return false;
        }
        const int64_t at = pos + static_cast<int64_t>(out.size());
        if (!put_page(out, src, *o, value, why)) return false;
        written.push_back({num, {at, o->compressed ? 0 : o->gen}});
        max_num = std::max(max_num, num);
    }

    int64_t old_size = 0;
    const trailer_value& sz = x.trailer.size;
    if (sz.found && sz.kind == val::integer && sz.num > 0) old_size = sz.num;
    if (!x.entries.empty()) old_size = std::max(old_size, x.entries.back().num + 1);
    int64_t size = std::max(old_size, max_num + 1);
    const int64_t prev = x.startxref;

    if (x.sections.front().form != xref_form::stream) {
        const int64_t xref_at = pos + static_cast<int64_t>(out.size());
        put(out, "xref\n");
        for (size_t i = 0; i < written.size();) {
            size_t j = i + 1;
            while (j < written.size() && written[j].first == written[j - 1].first + 1) j++;
            putf(out, "%lld %lld\n", static_cast<long long>(written[i].first),
                 static_cast<long long>(j - i));
            for (size_t k = i; k < j; k++)
                putf(out, "%010lld %05lld n\r\n", static_cast<long long>(written[k].second.first),
                     static_cast<long long>(written[k].second.second));
            i = j;
        }
        putf(out, "trailer\n<< /Size %lld ", static_cast<long long>(size));
        if (!put_kept_entries(out, src, x.trailer, why)) return false;
        putf(out, "/Prev %lld >>\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(prev),
             static_cast<long long>(xref_at));
        return true;
    }

    // A cross-reference stream, numbered after every number in use, listing itself too.
    const int64_t self = size;
    size = self + 1;
    const int64_t self_at = pos + static_cast<int64_t>(out.size());
    written.push_back({self, {self_at, 0}});
    const int w = width_of(self_at);
    std::vector<uint8_t> data;
    std::vector<uint8_t> index;
    for (size_t i = 0; i < written.size();) {
        size_t j = i + 1;
        while (j < written.size() && written[j].first == written[j - 1].first + 1) j++;
        putf(index, "%s%lld %lld", i ? " " : "", static_cast<long long>(written[i].first),
             static_cast<long long>(j - i));
        for (size_t k = i; k < j; k++) {
            data.push_back(1);
            put_be(data, written[k].second.first, w);
            put_be(data, std::min<int64_t>(written[k].second.second, 65535), 2);
        }
        i = j;
    }
    putf(out, "%lld 0 obj\n<< /Type /XRef /Size %lld /W [1 %d 2] /Index [",
         static_cast<long long>(self), static_cast<long long>(size), w);
    out.insert(out.end(), index.begin(), index.end());
    put(out, "] ");
    if (!put_kept_entries(out, src, x.trailer, why)) return false;
    putf(out, "/Prev %lld /Length %lld >>\nstream\n", static_cast<long long>(prev),
         static_cast<long long>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    putf(out, "\nendstream\nendobj\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(self_at));
    return true;
}

namespace {

// A descriptor closed on scope exit.
struct fd_holder {
    int fd = -1;
    explicit fd_holder(int f) : fd(f) {}
    ~fd_holder() {
        if (fd >= 0) ::close(fd);
    }
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
};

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

// Writes all of b to fd at offset at, or where fd stands when at < 0.
bool put_all(int fd, const uint8_t* b, size_t n, int64_t at) {
    for (size_t done = 0; done < n;) {
        const ssize_t w = at >= 0 ? ::pwrite(fd, b + done, n - done, at + static_cast<off_t>(done))
                                  : ::write(fd, b + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

} // namespace

int append_in_place(const char* path, const read_input& in, const std::vector<uint8_t>& bytes) {
    fd_holder f(::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (f.fd < 0 && errno == ELOOP) f.fd = ::open(path, O_RDWR | O_CLOEXEC);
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
    return 1;
}

bool copy_prefix(int in, int out, int64_t len, copy_way first) {
    int64_t done = 0;
    struct stat st;
    if (first == copy_way::clone && ::fstat(in, &st) == 0 && st.st_size == len &&
        ::ioctl(out, FICLONE, in) == 0) {
        // The clone holds the whole file, which had the length read.
        if (::fstat(out, &st) == 0 && st.st_size == len) return true;
        if (::ftruncate(out, 0) != 0) return false;
    }
    if (first != copy_way::plain) {
        // In the kernel, in runs whose writeback is started as each one lands.
        while (done < len) {
            loff_t from = done, to = done;
            const size_t ask = static_cast<size_t>(std::min<int64_t>(len - done, k_copy_run));
            const ssize_t n = ::copy_file_range(in, &from, out, &to, ask, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EBADF || errno == EPERM))
                break; // the rest through a buffer
            if (n < 0) return false;
            if (n == 0) {
                errno = EIO; // the input is shorter than it was
                return false;
            }
            ::sync_file_range(out, done, n, SYNC_FILE_RANGE_WRITE);
            done += n;
        }
    }
    std::vector<uint8_t> buf;
    while (done < len) {
        if (buf.empty()) buf.resize(static_cast<size_t>(std::min<int64_t>(len, k_copy_buffer)));
        const size_t ask = static_cast<size_t>(std::min<int64_t>(len - done, k_copy_buffer));
        const ssize_t r = ::pread(in, buf.data(), ask, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        if (!put_all(out, buf.data(), static_cast<size_t>(r), done)) return false;
        done += r;
    }
    return true;
}

namespace {

// Copies in to a descriptor that is no regular file: through a buffer, from where it stands.
bool copy_to_stream(int in, int out, int64_t len) {
    std::vector<uint8_t> buf(
        static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(len, 1), k_copy_buffer)));
    for (int64_t done = 0; done < len;) {
        const size_t ask = static_cast<size_t>(std::min<int64_t>(len - done, k_copy_buffer));
        const ssize_t r = ::pread(in, buf.data(), ask, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        if (!put_all(out, buf.data(), static_cast<size_t>(r), -1)) return false;
        done += r;
    }
    return true;
}

// The input through a read-only mapping, for the targets only the slices of
// replace_file can write (written where they stand, devices, the input itself).
int write_mapped(int src, const char* in_path, const read_input& in,
                 const std::vector<uint8_t>& bytes, const char* out_path) {
    void* map = in.len > 0
                    ? ::mmap(nullptr, static_cast<size_t>(in.len), PROT_READ, MAP_PRIVATE, src, 0)
                    : nullptr;
    if (map == MAP_FAILED) return fail(error_kind::input_changed, "cannot read %s", in_path, errno);
    struct unmap {
        void* p;
        size_t n;
        ~unmap() {
            if (p) ::munmap(p, n);
        }
    } guard{map, static_cast<size_t>(in.len)};
    if (map) ::madvise(map, static_cast<size_t>(in.len), MADV_SEQUENTIAL);
    const auto* base = static_cast<const uint8_t*>(map);
    static const uint8_t none = 0;
    out_slice slices[2] = {
        {base ? base : &none, 0, in.len},
        {bytes.empty() ? &none : bytes.data(), 0, static_cast<int64_t>(bytes.size())}};
    struct stat st;
    input_facts facts;
    if (::fstat(src, &st) == 0) record_file(facts, st);
    prior_bytes prior{base, in.len, &facts};
    return replace_file(out_path, slices, 2, nullptr, base ? &prior : nullptr);
}

} // namespace

int write_appended(const char* in_path, const read_input& in, const std::vector<uint8_t>& bytes,
                   const char* out_path, int fd, const char* name) {
    fd_holder src(::open(in_path, O_RDONLY | O_CLOEXEC));
    if (src.fd < 0) return fail(error_kind::input_changed, "cannot read %s", in_path, errno);
    if (!still_as_read(src.fd, in))
        return fail(error_kind::input_changed, "%s changed since it was read", in_path, 0);
    ignore_sigxfsz guard;
    // The copy first, then the update after it; the input must not have changed meanwhile.
    // A descriptor is written from where it stands.
    const auto fill = [&](int out, bool stream) {
        const bool copied =
            stream ? copy_to_stream(src.fd, out, in.len) : copy_prefix(src.fd, out, in.len);
        if (!copied || !put_all(out, bytes.data(), bytes.size(), stream ? -1 : in.len))
            return fail(error_kind::io_write, "short write to %s", name, errno);
        if (!still_as_read(src.fd, in))
            return fail(error_kind::input_changed, "%s changed since it was read", in_path, 0);
        return true;
    };
    if (fd >= 0) return fill(fd, true);
    struct stat st;
    const bool known = ::fstat(src.fd, &st) == 0;
    const int r = replace_file_filled(
        out_path, [&](int out) { return fill(out, 0); }, known ? &st : nullptr);
    if (r >= 0) return r;
    return write_mapped(src.fd, in_path, in, bytes, out_path);
}

} // namespace folvane
