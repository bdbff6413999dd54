// Wildcards expanded on Windows: the pattern's last name matched in its
// directory with FindFirstFileExW, the matches sorted, '.' and '..' left out.
#include "win/wildcards_win.hpp"

#include <algorithm>
#include <windows.h>

namespace folvane_cli {

namespace {

// Text that cannot be converted gives an empty string, as empty text does.
std::wstring wide(const std::string& s) {
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w) {
    // A length of -1 makes n include the terminator, so 1 means an empty name and 0 a failure; the
    // string gets n - 1 characters.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// Where the last name of arg starts.
size_t last_name(const std::string& arg) {
    // The colon counts as a separator for drive-relative names: "C:*.pdf" gives 2, "in\*.pdf"
    // gives 3, and a bare name gives 0.
    const size_t slash = arg.find_last_of("/\\:");
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

bool has_wildcards(const std::string& arg) {
    // Only the last name is searched, so "a*\b.pdf" does not count as a pattern.
    return arg.find_first_of("*?", last_name(arg)) != std::string::npos;
}

std::vector<std::string> expand_wildcards(const std::string& arg) {
    const size_t at = last_name(arg);
    // Keeps its trailing separator, because the search returns bare names and dir is put back in
    // front of each.
    const std::string dir = arg.substr(0, at);
    const bool dotted = at < arg.size() && arg[at] == '.';
    std::vector<std::string> found;
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileExW(wide(arg).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                  nullptr, 0);
    // An empty result makes utf8_arguments pass the argument on as it was written.
    if (h == INVALID_HANDLE_VALUE) return found;
    do {
        const std::string name = narrow(data.cFileName);
        if (name.empty() || name == "." || name == "..") continue;
        // Names with a leading dot match only a pattern that starts with one: "*" skips ".cfg",
        // ".c*" finds it.
        if (name[0] == '.' && !dotted) continue;
        found.push_back(dir + name);
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    // Sorts by bytes, so "B.pdf" comes before "a.pdf".
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace folvane_cli
