// Test support: temporary files, small hand-made PDF files, documents loaded
// from bytes, and the location of the shared corpus.
#pragma once

#include "doc/doc.hpp"

#include <fcntl.h>
#include <string>
#include <vector>

#if defined(_WIN32) && !defined(O_CLOEXEC)
// Windows has no descriptors to close on exec; those the tests open are binary.
#define O_CLOEXEC _O_BINARY
#endif

#ifdef _WIN32
#include <cstdlib>
// The environment as the tests set it on POSIX systems.
inline int setenv(const char* name, const char* value, int) {
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
#endif

namespace fixture {

// A fresh directory for this test program, removed at exit.
const std::string& temp_dir();

// Writes bytes to temp_dir()/name and returns the path.
std::string write_temp(const std::string& name, const std::string& bytes);

// The whole content of a file ("" when it cannot be read); exists() tells apart.
std::string read_file(const std::string& path);
bool exists(const std::string& path);

// Gives the file a later modification time, its bytes unchanged; false when
// that fails.
bool touch_later(const std::string& path);

// The names in a directory other than . and .., sorted.
std::vector<std::string> list_dir(const std::string& dir);

// A classic PDF: objects numbered 1..n in order ("N 0 obj\n" body "\nendobj\n"),
// then after_objects (bytes the table does not list), a cross-reference table and
// a trailer naming /Root 1 0 R plus extra_trailer.
std::string make_pdf(const std::vector<std::string>& objects, const std::string& extra_trailer = "",
                     const std::string& after_objects = "");

// head followed by a cross-reference table listing objects 1..n at offsets and
// a trailer naming /Root 1 0 R plus extra_trailer, as make_pdf ends its files.
std::string with_table(std::string head, const std::vector<size_t>& offsets,
                       const std::string& extra_trailer = "");

// A document with the given bytes as its file data, in the state a load starts from.
void set_bytes(folvane::doc& d, const std::string& bytes);

// The shared corpus directory, or "" when it is absent.
std::string corpus_dir();

} // namespace fixture
