// Making written bytes and directory entries durable.
#include "sys/sync.hpp"

#include "sys/descriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace folvane {

bool sync_data(int fd) {
    // EINVAL: the file system has no sync at all, which is no write failure.
    return ::fsync(fd) == 0 || errno == EINVAL;
}

// Makes the directory entry of a rename durable; errors are of no consequence.
void sync_dir(int dir) {
    fd_holder d(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) ::fsync(d.fd);
}

} // namespace folvane
