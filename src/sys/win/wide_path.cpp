// UTF-8 and UTF-16 on Windows: MultiByteToWideChar and WideCharToMultiByte,
// and GetFullPathNameW for the absolute, \\?\-prefixed form of a path.
#include "sys/win/wide_path.hpp"

#include <windows.h>

namespace folvane {

// Both converters call the API twice, once for the length and once to fill a string of that size,
// and give an empty string when the first call fails. wide_path builds on utf8_to_wide, and
// parent_of cuts such a path at its last backslash.
std::wstring utf8_to_wide(std::string_view s) {
    if (s.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string wide_to_utf8(std::wstring_view s) {
    if (s.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string u(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), u.data(), n,
                              nullptr, nullptr);
    return u;
}

std::wstring wide_path(const char* path) {
    if (!path || !*path) return {};
    std::wstring w = utf8_to_wide(path);
    // Already in the form the API takes as it is.
    if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return w;
    // Without a buffer the count includes the terminating null, so C:\a gives 5.
    DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    // On success the count excludes the null (4 for C:\a); a count not below the size means the
    // path outgrew the buffer between the calls.
    if (n == 0 || n >= full.size()) return w;
    full.resize(n);
    // Tested before the share case, whose two backslashes these prefixes also begin with.
    if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return full;
    // \\srv\share\f becomes \\?\UNC\srv\share\f.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return full;
}

std::wstring parent_of(const std::wstring& path) {
    const size_t at = path.find_last_of(L'\\');
    return at == std::wstring::npos ? std::wstring(L".") : path.substr(0, at);
}

} // namespace folvane
