// The password of encrypted inputs, read for the command: from a file, from
// standard input, or asked on the terminal without echo.
#pragma once

#include <string>

namespace folvane_cli {

// Reads the first line of the file at path ("-": standard input) into out, its end
// of line dropped. False with why set.
bool read_password_file(const std::string& path, std::string& out, std::string& why);

// Asks for the password on the controlling terminal with echo off. False with why
// set when there is no terminal.
bool prompt_password(std::string& out, std::string& why);

// Overwrites s before it is dropped.
inline void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); i++) p[i] = 0;
    s.clear();
}

} // namespace folvane_cli
