// The fuzz targets' scratch directory: one per process, in memory where the system has
// /dev/shm, else where temporary files go; removed with its files when the process exits.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace fuzz_scratch {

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

} // namespace fuzz_scratch
