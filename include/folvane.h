/* folvane.h - the C interface of folvane: turn pages of PDF files.
 * Seven functions; see folvane(3) for results, messages and thread rules. */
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

/* Empties the error text. Always returns 1; calling it is optional. */
FOLVANE_API int folvane_init(void);

/* Empties the error text. Nothing else is held between calls. */
FOLVANE_API void folvane_cleanup(void);

/* The message of the last failed call, or "" after a successful one. The text
 * belongs to the library and is overwritten by the next call. */
FOLVANE_API const char* folvane_last_error(void);

/* Writes to out_path a copy of in_path with every page turned clockwise by
 * degrees (90, 180 or 270). Returns 1 on success, 0 on failure. */
FOLVANE_API int folvane_all(const char* in_path, const char* out_path, int degrees);

/* Like folvane_all, for the page_count 1-based page numbers in pages. */
FOLVANE_API int folvane_pages(const char* in_path, const char* out_path, const int* pages,
                              int page_count, int degrees);

/* Like folvane_all, for the one 1-based page page_number. */
FOLVANE_API int folvane_page(const char* in_path, const char* out_path, int page_number,
                             int degrees);

/* The effective rotation (0 to 359) of the 1-based page page_number, or -1. */
FOLVANE_API int folvane_get_rotation(const char* in_path, int page_number);

#ifdef __cplusplus
}
#endif

#endif
