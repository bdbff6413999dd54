// The file key from a password: the user or owner password checked against
// /U or /O, as revisions 2 to 4 (MD5 and RC4) and 5 and 6 (SHA-2 and AES) compute it.
#pragma once

#include "crypt/encrypt_dict.hpp"

#include <string>
#include <string_view>

namespace folvane {

enum class password_match { none, user, owner };

// Tries password as the owner password, then as the user password; on a match
// the file key is left in key. id0 is the first string of the trailer's /ID.
password_match find_file_key(const encrypt_params& p, std::string_view id0,
                             std::string_view password, std::string& key);

} // namespace folvane
