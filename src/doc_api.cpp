// The document interface: a folvane_doc is one loaded session and the turns asked of it,
// replayed on an incremental reading when saved in that form. No exception escapes.
#include "folvane.h"

#include "error.hpp"
#include "pages/boxes.hpp"
#include "session.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

using namespace folvane;

static_assert(box_text_size <= FOLVANE_NUMBER_MAX, "a number's text fits the caller's buffer");

namespace {

// One recorded turn call, as folvane_doc_turn or folvane_doc_set_rotation took it.
struct turn_call {
    bool every = false;         // every page (pages is then empty)
    std::vector<int32_t> pages; // the listed page numbers, as given
    turn_mode mode = turn_mode::by;
    int32_t degrees = 0;
};

} // namespace

struct folvane_doc {
    std::string path;     // what was opened, read again by an incremental save
    std::string password; // given to open, given again to that reading
    bool has_password = false;
    session s;                    // the full reading, with every recorded turn applied
    std::vector<turn_call> turns; // the same turns in order, for an incremental save
};

namespace {

bool null_doc(const folvane_doc* doc) {
    if (doc) return false;
    set_error(error_kind::argument, "NULL document");
    return true;
}

// True with the error text set when a list of page_count pages cannot be read from pages.
bool bad_page_list(const int* pages, int page_count) {
    if (page_count < 0) {
        set_error(error_kind::argument, "page_count must be >= 0 (got %d)", page_count);
        return true;
    }
    if (!pages && page_count > 0) {
        set_error(error_kind::argument, "pages array is NULL");
        return true;
    }
    return false;
}

int public_kind(error_kind k) {
    switch (k) {
    case error_kind::none:
        return FOLVANE_OK;
    case error_kind::argument:
        return FOLVANE_ERR_ARGUMENT;
    case error_kind::io_open:
        return FOLVANE_ERR_OPEN;
    case error_kind::io_read:
        return FOLVANE_ERR_READ;
    case error_kind::io_write:
        return FOLVANE_ERR_WRITE;
    case error_kind::input_changed:
        return FOLVANE_ERR_CHANGED;
    case error_kind::not_pdf:
        return FOLVANE_ERR_NOT_PDF;
    case error_kind::encrypted:
        return FOLVANE_ERR_ENCRYPTED;
    case error_kind::damaged:
        return FOLVANE_ERR_DAMAGED;
    case error_kind::password:
        return FOLVANE_ERR_PASSWORD;
    case error_kind::out_of_memory:
        return FOLVANE_ERR_NO_MEMORY;
    }
    return FOLVANE_ERR_DAMAGED;
}

// Applies call to s; false with the error text set when a page is out of range.
bool apply(session& s, const turn_call& call) {
    if (call.every) {
        s.turn_all(call.mode, call.degrees);
        return true;
    }
    return s.turn(call.pages, call.mode, call.degrees);
}

// The checks and the recording shared by folvane_doc_turn and folvane_doc_set_rotation.
int record_turn(folvane_doc* doc, const int* pages, int page_count, turn_mode mode, int degrees) {
    if (null_doc(doc) || bad_page_list(pages, page_count)) return 0;
    if (degrees % 90 != 0) {
        set_error(error_kind::argument, "degrees must be a multiple of 90 (got %d)", degrees);
        return 0;
    }
    return guarded(
        [&] {
            turn_call call;
            call.every = !pages;
            if (pages) call.pages.assign(pages, pages + page_count);
            call.mode = mode;
            call.degrees = degrees;
            // Reserved first, so that once the session has the turn the list takes it too.
            doc->turns.reserve(doc->turns.size() + 1);
            if (!apply(doc->s, call)) return 0;
            doc->turns.push_back(std::move(call));
            clear_error();
            return 1;
        },
        0);
}

// Reads doc's input again through its cross-reference data, checks it is the
// file opened, replays the recorded turns and writes the update to out_path.
int save_incremental(const folvane_doc& doc, const char* out_path) {
    session inc;
    if (doc.has_password) inc.set_password(doc.password);
    const char* in = doc.path.c_str();
    if (!inc.load_incremental(in)) return 0;
    // Examined after the reading: a change before or during it shows here, one
    // after it is caught by the writer, which checks the bytes it read are there.
    if (!doc.s.unchanged(in)) {
        set_error(error_kind::input_changed, "input file changed since it was opened: %s", in);
        return 0;
    }
    if (inc.page_count() != doc.s.page_count()) {
        set_error(error_kind::damaged,
                  "the incremental reading of %s finds %d pages where the document has %d", in,
                  inc.page_count(), doc.s.page_count());
        return 0;
    }
    for (const turn_call& call : doc.turns)
        if (!apply(inc, call)) return 0;
    // Both readings must agree on the result; a damaged file may read otherwise.
    const auto differs = [&](int32_t p) {
        const int64_t got = inc.rotation(p), want = doc.s.rotation(p);
        if (got == want) return false;
        set_error(error_kind::damaged,
                  "the incremental reading of %s gives page %d rotation %lld where the document "
                  "has %lld",
                  in, p, static_cast<long long>(got), static_cast<long long>(want));
        return true;
    };
    for (const turn_call& call : doc.turns) {
        if (call.every) {
            for (int32_t p = 1; p <= doc.s.page_count(); p++)
                if (differs(p)) return 0;
            break;
        }
        for (int32_t p : call.pages)
            if (differs(p)) return 0;
    }
    if (!inc.write(out_path, write_form::incremental)) return 0;
    clear_error();
    return 1;
}

} // namespace

extern "C" {

int folvane_last_error_kind(void) {
    return public_kind(last_error_kind());
}

int folvane_last_errno(void) {
    return last_errno();
}

folvane_doc* folvane_doc_open(const char* path) {
    return folvane_doc_open_password(path, nullptr);
}

folvane_doc* folvane_doc_open_password(const char* path, const char* password) {
    if (!path) {
        set_error(error_kind::argument, "NULL path argument");
        return nullptr;
    }
    return guarded(
        [&]() -> folvane_doc* {
            auto doc = std::unique_ptr<folvane_doc, void (*)(folvane_doc*)>(new folvane_doc,
                                                                            folvane_doc_close);
            doc->path = path;
            if (password) {
                doc->password = password;
                doc->has_password = true;
                doc->s.set_password(password);
            }
            if (!doc->s.load(path)) return nullptr;
            clear_error();
            return doc.release();
        },
        nullptr);
}

void folvane_doc_close(folvane_doc* doc) {
    if (!doc) return;
    volatile char* p = doc->password.data();
    for (size_t i = 0; i < doc->password.size(); i++) p[i] = 0;
    delete doc;
}

int folvane_doc_page_count(const folvane_doc* doc) {
    if (null_doc(doc)) return -1;
    clear_error();
    return doc->s.page_count();
}

int folvane_doc_rotation(const folvane_doc* doc, int page_number) {
    if (null_doc(doc)) return -1;
    return guarded(
        [&] {
            const int64_t r = doc->s.rotation(page_number);
            if (r < 0) return -1;
            clear_error();
            return static_cast<int>(r);
        },
        -1);
}

int folvane_doc_size(const folvane_doc* doc, int page_number, char* width, char* height) {
    if (width) width[0] = '\0';
    if (height) height[0] = '\0';
    if (null_doc(doc)) return -1;
    if (!width || !height) {
        set_error(error_kind::argument, "NULL size argument");
        return -1;
    }
    return guarded(
        [&] {
            if (doc->s.rotation(page_number) < 0) return -1;
            const page_size z = doc->s.size(page_number);
            // Each text is shorter than box_text_size, so it fits with its NUL.
            const char* w = z.known ? z.width.c_str() : "null";
            const char* h = z.known ? z.height.c_str() : "null";
            std::memcpy(width, w, std::strlen(w) + 1);
            std::memcpy(height, h, std::strlen(h) + 1);
            clear_error();
            return z.known ? 1 : 0;
        },
        -1);
}

int folvane_doc_orientations(const folvane_doc* doc, const int* pages, int page_count,
                             struct folvane_orientation* out) {
    if (null_doc(doc) || bad_page_list(pages, page_count)) return 0;
    if (!out) {
        set_error(error_kind::argument, "NULL orientation argument");
        return 0;
    }
    return guarded(
        [&] {
            std::vector<int32_t> numbers;
            if (pages) {
                numbers.assign(pages, pages + page_count);
            } else {
                numbers.resize(static_cast<size_t>(doc->s.page_count()));
                for (size_t i = 0; i < numbers.size(); i++)
                    numbers[i] = static_cast<int32_t>(i + 1);
            }
            std::vector<page_orientation> found(numbers.size());
            if (!doc->s.orient(numbers, found)) return 0;
            // Copied only once every page has its answer, so that a failure leaves out as it was.
            for (size_t i = 0; i < found.size(); i++) {
                const page_orientation& f = found[i];
                out[i].turn = f.turn;
                out[i].method = f.method == orient_method::text    ? FOLVANE_ORIENT_TEXT
                                : f.method == orient_method::image ? FOLVANE_ORIENT_IMAGE
                                                                   : FOLVANE_ORIENT_NONE;
                out[i].confidence = f.confidence;
                out[i].reason = f.why ? f.why : "";
            }
            clear_error();
            return 1;
        },
        0);
}

int folvane_doc_turn(folvane_doc* doc, const int* pages, int page_count, int degrees) {
    return record_turn(doc, pages, page_count, turn_mode::by, degrees);
}

int folvane_doc_set_rotation(folvane_doc* doc, const int* pages, int page_count, int degrees) {
    return record_turn(doc, pages, page_count, turn_mode::to, degrees);
}

int folvane_doc_save(folvane_doc* doc, const char* out_path, int flags) {
    if (null_doc(doc)) return 0;
    if (!out_path) {
        set_error(error_kind::argument, "NULL path argument");
        return 0;
    }
    if (flags != 0 && flags != FOLVANE_SAVE_INCREMENTAL) {
        set_error(error_kind::argument, "flags must be 0 or FOLVANE_SAVE_INCREMENTAL (got %d)",
                  flags);
        return 0;
    }
    return guarded(
        [&] {
            if (flags == FOLVANE_SAVE_INCREMENTAL) return save_incremental(*doc, out_path);
            if (!doc->s.write(out_path)) return 0;
            clear_error();
            return 1;
        },
        0);
}

} // extern "C"
