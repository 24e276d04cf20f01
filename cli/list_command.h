#pragma once

#include <cstdio>
#include <string>

#include "exit_status.h"

namespace ferrule::cli {

// Lists the file entries of the ZIP at `zipPath` (narrow encoding) on `out`, one a line, then the count
// line the window shows. An archive that cannot be read, or whose catalogue is empty, gets the window's
// error text on `err`; a folder is named as one. Returns kAllAdded when listed, kInputUnreadable when not,
// kOutOfMemory when there was no memory to list it.
int listZip(const std::string& zipPath, std::FILE* out, std::FILE* err);

}  // namespace ferrule::cli
