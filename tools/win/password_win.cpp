// Password input on Windows: a bounded line from a file named in UTF-8 or from
// standard input, or typed at the console with its echo turned off.
#include "password.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <windows.h>

namespace folvane_cli {

namespace {

// Counts UTF-8 bytes in what callers receive; while typing at the console it also bounds the
// UTF-16 units gathered.
constexpr size_t k_max_password = 4096;

// One line of f into out, at most k_max_password bytes; false on a read error.
bool read_line(std::FILE* f, std::string& out) {
    out.clear();
    for (;;) {
        const int c = std::fgetc(f);
        // End of input ends the line as a newline does, so an empty file gives an empty password
        // and true; only ferror tells a failed read apart.
        if (c == EOF) return !std::ferror(f);
        if (c == '\n') break;
        // Bytes past the limit are still read, up to the newline, but dropped.
        if (out.size() < k_max_password) out.push_back(static_cast<char>(c));
    }
    // The file is opened in binary mode, so a CRLF line end arrives with its '\r'.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

std::wstring wide(const std::string& s) {
    // The explicit length leaves the terminator out of n; an empty s gives n == 0 and an empty
    // result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

} // namespace

bool read_password_file(const std::string& path, std::string& out, std::string& why) {
    std::FILE* f = path == "-" ? stdin : _wfopen(wide(path).c_str(), L"rb");
    if (!f) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = read_line(f, out);
    // stdin belongs to the process and stays open.
    if (f != stdin) std::fclose(f);
    if (!ok) why = "read error on " + path;
    return ok;
}

bool prompt_password(std::string& out, std::string& why) {
    // CONIN$ and CONOUT$ name the console itself, so the prompt works even when the standard
    // streams are redirected. Input is required, while output may fail and merely leaves the
    // prompt unseen.
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE shown =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (shown != INVALID_HANDLE_VALUE) CloseHandle(shown);
        why = "--password=- needs a console to ask on; give --password-file instead";
        return false;
    }
    DWORD done = 0;
    if (shown != INVALID_HANDLE_VALUE) WriteConsoleW(shown, L"Password: ", 10, &done, nullptr);
    // Line input makes each read wait for Enter. The untouched mode is kept for restoring
    // afterwards.
    SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    std::wstring typed;
    wchar_t buf[256];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadConsoleW(in, buf, 256, &got, nullptr)) {
            // Leaves the loop instead of returning, so that the console mode is restored and the
            // handles are closed on failure too.
            ok = false;
            break;
        }
        if (got == 0) break;
        typed.append(buf, got);
        // A line longer than buf takes several reads: 300 characters arrive as 256 and then the
        // rest with the line end.
        if (typed.find(L'\n') != std::wstring::npos || typed.size() > k_max_password) break;
    }
    SetConsoleMode(in, mode);
    if (shown != INVALID_HANDLE_VALUE) {
        // With echo off the user's Enter did not move the cursor, so later output would continue
        // on the prompt's row.
        WriteConsoleW(shown, L"\r\n", 2, &done, nullptr);
        CloseHandle(shown);
    }
    CloseHandle(in);
    // Unlike a plain memset, this call is not optimised away although buf is not read again.
    SecureZeroMemory(buf, sizeof buf);
    const size_t end = typed.find_first_of(L"\r\n");
    if (end != std::wstring::npos) typed.resize(end);
    out.clear();
    if (ok && !typed.empty()) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()),
                                          nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()),
                                out.data(), n, nullptr, nullptr);
    }
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    // The limit is applied again because UTF-8 can be longer than the typed text: 3000 times 'é'
    // is 3000 units but 6000 bytes.
    if (out.size() > k_max_password) out.resize(k_max_password);
    if (!ok) why = "cannot read the password from the console";
    return ok;
}

} // namespace folvane_cli
