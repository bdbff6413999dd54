// An open descriptor, owned: closed on scope exit, keeping errno, which may
// hold the cause of a failure. The file-system layer's one holder.
#pragma once

#include <cerrno>
#include <unistd.h>

namespace folvane {

// Owns a descriptor; closing keeps errno, which may hold the cause of a failure.
struct fd_holder {
    int fd = -1;
    fd_holder() = default;
    explicit fd_holder(int f) : fd(f) {}
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
    fd_holder(fd_holder&& o) noexcept : fd(o.fd) { o.fd = -1; }
    fd_holder& operator=(fd_holder&& o) noexcept {
        if (this != &o) {
            reset(o.fd);
            o.fd = -1;
        }
        return *this;
    }
    ~fd_holder() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0) {
            int e = errno;
            ::close(fd);
            errno = e;
        }
        fd = f;
    }
    // Closes now; false when close reports an error.
    bool close_now() {
        int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
};

} // namespace folvane
