// What the command asks of the operating system: UTF-8 arguments, binary
// streams, the terminal, CPUs, descriptors, the guard of mapped inputs (POSIX
// beside it, Windows in win/).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace folvane_cli {

// The command's arguments in UTF-8, the program's name first: argv as given
// on POSIX; on Windows the wide command line, with the wildcards of each
// argument that has any expanded as POSIX shells expand them.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Prepares the standard streams: binary (no newline translation) on
// Windows, UTF-8 text on its console; a file-size limit that fails writes
// instead of ending the process on POSIX.
void prepare_streams();

// Whether standard error is a terminal.
bool stderr_is_terminal();

// The width of the terminal on standard error, or 80.
size_t terminal_width();

// The online CPUs, at least 1.
unsigned online_cpus();

// The most descriptors the process may hold, or 0 when there is no such limit.
size_t descriptor_limit();

// Grows the descriptor table to hold count more descriptors while only this
// thread runs, where the system grows it on demand.
void reserve_descriptors(size_t count);

// Routes the faults of mapped input files to fault (which tells whether the
// address was one and has been made readable); any other such fault ends the
// process as it would have. True where inputs may be mapped (POSIX), false
// where they are always read (Windows).
bool guard_mapped_inputs(bool (*fault)(const void* addr));

} // namespace folvane_cli
