// What a new file takes over from the target it replaces: owner and group,
// extended attributes and ACLs, and the mode. Internal to sys.
#pragma once

#include "sys/temp_file.hpp"

#include <sys/stat.h>

namespace folvane {

// Gives the new file the target's owner and group; false when that is not
// allowed (only root gives a file away; others choose among their own groups).
bool take_owner(int fd, const struct stat& target);

// Gives the new file what its target had: the extended attributes, then the
// mode, last, as a change of owner or an ACL may have changed bits of it. A
// new file made with a name gets the mode a plain creation would. False when
// the attributes could not be copied.
bool give_attributes(int dir, const char* name, bool exists, const struct stat& st, temp_file& t);

} // namespace folvane
