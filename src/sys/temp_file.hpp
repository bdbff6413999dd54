// The new file of a replacement: unnamed until it is linked into place, or
// under a random name; removed unless placed. Internal to sys.
#pragma once

#include "sys/descriptor.hpp"

#include <string>
#include <sys/types.h>

namespace folvane {

// The new file: unnamed (O_TMPFILE) until it is linked into place, so that
// no one can open it while it is written, or else under a random name with
// mode 0600. Removed unless placed.
struct temp_file {
    int dir = -1; // not owned
    fd_holder file;
    std::string name; // "" while unnamed
    bool placed = false;
    temp_file() = default;
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    ~temp_file() { discard(); }
    // Gives the blocks back now: closed and, when named, removed.
    void discard() {
        file.reset();
        if (!placed && !name.empty()) {
            int e = errno;
            ::unlinkat(dir, name.c_str(), 0);
            errno = e;
        }
        name.clear();
    }
};

// Creates the new file in dir: unnamed with the given mode when the file
// system can, else named with mode 0600. False with errno set.
bool create_temp(int dir, mode_t unnamed_mode, temp_file& t);

// Names the unnamed file fd name in dir; false with errno set (EEXIST when taken).
bool link_unnamed(int fd, int dir, const char* name);

// A name for a new file: ".folvane-" and twelve random letters and digits.
std::string temp_name(int attempt);

} // namespace folvane
