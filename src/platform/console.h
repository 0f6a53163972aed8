// The program's view of its process: the command-line words in UTF-8, and a
// console made ready for UTF-8 text and escape sequences.
#pragma once

#include <string>
#include <vector>

namespace zarn {

// The arguments after the program name. POSIX: argv as given. Windows: the
// wide command line, in UTF-8 whatever the console's code page.
std::vector<std::string> commandLineWords(int argc, char** argv);

// Occupies each of the standard descriptors 0, 1 and 2 that the process was
// started without, with the null device opened for reading only: the
// library's sockets must not become "standard output", and a write to a
// closed output must still fail. Call before anything opens a file.
void reserveStandardStreams();

// A write to a closed pipe fails with EPIPE rather than ending the process
// (POSIX); Windows has no such signal.
void ignoreBrokenPipeSignal();

// Windows: UTF-8 output on the console, and colours and cursor moves on
// standard output and error when they are consoles. Elsewhere nothing to do.
void prepareConsole();

}  // namespace zarn
