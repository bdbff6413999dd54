// Wildcards in the command's arguments on Windows, whose shells pass them on
// unexpanded: * and ? in an argument's last name matched with FindFirstFileW.
#pragma once

#include <string>
#include <vector>

namespace folvane_cli {

// Whether the last name of arg holds * or ?.
bool has_wildcards(const std::string& arg);

// The existing names arg matches (UTF-8), its directory part kept, in
// order of their bytes, names starting with '.' only when the pattern's
// does; empty when none matches (the argument is then taken as written).
std::vector<std::string> expand_wildcards(const std::string& arg);

} // namespace folvane_cli
