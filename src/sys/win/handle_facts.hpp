// What a Windows handle leads to, in the terms of the input layer: its type
// and the identity of a regular file. Internal to sys.
#pragma once

#include "sys/input.hpp"

namespace folvane {

// The facts of the open handle h (a HANDLE); false with errno set.
bool handle_facts(void* h, input_stat& st);

// The handle beneath a C runtime descriptor, or null.
void* handle_of(int fd);

} // namespace folvane
