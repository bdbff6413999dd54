// folvane_bench_gen: writes one named benchmark input to a file, via a
// temporary name renamed into place, and reports size and speed.
#include "gen_pdf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Checks the arguments, lets generate() write the shape through a sink on a temporary file, and
// renames that file to OUT once everything has succeeded. Wrong arguments exit with 2, a failed
// write with 1. A failure after the temporary is open removes it and leaves OUT as it was.
void usage(FILE* f) {
    std::fprintf(
        f, "usage: folvane_bench_gen SHAPE OUT\n"
           "       folvane_bench_gen --list\n"
           "Writes the named input shape to OUT; the same shape always gives the same bytes.\n");
}

} // namespace

int main(int argc, char** argv) {
    using namespace folvane_bench;
    if (argc == 2 && (!std::strcmp(argv[1], "--list") || !std::strcmp(argv[1], "-l"))) {
        for (const shape_info& s : shapes()) std::printf("%-18s %s\n", s.name, s.what);
        return 0;
    }
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        usage(stdout);
        return 0;
    }
    if (argc != 3) {
        usage(stderr);
        return 2;
    }
    const std::string name = argv[1], out = argv[2];
    bool known = false;
    // Checked before any file is opened, so a mistyped shape leaves nothing on disk.
    for (const shape_info& s : shapes()) known = known || name == s.name;
    if (!known) {
        std::fprintf(stderr, "folvane_bench_gen: unknown shape '%s' (see --list)\n", name.c_str());
        return 2;
    }
    // Beside OUT, in the same directory, because rename cannot move a file across file systems.
    const std::string tmp = out + ".part";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "folvane_bench_gen: cannot create %s: %s\n", tmp.c_str(),
                     std::strerror(errno));
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    fd_sink sink(fd);
    std::string err;
    bool ok = generate(name, sink, err);
    // The size is the descriptor's offset after the last write, so it must be read before close.
    off_t size = ::lseek(fd, 0, SEEK_CUR);
    // close can report a write error that came late. It runs even after a failed generate(), whose
    // message is then kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = std::string("closing failed: ") + std::strerror(errno);
    }
    if (ok && ::rename(tmp.c_str(), out.c_str()) != 0) {
        ok = false;
        err = std::string("rename failed: ") + std::strerror(errno);
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "folvane_bench_gen: %s: %s\n", out.c_str(), err.c_str());
        return 1;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double mb = static_cast<double>(size) / 1e6;
    std::fprintf(stderr, "%s: %.1f MB in %.3f s (%.0f MB/s)\n", name.c_str(), mb, s,
                 s > 0 ? mb / s : 0.0);
    return 0;
}
