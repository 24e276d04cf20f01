#pragma once

#include <cstdio>
#include <string>

#include "exit_status.h"

namespace ferrule::cli {

// What the window says of a ZIP it cannot read or that holds no entries.
inline constexpr const char* kUnreadableZipText = "ERROR: Opened the ZIP but didn't found valid files on it.";

// Lists the file entries of the ZIP at `zipPath` (narrow encoding) on `out`, one a line, then the count
// line the window shows. An archive that cannot be read, or whose catalogue is empty, gets the window's
// error text on `err`. Returns kAllAdded when listed, kInputUnreadable when not.
int listZip(const std::string& zipPath, std::FILE* out, std::FILE* err);

}  // namespace ferrule::cli
