// Runs a program with an argument vector, each argument reaching it as given (quoted for the
// POSIX shell there, by the C runtime's command-line rules on Windows), and captures its standard
// output and standard error together, as text (Windows' "\r\n" line ends read as "\n").
#pragma once

#include <string>
#include <vector>

namespace lumo::test {

// The program's exit status, or -1 when it could not be started or did not exit normally.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               std::string* output);

}  // namespace lumo::test
