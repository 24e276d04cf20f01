#pragma once

#include <cstdio>

#include "command_line.h"
#include "exit_status.h"

namespace ferrule::cli {

// Converts every ZIP of `line` into an MPQ archive, reporting to `out` (results) and `err` (progress,
// skipped entries, errors). With several ZIPs, every line of `err` that tells of a skipped file or a
// failure names the ZIP it belongs to: "skipped: data.zip: bad.txt: damaged data ...". Returns the exit
// status, the highest any ZIP earned.
int runConvert(const CommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace ferrule::cli
