// UTF-8 and UTF-16 on Windows: text converted both ways, and a UTF-8 path made
// the wide, long-path form the wide file API takes.
#pragma once

#include <string>
#include <string_view>

namespace folvane {

// The UTF-16 form of UTF-8 text (bytes that are no UTF-8 become U+FFFD).
std::wstring utf8_to_wide(std::string_view s);

// The UTF-8 form of UTF-16 text (unpaired surrogates become U+FFFD).
std::string wide_to_utf8(std::wstring_view s);

// path (UTF-8, '/' or '\\' between names, relative or absolute) as the wide
// API takes it: made absolute and prefixed with \\?\ (\\?\UNC\ for a share),
// so that its length is not held to MAX_PATH. Device names ("NUL", "CON",
// \\.\...) are left as Windows resolves them. Empty when path is empty.
std::wstring wide_path(const char* path);

// The directory part of a wide path from wide_path (up to the last '\\').
std::wstring parent_of(const std::wstring& path);

} // namespace folvane
