// The seven exported functions: argument checks in their fixed order, one
// load, the answer or the written file, and the error text. No exception escapes.
#include "folvane.h"

#include "doc/doc.hpp"
#include "error.hpp"
#include "load/load.hpp"
#include "pages/pages.hpp"
#include "write/write.hpp"

#include <new>

using namespace folvane;

namespace {

bool valid_degrees(int degrees) {
    return degrees == 90 || degrees == 180 || degrees == 270;
}

// Runs a working call; an exception (only allocation can throw) becomes "out of memory".
template <class F> auto guarded(F f, decltype(f()) failure) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        set_error("out of memory");
        return failure;
    }
}

int rotate(const char* in_path, const char* out_path, const int* pages, int count, int degrees) {
    doc d;
    if (!doc_load(in_path, d)) return 0;
    bool ok = rotate_doc(d, out_path, pages, count, degrees);
    if (ok) clear_error();
    return ok ? 1 : 0;
}

} // namespace

extern "C" {

int folvane_init(void) {
    clear_error();
    return 1;
}

void folvane_cleanup(void) {
    clear_error();
}

const char* folvane_last_error(void) {
    return last_error();
}

int folvane_all(const char* in_path, const char* out_path, int degrees) {
    if (!in_path || !out_path) {
        set_error("NULL path argument");
        return 0;
    }
    if (!valid_degrees(degrees)) {
        set_error("degrees must be 90, 180 or 270 (got %d)", degrees);
        return 0;
    }
    return guarded([&] { return rotate(in_path, out_path, nullptr, 0, degrees); }, 0);
}

int folvane_pages(const char* in_path, const char* out_path, const int* pages, int page_count,
                  int degrees) {
    if (!in_path || !out_path) {
        set_error("NULL path argument");
        return 0;
    }
    if (page_count <= 0) {
        set_error("page_count must be > 0");
        return 0;
    }
    if (!pages) {
        set_error("pages array is NULL");
        return 0;
    }
    if (!valid_degrees(degrees)) {
        set_error("degrees must be 90, 180 or 270 (got %d)", degrees);
        return 0;
    }
    return guarded([&] { return rotate(in_path, out_path, pages, page_count, degrees); }, 0);
}

int folvane_page(const char* in_path, const char* out_path, int page_number, int degrees) {
    int one[1] = {page_number};
    return folvane_pages(in_path, out_path, one, 1, degrees);
}

int folvane_get_rotation(const char* in_path, int page_number) {
    if (!in_path) {
        set_error("NULL path argument");
        return -1;
    }
    if (page_number <= 0) {
        set_error("page_number must be >= 1 (got %d)", page_number);
        return -1;
    }
    return guarded(
        [&]() -> int {
            doc d;
            if (!doc_load(in_path, d)) return -1;
            const auto pages = static_cast<int>(d.pages.size());
            if (page_number > pages) {
                set_error("page %d out of range (document has %d pages)", page_number, pages);
                return -1;
            }
            int64_t r = effective_rotation(d, d.pages[page_number - 1]);
            clear_error();
            return r < 0 ? 0 : static_cast<int>(r % 360);
        },
        -1);
}

} // extern "C"
