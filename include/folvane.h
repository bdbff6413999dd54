/* folvane.h - the C interface of folvane: turn pages of PDF files.
 * Seven functions, and a document interface for hosts; folvane(3) lists every message. */
#ifndef FOLVANE_H
#define FOLVANE_H

/* The version of this header; the library's own version is the same. */
#define FOLVANE_VERSION_MAJOR 0
#define FOLVANE_VERSION_MINOR 3
#define FOLVANE_VERSION_PATCH 0

#if defined(FOLVANE_BUILDING) && defined(__GNUC__)
#define FOLVANE_API __attribute__((visibility("default")))
#else
#define FOLVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Common rules
 *
 * Paths are NUL-terminated byte strings, passed to the system unchanged.
 * Page numbers are 1-based positions in the document's page order. degrees
 * is the clockwise amount added to each chosen page's rotation: exactly 90,
 * 180 or 270. Each call reads its input file completely, so out_path may
 * name in_path. The output replaces out_path only once it is complete, and
 * after a failure whatever was at out_path is unchanged (folvane(3) names
 * the two cases written in place, without that guarantee).
 *
 * Arguments are checked first, in the order each function lists, and the
 * first failing check ends the call without touching any file; page numbers
 * are checked against the document once it is loaded.
 *
 * Error text: every call except folvane_last_error sets the calling thread's
 * error text, to the reason after a failure and to "" after a success. The
 * text is owned by the library (do not free or modify it), at most 1023 bytes
 * (a longer message is cut), and stays as it is until the same thread's next
 * call of a function other than folvane_last_error; a thread's text is freed
 * when the thread ends.
 *
 * Threads: the library keeps nothing between calls but each thread's error
 * text, and takes no lock shared between calls. A call on a large input
 * (16 MiB or more, or many objects) does parts of its work on worker threads
 * it starts, at most FOLVANE_THREADS of them (folvane(3)), and joins them all
 * before it returns; FOLVANE_THREADS=1 keeps it on the calling thread. The
 * results are the same whatever the number of threads. Calls on different
 * threads may overlap, on the same or on different files, and never see each
 * other's error text; a thread reads only the text of its own last call.
 * Calls that write the same out_path at the same time leave the whole output
 * of one of them (the last to finish), except where folvane(3) says a file is
 * written in place. No function throws or jumps out of the library.
 */

/* Empties the calling thread's error text. Always returns 1; calling it is
 * optional, nothing needs setting up. */
FOLVANE_API int folvane_init(void);

/* Empties the calling thread's error text. Nothing else outlives a call, so
 * there is nothing else to release. */
FOLVANE_API void folvane_cleanup(void);

/* The calling thread's error text: the message of its last failed call, or ""
 * after a success, folvane_init or folvane_cleanup (and before any call).
 * Never NULL. Reading it changes nothing. */
FOLVANE_API const char* folvane_last_error(void);

/* Writes to out_path a copy of in_path with every page turned clockwise by
 * degrees. Checks: in_path and out_path not NULL ("NULL path argument"), then
 * degrees 90, 180 or 270. Returns 1 on success, 0 on failure. */
FOLVANE_API int folvane_all(const char* in_path, const char* out_path, int degrees);

/* Like folvane_all, for the page_count page numbers in pages; a page named
 * twice is turned once, and every new value is computed from in_path.
 * Checks: in_path and out_path not NULL, then page_count > 0, then pages not
 * NULL, then degrees; after the load, each page number in range (the first
 * one out of range is named, and nothing is written). Returns 1 or 0. */
FOLVANE_API int folvane_pages(const char* in_path, const char* out_path, const int* pages,
                              int page_count, int degrees);

/* Like folvane_pages with the one page page_number. Returns 1 or 0. */
FOLVANE_API int folvane_page(const char* in_path, const char* out_path, int page_number,
                             int degrees);

/* The effective rotation of page page_number of in_path: its own /Rotate or
 * the one it inherits, reduced to 0..359. Nothing is written. Checks: in_path
 * not NULL, then page_number >= 1; after the load, page_number at most the
 * page count. Returns 0..359, or -1 on failure. */
FOLVANE_API int folvane_get_rotation(const char* in_path, int page_number);

/*
 * The document interface
 *
 * For hosts that ask many things of one file: a document is opened (read and
 * parsed) once, then answers every page's rotation and size, records turns,
 * and is saved in the full or the incremental form. The seven functions above
 * are unchanged and need none of this.
 *
 * A folvane_doc is used by one thread at a time; different documents may be
 * used on different threads at once. Every function below sets the calling
 * thread's error text as the seven do, and its error kind (folvane_last_error_kind)
 * with it; after a file failure folvane_last_errno gives the system's errno.
 */

/* What kind of failure the calling thread's last call reports. */
enum folvane_error_kind {
    FOLVANE_OK = 0,            /* no failure */
    FOLVANE_ERR_ARGUMENT = 1,  /* a bad argument: NULL, a page out of range, bad degrees */
    FOLVANE_ERR_OPEN = 2,      /* a file could not be opened ("cannot open FILE") */
    FOLVANE_ERR_READ = 3,      /* a file could not be read */
    FOLVANE_ERR_WRITE = 4,     /* the output could not be written */
    FOLVANE_ERR_CHANGED = 5,   /* the input changed while or since it was read */
    FOLVANE_ERR_NOT_PDF = 6,   /* no PDF objects, or an empty file */
    FOLVANE_ERR_ENCRYPTED = 7, /* an encrypted document that cannot be read (another security
                                * handler) or turned (its permissions) */
    FOLVANE_ERR_DAMAGED = 8,   /* a page tree, object or cross-reference data fails a check */
    FOLVANE_ERR_NO_MEMORY = 9, /* an allocation failed, or the input is too large to hold */
    FOLVANE_ERR_PASSWORD = 10  /* an encrypted document whose password is needed ("encrypted
                                * PDF: password needed") or was wrong ("... wrong password") */
};

/* The kind of the calling thread's last failure (FOLVANE_OK after a success).
 * Reading it changes nothing. */
FOLVANE_API int folvane_last_error_kind(void);

/* The system's errno for the calling thread's last failure when its kind is
 * FOLVANE_ERR_OPEN, _READ or _WRITE; 0 otherwise. Reading it changes nothing. */
FOLVANE_API int folvane_last_errno(void);

/* An open document: its pages and the turns recorded since it was opened. */
typedef struct folvane_doc folvane_doc;

/* Opens path (read completely and parsed once; the file is not kept open).
 * Returns the document, or NULL with the error text and kind set. */
FOLVANE_API folvane_doc* folvane_doc_open(const char* path);

/* Opens path as folvane_doc_open does; an encrypted document is opened with
 * password, its user or its owner password (NULL: the empty user password, which
 * folvane_doc_open and the seven functions above also try, and which most
 * encrypted documents have). The password is not kept in any message, and is
 * overwritten when the document is closed. A missing or wrong password fails with
 * "encrypted PDF: password needed" or "encrypted PDF: wrong password"
 * (FOLVANE_ERR_PASSWORD). An encrypted document keeps its encryption: it is saved
 * as an incremental update whatever the flags, and turns are saved only when its
 * permissions allow assembling it or the owner password opened it (else
 * FOLVANE_ERR_ENCRYPTED, the message naming the missing right). */
FOLVANE_API folvane_doc* folvane_doc_open_password(const char* path, const char* password);

/* Closes doc and frees all it holds; the recorded turns that were not saved are
 * dropped. NULL is allowed and does nothing. Never fails, and leaves the error
 * text and kind as they were (a failure's message may be read after it). */
FOLVANE_API void folvane_doc_close(folvane_doc* doc);

/* The number of pages (at least 1), or -1 when doc is NULL ("NULL document"). */
FOLVANE_API int folvane_doc_page_count(const folvane_doc* doc);

/* The effective rotation of page page_number (1-based), 0..359, with the turns
 * recorded so far; -1 on failure (doc NULL, page out of range). */
FOLVANE_API int folvane_doc_rotation(const folvane_doc* doc, int page_number);

/* The longest text of one number that folvane_doc_size writes, with its NUL. */
#define FOLVANE_NUMBER_MAX 64

/* The displayed size of page page_number in points, after its rotation, with
 * the turns recorded so far: the page's /CropBox (else /MediaBox), its own or
 * inherited, cut to the MediaBox; the numbers exactly as `folvane info` shows
 * them ("612", "595.276"). width and height each point to FOLVANE_NUMBER_MAX
 * bytes and receive NUL-terminated decimals. Returns 1 when the size is known,
 * 0 when no readable MediaBox applies (both texts are then "null"), -1 on
 * failure (doc, width or height NULL; page out of range), with each text that
 * is not NULL set to "". */
FOLVANE_API int folvane_doc_size(const folvane_doc* doc, int page_number, char* width,
                                 char* height);

/* Records a clockwise turn by degrees (a multiple of 90, negative for
 * counter-clockwise) of the page_count pages in pages, or of every page when
 * pages is NULL and page_count is 0. Each new value is computed from the
 * rotation before this call; a page named twice is turned once. A rotation
 * that is not a multiple of 90 counts as 0. Nothing is written until
 * folvane_doc_save. Checks: doc not NULL, then page_count >= 0, then pages not
 * NULL when page_count > 0, then degrees; then each page number in range (the
 * first one out of range is named). Returns 1, or 0 with nothing recorded. */
FOLVANE_API int folvane_doc_turn(folvane_doc* doc, const int* pages, int page_count, int degrees);

/* As folvane_doc_turn, setting the rotation to degrees (0, 90, 180 or 270, or
 * any multiple of 90, reduced) whatever the page had. Returns 1 or 0. */
FOLVANE_API int folvane_doc_set_rotation(folvane_doc* doc, const int* pages, int page_count,
                                         int degrees);

/* How an orientation answer was reached. */
enum folvane_orientation_method {
    FOLVANE_ORIENT_NONE = 0, /* no answer: turn is -1, reason says why */
    FOLVANE_ORIENT_TEXT = 1, /* from the direction the page's text runs */
    FOLVANE_ORIENT_IMAGE = 2 /* from the image that covers a page with little text */
};

/* The orientation answer for one page. */
struct folvane_orientation {
    /* The clockwise turn (0, 90, 180 or 270) that, added to the page's rotation
     * with the turns recorded so far, makes the page read upright; -1 when it is
     * not known. */
    int turn;
    /* A folvane_orientation_method value. */
    int method;
    /* 0..1: for FOLVANE_ORIENT_TEXT the share of the page's glyphs whose
     * baseline runs the way turn implies, for FOLVANE_ORIENT_IMAGE the image
     * method's confidence; 0 when turn is -1. */
    double confidence;
    /* Why turn is -1 ("no text", "too little text", "image cannot be read",
     * "image orientation not built in", ...), else "". Never NULL; a constant
     * text of the library, valid as long as the library is loaded. */
    const char* reason;
};

/* The orientation of the page_count pages in pages, into out[0..page_count-1],
 * or of every page into out[0..folvane_doc_page_count(doc)-1] when pages is
 * NULL and page_count is 0: each judged from the direction of the page's text
 * (the glyphs of its content streams and the forms it draws), or from its
 * scanned image when it has too little text. The answers follow the turns
 * recorded so far. A long list is worked out on worker threads (at most
 * FOLVANE_THREADS), so asking for many pages in one call is faster than one
 * call per page; the answers are the same either way. Checks: doc not NULL,
 * then page_count >= 0, then pages not NULL when page_count > 0, then out not
 * NULL; then each page number in range (the first one out of range is named).
 * Returns 1, or 0 with out unchanged. */
FOLVANE_API int folvane_doc_orientations(const folvane_doc* doc, const int* pages, int page_count,
                                         struct folvane_orientation* out);

/* folvane_doc_save writes an incremental update: the input file followed by the
 * changed page objects and a new cross-reference section, which keeps signatures
 * and earlier versions. Without it the output is a whole new file. */
#define FOLVANE_SAVE_INCREMENTAL 1

/* Writes the document with the recorded turns to out_path, which may name the
 * input: replaced only once the output is complete, as the seven functions do.
 * flags is 0 or FOLVANE_SAVE_INCREMENTAL; the incremental form reads the input
 * again through its cross-reference data, which must be sound and unchanged
 * since folvane_doc_open: the same file, size and modification and change
 * times ("input file changed since it was opened: PATH", FOLVANE_ERR_CHANGED,
 * otherwise), and must give the pages and rotations the document gives.
 * Checks: doc not NULL, then out_path not NULL, then flags. The recorded turns
 * stay recorded. Returns 1, or 0 with the error text set. */
FOLVANE_API int folvane_doc_save(folvane_doc* doc, const char* out_path, int flags);

#ifdef __cplusplus
}
#endif

#endif
