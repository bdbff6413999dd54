// The fuzz targets' scratch directory: one per process, in memory where the system has
// /dev/shm, else where temporary files go; removed with its files when the process exits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fuzz_scratch {

// True unless FOLVANE_FUZZ_LENIENT is set: the targets that write read every file
// they write back and hold it to the promised answers (page count, rotations after
// the turn). The variable leaves that out, to look for crashes alone.
inline bool round_trip() {
    static const bool on = std::getenv("FOLVANE_FUZZ_LENIENT") == nullptr;
    return on;
}

// True when FOLVANE_FUZZ_STRICT is set: the lazy reading is then also held to the
// full one on every file whose chain names every object. That comparison still finds
// differences on hostile files that are not yet mended, so the short runs leave it
// out; a search for them sets the variable.
inline bool strict() {
    static const bool on = std::getenv("FOLVANE_FUZZ_STRICT") != nullptr;
    return on;
}

class directory {
  public:
    explicit directory(const char* prefix) {
        const char* tmp = std::getenv("TMPDIR");
        path_ = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp ? tmp : P_tmpdir;
        path_ += std::string("/") + prefix + "-XXXXXX";
        if (!mkdtemp(path_.data())) std::abort();
    }
    directory(const directory&) = delete;
    directory& operator=(const directory&) = delete;
    // The targets write only plain files here, so one level is all there is to remove.
    ~directory() {
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") unlinkat(dirfd(d), e->d_name, 0);
            }
            closedir(d);
        }
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The process's directory, made on first use with the given name prefix.
inline const std::string& scratch(const char* prefix) {
    static directory dir(prefix);
    return dir.path();
}

// Writes the input's bytes to path, replacing what was there; aborts when it cannot.
inline void spill(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

} // namespace fuzz_scratch
