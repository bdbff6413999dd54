// The replacement of a target on Windows: a flushed new file beside it put
// over it with ReplaceFileW or MoveFileExW, else written in place; staged too.
#include "sys/replace.hpp"

#include "error.hpp"
#include "sys/win/handle_facts.hpp"
#include "sys/win/in_place_win.hpp"
#include "sys/win/reason_win.hpp"
#include "sys/win/wide_path.hpp"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <string>
#include <vector>
#include <windows.h>

namespace folvane {

// A replacement by a new file, from its creation to its placing.
struct staged_output::state {
    std::wstring target, dir, temp; // the target, its directory, the new file
    std::string shown;              // the path as the caller gave it, for messages
    bool exists = false;
    int64_t size = 0;
    int fd = -1;           // the new file, open
    bool synced = false;   // the new file's bytes are durable
    bool settled = false;  // place() was called
    bool placed = false;   // and the output is in place
    bool temp_gone = true; // no new file left to remove
    state() = default;
    state(const state&) = delete;
    state& operator=(const state&) = delete;
    ~state() { drop(); }
    // Closes and removes the new file, keeping errno.
    void drop() {
        const int e = errno;
        if (fd >= 0) ::_close(fd);
        fd = -1;
        if (!temp_gone) ::DeleteFileW(temp.c_str());
        temp_gone = true;
        errno = e;
    }
};

namespace {

using staged_state = staged_output::state;

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name for a new file: ".folvane-" and twelve random letters and digits.
std::wstring temp_name() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device rd;
    std::wstring name = L".folvane-";
    for (int i = 0; i < 12; i++) name += static_cast<wchar_t>(letters[rd() % 62]);
    return name;
}

// Makes the new file's bytes durable; false with the error text set.
bool sync_new(staged_state& s) {
    HANDLE h = handle_of(s.fd);
    if (!h || !::FlushFileBuffers(h))
        return fail(error_kind::io_write, "close error on %s", s.shown.c_str(),
                    h ? last_win_failure() : EBADF);
    return true;
}

// True when a refused move is one a write where the target stands may stand in for.
bool move_refused(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_UNABLE_TO_REMOVE_REPLACED || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
           code == ERROR_NOT_SAME_DEVICE;
}

// The new file's bytes, read back, written over the target where it stands.
bool overwrite_from_new(staged_state& s) {
    const char* shown = s.shown.c_str();
    HANDLE h = ::CreateFileW(s.temp.c_str(), GENERIC_READ, k_share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(error_kind::io_write, "cannot write %s", shown, last_win_failure());
    std::vector<uint8_t> bytes(static_cast<size_t>(s.size));
    DWORD got = 0;
    int64_t have = 0;
    while (have < s.size &&
           ::ReadFile(h, bytes.data() + have,
                      static_cast<DWORD>(s.size - have > (1 << 30) ? (1 << 30) : s.size - have),
                      &got, nullptr) &&
           got > 0)
        have += got;
    ::CloseHandle(h);
    s.drop();
    if (have != s.size) return fail(error_kind::io_write, "cannot write %s", shown, EIO);
    const out_slice all{bytes.data(), 0, s.size};
    return write_in_place(s.target, shown,
                          slice_view{&all, s.size > 0 ? size_t{1} : 0, nullptr, nullptr});
}

// Puts the flushed new file in place: moved to the name of a target that did
// not exist, else put over the target; where that is refused, written where
// the target stands. False with the error text set.
bool place_new(staged_state& s) {
    const char* shown = s.shown.c_str();
    const int fd = s.fd;
    s.fd = -1;
    if (::_close(fd) != 0) {
        const int e = errno;
        s.drop();
        return fail(error_kind::io_write, "close error on %s", shown, e);
    }
    if (!s.exists) {
        if (!::MoveFileExW(s.temp.c_str(), s.target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            const int e = last_win_failure();
            s.drop();
            return fail(error_kind::io_write, "cannot write %s", shown, e);
        }
        s.temp_gone = true;
        return true;
    }
    if (::ReplaceFileW(s.target.c_str(), s.temp.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                       nullptr) ||
        ::MoveFileExW(s.temp.c_str(), s.target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        s.temp_gone = true;
        return true;
    }
    const DWORD code = ::GetLastError();
    if (move_refused(code)) return overwrite_from_new(s);
    const int e = win_failure(code);
    s.drop();
    return fail(error_kind::io_write, "cannot write %s", shown, e);
}

// What stands at the target: nothing, a file, a directory, a device or pipe.
enum class target_kind { none, file, directory, device };

// Looks at the target: its kind, and whether a replacement would change what
// it is (more than one link). False with the message set when nothing may be
// written there: a read-only file, one the caller may not write, a lookup
// that failed otherwise.
bool look_at_target(const std::wstring& target, const char* shown, target_kind& kind, bool& linked,
                    input_stat& st) {
    kind = target_kind::none;
    linked = false;
    HANDLE h = ::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, k_share_all, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return true;
        return fail(error_kind::io_write, "cannot write %s", shown, win_failure(code));
    }
    const bool ok = handle_facts(h, st);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool have_info =
        ok && st.type != input_type::stream && ::GetFileInformationByHandle(h, &info);
    const int e = errno;
    ::CloseHandle(h);
    if (!ok) return fail(error_kind::io_write, "cannot write %s", shown, e);
    if (st.type == input_type::stream) {
        kind = target_kind::device;
        return true;
    }
    if (st.type == input_type::directory) {
        kind = target_kind::directory;
        return fail(error_kind::io_write, "cannot write %s", shown, EISDIR);
    }
    kind = target_kind::file;
    linked = have_info && info.nNumberOfLinks > 1;
    // A read-only file is refused, as one the caller may not write is.
    if (have_info && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        return fail(error_kind::io_write, "cannot write %s", shown,
                    win_failure(ERROR_ACCESS_DENIED));
    HANDLE w = ::CreateFileW(target.c_str(), FILE_WRITE_DATA, k_share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE)
        return fail(error_kind::io_write, "cannot write %s", shown, last_win_failure());
    ::CloseHandle(w);
    return true;
}

// True when st is the file prior was read from, unchanged since.
bool holds_prior(const input_stat& st, const prior_bytes* prior) {
    return prior && prior->file.known && prior->file.dev == st.dev && prior->file.ino == st.ino &&
           prior->file.size == st.size && prior->file.mtime_ns == st.mtime_ns &&
           prior->file.ctime_ns == st.ctime_ns && prior->len == st.size;
}

} // namespace

bool fill_from_slices(int fd, const slice_view& v, const char* shown) {
    int64_t done = 0, reached = 0;
    if (!write_range(fd, v, 0, total_of(v), 0, true, done, reached))
        return fail(error_kind::io_write, "short write to %s", shown, errno);
    return true;
}

bool replace_file(const char* out_path, output_bytes& out, staged_output* staged) {
    if (staged) staged->discard();
    if (!*out_path) return fail(error_kind::io_write, "cannot write %s", out_path, ENOENT);
    auto s = std::make_unique<staged_state>();
    s->shown = out_path;
    s->target = wide_path(out_path);
    target_kind kind;
    bool linked;
    input_stat st;
    if (!look_at_target(s->target, out_path, kind, linked, st)) return false;
    s->exists = kind == target_kind::file;
    slice_view v;
    if (kind == target_kind::device) {
        if (!out.view(v)) return false;
        return write_plain(s->target, out_path, v);
    }
    if (s->exists && out.input_file()) {
        // A target that is still the input and holds the output already is left as it is.
        if (!out.view(v)) return false;
        if (holds_prior(st, v.prior) && same_bytes(v, v.prior->data, v.prior->len)) return true;
    }
    if (linked) {
        // A replacement would part the file from its other names.
        if (!out.view(v)) return false;
        return write_in_place(s->target, out_path, v);
    }
    s->dir = parent_of(s->target);
    for (int attempt = 0; s->temp_gone; attempt++) {
        s->temp = s->dir + L"\\" + temp_name();
        HANDLE h = ::CreateFileW(s->temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS && attempt < 99) continue;
            // A directory that takes no new file: the target written where it stands.
            if (s->exists && code == ERROR_ACCESS_DENIED) {
                if (!out.view(v)) return false;
                return write_in_place(s->target, out_path, v);
            }
            return fail(error_kind::io_write, "cannot write %s", out_path, win_failure(code));
        }
        s->temp_gone = false;
        s->fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (s->fd < 0) {
            ::CloseHandle(h);
            return fail(error_kind::io_write, "cannot write %s", out_path, EMFILE);
        }
    }
    if (!out.fill(s->fd, out_path)) {
        const int e = errno;
        s->drop();
        errno = e;
        return false;
    }
    s->size = out.size();
    if (staged) {
        *staged = staged_output();
        staged->s_ = std::move(s);
        return true;
    }
    if (!sync_new(*s)) return false;
    return place_new(*s);
}

staged_output::staged_output() = default;
staged_output::~staged_output() = default;
staged_output::staged_output(staged_output&&) noexcept = default;
staged_output& staged_output::operator=(staged_output&&) noexcept = default;

bool staged_output::pending() const {
    return s_ && !s_->settled;
}

bool staged_output::placed() const {
    return s_ && s_->placed;
}

int64_t staged_output::size() const {
    return s_ ? s_->size : 0;
}

bool staged_output::sync() {
    if (!pending() || s_->synced) return true;
    if (sync_new(*s_)) {
        s_->synced = true;
        return true;
    }
    discard();
    return false;
}

bool staged_output::place() {
    if (!pending()) return true;
    if (!s_->synced && !sync()) return false; // never placed before its bytes are durable
    const bool ok = place_new(*s_);
    s_->settled = true; // placed, or the target left as it was
    s_->placed = ok;
    if (!ok) s_->drop();
    return ok;
}

bool staged_output::same_directory(const staged_output& other) const {
    return s_ && other.s_ && s_->dir == other.s_->dir;
}

// A move with MOVEFILE_WRITE_THROUGH returns once the entry is durable.
void staged_output::sync_directory() const {}

void staged_output::discard() {
    s_.reset();
}

} // namespace folvane
