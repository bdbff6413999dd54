// The seven exported functions: argument checks in their fixed order, one
// load, the answer or the written file, and the error text. No exception escapes.
#include "folvane.h"

#include "error.hpp"
#include "session.hpp"

#include <cstdint>
#include <span>

using namespace folvane;

namespace {

// Negative turns, 0 and 360 are refused, so a quarter turn to the left is asked for as 270.
bool valid_degrees(int degrees) {
    return degrees == 90 || degrees == 180 || degrees == 270;
}

// Loads in_path, turns the listed pages (every page when pages is null) and
// writes out_path.
int rotate(const char* in_path, const char* out_path, const int* pages, int count, int degrees) {
    // The session lives for this one call and is released on every return path.
    session s;
    if (!s.load(in_path)) return 0;
    // A null pages pointer selects the whole document. Only folvane_all passes one, because
    // folvane_pages refuses a null array first.
    if (!pages)
        s.turn_all(turn_mode::by, degrees);
    else if (!s.turn(std::span<const int32_t>(pages, static_cast<size_t>(count)), turn_mode::by,
                     degrees))
        return 0;
    if (!s.write(out_path)) return 0;
    // The error text is cleared only once the output is written. The early returns above leave it
    // alone, so the reason for a failure can still be read through folvane_last_error.
    clear_error();
    return 1;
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
        set_error(error_kind::argument, "NULL path argument");
        return 0;
    }
    if (!valid_degrees(degrees)) {
        set_error(error_kind::argument, "degrees must be 90, 180 or 270 (got %d)", degrees);
        return 0;
    }
    return guarded([&] { return rotate(in_path, out_path, nullptr, 0, degrees); }, 0);
}

int folvane_pages(const char* in_path, const char* out_path, const int* pages, int page_count,
                  int degrees) {
    if (!in_path || !out_path) {
        set_error(error_kind::argument, "NULL path argument");
        return 0;
    }
    // The count is checked before the array, so a null array with count 0 reports the count. It
    // must be positive here because rotate casts it to size_t, where -1 would become a huge span.
    if (page_count <= 0) {
        set_error(error_kind::argument, "page_count must be > 0");
        return 0;
    }
    if (!pages) {
        set_error(error_kind::argument, "pages array is NULL");
        return 0;
    }
    if (!valid_degrees(degrees)) {
        set_error(error_kind::argument, "degrees must be 90, 180 or 270 (got %d)", degrees);
        return 0;
    }
    return guarded([&] { return rotate(in_path, out_path, pages, page_count, degrees); }, 0);
}

int folvane_page(const char* in_path, const char* out_path, int page_number, int degrees) {
    // A one-element array lets folvane_pages do the path and degrees checks and the turn. The page
    // number itself is not checked here.
    int one[1] = {page_number};
    return folvane_pages(in_path, out_path, one, 1, degrees);
}

int folvane_get_rotation(const char* in_path, int page_number) {
    if (!in_path) {
        set_error(error_kind::argument, "NULL path argument");
        return -1;
    }
    if (page_number <= 0) {
        set_error(error_kind::argument, "page_number must be >= 1 (got %d)", page_number);
        // Failure is -1 in this function, because 0 is a valid rotation.
        return -1;
    }
    return guarded(
        [&]() -> int {
            session s;
            if (!s.load(in_path)) return -1;
            int64_t r = s.rotation(page_number);
            if (r < 0) return -1;
            // An answer of 0 is a success too, so the error text is cleared for any result that is
            // not negative.
            clear_error();
            return static_cast<int>(r);
        },
        -1);
}

} // extern "C"
