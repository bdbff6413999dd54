// The replacement of a target by a new file that keeps what the target was,
// with the in-place write where a rename would change it, and its staged form.
#include "sys/replace.hpp"

#include "error.hpp"
#include "sys/attributes.hpp"
#include "sys/in_place.hpp"
#include "sys/sync.hpp"
#include "sys/target.hpp"
#include "sys/temp_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folvane {

// A replacement by a new file, from its creation to its placing: the
// directory and name, the new file and what the target was.
struct staged_output::state {
    struct place p;    // the directory and the name in it
    std::string shown; // the path as the caller gave it, for messages
    bool exists = false;
    int64_t size = 0;
    uint64_t dir_dev = 0, dir_ino = 0;
    bool synced = false;  // the new file's bytes are durable
    bool settled = false; // place() was called
    bool placed = false;  // and the output is in place
    temp_file t;          // last: removed before the directory is closed
};

namespace {

using staged_state = staged_output::state;

// Makes the new file's bytes durable; false with the error text set.
bool sync_new(staged_state& s) {
    if (!sync_data(s.t.file.fd))
        return fail(error_kind::io_write, "close error on %s", s.shown.c_str(), errno);
    return true;
}

// Puts the synced new file in place: linked to the name of a target that did
// not exist, else given a temporary name and renamed over the target. Where
// the rename is refused, refused(s) overwrites the target in place instead.
// The directory is not synced. False with the error text set.
template <class Refused> bool place_new(staged_state& s, Refused refused) {
    temp_file& t = s.t;
    const int dir = s.p.dir.fd;
    const char* name = s.p.name.c_str();
    const char* out_path = s.shown.c_str();
    if (t.name.empty()) {
        // A new file is linked straight to its name, complete; a replacement
        // takes a temporary name first and is renamed over the old file.
        if (!s.exists && link_unnamed(t.file.fd, dir, name)) {
            t.placed = true;
            if (!t.file.close_now()) {
                int e = errno;
                ::unlinkat(dir, name, 0);
                return fail(error_kind::io_write, "close error on %s", out_path, e);
            }
            return true;
        }
        if (!s.exists && errno != EEXIST)
            return fail(error_kind::io_write, "cannot write %s", out_path, errno);
        for (int attempt = 0; t.name.empty(); attempt++) {
            std::string tmp = temp_name(attempt);
            if (link_unnamed(t.file.fd, dir, tmp.c_str())) {
                t.name = std::move(tmp);
            } else if (errno != EEXIST || attempt == 99) {
                return fail(error_kind::io_write, "cannot write %s", out_path, errno);
            }
        }
    }
    if (!t.file.close_now())
        return fail(error_kind::io_write, "close error on %s", out_path, errno);
    if (::renameat(dir, t.name.c_str(), dir, name) != 0) {
        int e = errno;
        if (s.exists && rename_refused(e)) return refused(s);
        t.discard();
        return fail(error_kind::io_write, "cannot write %s", out_path, e);
    }
    t.placed = true;
    return true;
}

// The fallback of a staged replacement whose rename was refused: the new
// file's bytes, read back from it, written over the target where it stands.
bool overwrite_from_new(staged_state& s) {
    const char* out_path = s.shown.c_str();
    const int dir = s.p.dir.fd;
    fd_holder r(::openat(dir, s.t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (r.fd < 0 || ::fstat(r.fd, &st) != 0 || st.st_size != s.size) {
        s.t.discard();
        return fail(error_kind::io_write, "cannot write %s", out_path, r.fd < 0 ? errno : EIO);
    }
    void* map = nullptr;
    if (s.size > 0) {
        map = ::mmap(nullptr, static_cast<size_t>(s.size), PROT_READ, MAP_SHARED, r.fd, 0);
        if (map == MAP_FAILED) {
            int e = errno;
            s.t.discard();
            return fail(error_kind::io_write, "cannot write %s", out_path, e);
        }
    }
    r.reset();
    const out_slice all{static_cast<const uint8_t*>(map), 0, s.size};
    s.t.discard();
    const bool ok = write_in_place(dir, s.p.name.c_str(), -1, out_path,
                                   slice_view{&all, map ? size_t{1} : 0, nullptr, nullptr});
    if (map) {
        int e = errno;
        ::munmap(map, static_cast<size_t>(s.size));
        errno = e;
    }
    return ok;
}

} // namespace

bool fill_from_slices(int fd, const slice_view& v, const char* shown) {
    // The blocks reserved before the first write: the file system then maps
    // them once instead of extending the file batch by batch (a hint; a file
    // system without it, or a full disk, is met by the writes themselves).
    const int64_t total = total_of(v);
#ifdef FALLOC_FL_KEEP_SIZE
    if (total > 0) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, total);
#endif
    int64_t done = 0, reached = 0;
    if (!write_range(fd, v, 0, total, -1, true, done, reached))
        return fail(error_kind::io_write, "short write to %s", shown, errno);
    return true;
}

bool replace_file(const char* out_path, output_bytes& out, staged_output* staged) {
    if (staged) staged->discard();
    if (!*out_path) return fail(error_kind::io_write, "cannot write %s", out_path, ENOENT);
    auto s = std::make_unique<staged_state>();
    place& p = s->p;
    if (!resolve_output(out_path, p))
        return fail(error_kind::io_write, "cannot write %s", out_path, errno);
    slice_view v;
    if (p.object.fd >= 0) {
        struct stat st;
        if (::fstat(p.object.fd, &st) != 0)
            return fail(error_kind::io_write, "cannot write %s", out_path, errno);
        if (!out.view(v)) return false;
        if (S_ISREG(st.st_mode)) return write_in_place(-1, nullptr, p.object.fd, out_path, v);
        return write_plain(reopen(p.object.fd, O_WRONLY), out_path, v);
    }
    const int dir = p.dir.fd;
    const char* name = p.name.c_str();
    // Written where it stands, from the slices.
    const auto in_place = [&] { return out.view(v) && write_in_place(dir, name, -1, out_path, v); };
    struct stat st;
    bool exists;
    if (!look_at_target(dir, name, out_path, st, exists)) return false;
    // A target that is the input itself is written from the slices, which
    // hold the input's bytes.
    bool from_slices = false;
    if (exists) {
        // Devices, pipes and sockets are written as they are, never replaced.
        if (!S_ISREG(st.st_mode)) {
            if (!out.view(v)) return false;
            return write_plain(::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC), out_path, v);
        }
        // A file the caller could not open for writing is not replaced
        // either, as cp and the shell's redirection would refuse it.
        if (::faccessat(dir, name, W_OK, AT_EACCESS) != 0)
            return fail(error_kind::io_write, "cannot write %s", out_path, errno);
        from_slices = same_file(st, out.input_file());
        if (from_slices) {
            if (!out.view(v)) return false;
            if (holds_prior(st, v.prior) && same_bytes(v, v.prior->data, v.prior->len)) return true;
        }
        if (st.st_nlink > 1 || is_mount_point(dir, name, st)) return in_place();
    }

    // A new file is created unnamed with the mode a plain creation would give
    // (0666 less the umask); one that replaces a file starts at 0600 and gets
    // the old file's mode once complete.
    temp_file& t = s->t;
    if (!create_temp(dir, exists ? 0600 : 0666, t)) {
        int e = errno;
        // A directory that takes no new file still lets an existing file be
        // overwritten where it stands.
        if (exists) return in_place();
        return fail(error_kind::io_write, "cannot write %s", out_path, e);
    }
    if (exists && !take_owner(t.file.fd, st)) {
        t.discard();
        return in_place();
    }
    if (!(from_slices ? fill_from_slices(t.file.fd, v, out_path) : out.fill(t.file.fd, out_path))) {
        const int e = errno;
        t.discard();
        errno = e;
        return false;
    }
    if (!give_attributes(dir, name, exists, st, t)) {
        t.discard();
        return in_place();
    }
    s->shown = out_path;
    s->exists = exists;
    s->size = out.size();
    if (staged) {
        struct stat d;
        if (::fstat(dir, &d) == 0) {
            s->dir_dev = d.st_dev;
            s->dir_ino = d.st_ino;
        }
        staged->s_ = std::move(s);
        return true;
    }
    if (!sync_new(*s)) return false;
    if (!place_new(*s, [&](staged_state& f) {
            f.t.discard();
            return in_place();
        }))
        return false;
    sync_dir(dir);
    return true;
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
    const bool ok = place_new(*s_, overwrite_from_new);
    s_->settled = true; // placed, or the target left as it was
    s_->placed = ok;
    if (!ok) {
        int e = errno;
        s_->t.discard();
        errno = e;
    }
    return ok;
}

bool staged_output::same_directory(const staged_output& other) const {
    return s_ && other.s_ && s_->dir_dev == other.s_->dir_dev && s_->dir_ino == other.s_->dir_ino;
}

void staged_output::sync_directory() const {
    if (s_ && s_->p.dir.fd >= 0) sync_dir(s_->p.dir.fd);
}

void staged_output::discard() {
    s_.reset();
}

} // namespace folvane
