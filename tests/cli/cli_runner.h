#pragma once

#include <string>
#include <vector>

// Runs the built ferrule-convert as a user runs it, for the command-line tests.
namespace ferrule::testing {

struct RunResult {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs ferrule-convert with `arguments`, standard input empty, its standard output and error caught in
// files (or standard output sent to `outPath` when one is given).
RunResult runConvert(const std::vector<std::string>& arguments, std::string outPath = {});

// The same for any `program` (a path) with its `arguments`: a wrapper that runs ferrule-convert
// (convertProgram()) in its own way, as setpriv does as another user.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     std::string outPath = {});

// Runs ferrule-convert with `arguments`, its standard error a terminal (a pseudo-terminal the test
// holds), as a user at a terminal runs it; standard output is caught in a file. `err` holds what the
// terminal received, its line ends as the terminal wrote them ("\r\n").
RunResult runConvertOnTerminal(const std::vector<std::string>& arguments);

// A ferrule-convert still running, its standard output and error both sent into one pipe whose reading
// end the test holds, as in `ferrule-convert ... 2>&1 | head`. A `pipeCapacity` other than 0 makes the
// pipe hold no more than that many bytes (rounded up to a page), so that the program stops at its next
// write once that much is left unread.
struct RunningConvert {
  int pid = -1;
  int output = -1;  // the pipe's reading end
};
RunningConvert startConvert(const std::vector<std::string>& arguments, int pipeCapacity = 0);

// Reads from `fd` until `lines` complete lines have come, or the pipe ends; returns what was read.
std::string readLines(int fd, int lines);

// Waits for the process to end; returns its wait status.
int waitFor(const RunningConvert& running);

// The path of the built ferrule-convert.
const char* convertProgram();

}  // namespace ferrule::testing
