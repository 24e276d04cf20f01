#pragma once

#include <cstdio>
#include <string>

#include "frontend/zip_file_entries.h"

namespace ferrule::cli {

// The exit status for a ZIP that could not be opened, the same for --list and a conversion: missing 3;
// a folder, a pipe, a socket, a device, not a ZIP or no entries 4; no memory 9.
int exitStatusFor(frontend::ZipOpenStatus status);

// Says on `err` why the ZIP at `zipPath` (narrow encoding) could not be opened, naming it:
// "ferrule-convert: gone.zip: the ZIP file does not exist". Returns the exit status.
int reportZipNotOpened(const std::string& zipPath, frontend::ZipOpenStatus status, std::FILE* err);

}  // namespace ferrule::cli
