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

}  // namespace ferrule::testing
