// Handing the run over to another program of the system (the ssh client):
// found as a shell finds it, and given this process's terminal and streams.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace zarn {

// The program's path: a name with a directory in it as it is, a bare name
// looked up on the PATH (on Windows with ".exe" added when it has no
// extension). The error says why in plain words ("ssh: not found on the PATH").
Result<std::string> findProgram(const std::string& name);

// Runs the program with the words (the first is the name it sees as its
// own). POSIX: this process becomes the program, so it owns the terminal, the
// signals and the exit status; returns only when that failed. Windows: the
// program runs with this console and the status it ends with is returned.
Result<int> handOver(const std::string& path, const std::vector<std::string>& words);

// The words as one Windows command line, each quoted so that the C runtime's
// reading of a command line gives it back unchanged.
std::string windowsCommandLine(const std::vector<std::string>& words);

}  // namespace zarn
