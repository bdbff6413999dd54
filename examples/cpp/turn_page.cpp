// turn_page: a host program in C++ that turns one page of a PDF file through
// the C interface, wrapped so that a failure becomes an exception.
#include <folvane.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// Throws the library's message when a call reported failure.
void check(bool ok) {
    if (!ok) throw std::runtime_error(folvane_last_error());
}

} // namespace

// Usage: turn_page IN.pdf OUT.pdf PAGE DEGREES. Prints the page's rotation
// before and after; exit 1 with the library's message on failure.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: turn_page IN.pdf OUT.pdf PAGE DEGREES\n");
        return 2;
    }
    try {
        int page = std::atoi(argv[3]);
        int degrees = std::atoi(argv[4]);
        int before = folvane_get_rotation(argv[1], page);
        check(before >= 0);
        check(folvane_page(argv[1], argv[2], page, degrees) == 1);
        int after = folvane_get_rotation(argv[2], page);
        check(after >= 0);
        std::printf("page %d: %d -> %d\n", page, before, after);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "turn_page: %s\n", e.what());
        return 1;
    }
}
