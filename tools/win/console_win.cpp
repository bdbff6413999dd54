// What the command asks of Windows: the wide command line in UTF-8 with its
// wildcards expanded, binary standard streams, the console and the CPUs.
#include "console.hpp"
#include "win/wildcards_win.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

namespace folvane_cli {

namespace {

std::string to_utf8(const wchar_t* w) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

} // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; i++) {
        std::string a = to_utf8(wide[i]);
        // Windows shells hand wildcards over as they are: the program expands them.
        if (i > 0 && has_wildcards(a)) {
            std::vector<std::string> found = expand_wildcards(a);
            if (!found.empty()) {
                args.insert(args.end(), found.begin(), found.end());
                continue;
            }
        }
        args.push_back(std::move(a));
    }
    ::LocalFree(wide);
    return args;
}

void prepare_streams() {
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
    // The progress line's erase-line sequence, understood by consoles that are asked to.
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (::GetConsoleMode(err, &mode))
        ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool stderr_is_terminal() {
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

size_t terminal_width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int w = info.srWindow.Right - info.srWindow.Left + 1;
        if (w > 0) return static_cast<size_t>(w);
    }
    return 80;
}

unsigned online_cpus() {
    const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

size_t descriptor_limit() {
    // The C runtime's own table (handles themselves have no small limit).
    const int most = ::_getmaxstdio();
    return most > 0 ? static_cast<size_t>(most) : 0;
}

void reserve_descriptors(size_t) {}

bool guard_mapped_inputs(bool (*)(const void*)) {
    return false; // inputs are read into memory here
}

} // namespace folvane_cli
