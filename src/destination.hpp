// Where an output goes: a path, an open descriptor, or the loaded file itself,
// optionally left staged for a commit of many files. One value for every layer.
#pragma once

namespace folvane {

class staged_output;

// A path is replaced by a new file that keeps what the target was (or written
// where it stands where a replacement would change it); a descriptor is
// written from where it stands, with no temporary file; in place, the
// incremental form appends to the loaded file itself.
struct destination {
    const char* path = nullptr;      // the target, when fd < 0
    int fd = -1;                     // an open descriptor (standard output), or -1
    const char* name = nullptr;      // stands for the target in messages; path when null
    bool in_place = false;           // the loaded file itself (path names it)
    staged_output* staged = nullptr; // a replacement by a new file is left here, unsynced

    destination() = default;
    // The usual destination: a path.
    destination(const char* p) : path(p) {} // NOLINT(google-explicit-constructor)

    // The open descriptor fd, shown as shown_as in messages.
    static destination descriptor(int fd, const char* shown_as) {
        destination d;
        d.fd = fd;
        d.name = shown_as;
        return d;
    }

    // The loaded file itself, where it stands: what the incremental form
    // appends to in place (the full form needs a path for it).
    static destination loaded_file() {
        destination d;
        d.in_place = true;
        return d;
    }

    // What messages name the target by.
    const char* shown() const { return name ? name : path ? path : ""; }
};

} // namespace folvane
