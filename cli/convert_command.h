#pragma once

#include <cstdio>

#include "command_line.h"
#include "exit_status.h"

namespace ferrule::cli {

// Converts every ZIP of `line` into an MPQ archive, reporting to `out` (results) and `err` (progress,
// skipped entries, errors). Returns the exit status.
int runConvert(const CommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace ferrule::cli
