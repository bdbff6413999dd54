/* folvane.h - the C interface of folvane: turn pages of PDF files.
 * Seven functions; folvane(3) lists every message. */
#ifndef FOLVANE_H
#define FOLVANE_H

/* The version of this header; the library's own version is the same. */
#define FOLVANE_VERSION_MAJOR 0
#define FOLVANE_VERSION_MINOR 2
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

#ifdef __cplusplus
}
#endif

#endif
