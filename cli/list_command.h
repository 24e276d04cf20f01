#pragma once

#include <cstdio>
#include <string>

#include "exit_status.h"

namespace ferrule::cli {

// Lists the file entries of the ZIP at `zipPath` (narrow encoding) on `out`, one a line, then the count
// line the window shows. A ZIP that cannot be opened, or whose catalogue is empty, is named on `err` with
// the reason, as a conversion names it (zip_not_opened.h), and gets the same status: kInputMissing,
// kInputUnreadable or kOutOfMemory. Returns kAllAdded when listed.
int listZip(const std::string& zipPath, std::FILE* out, std::FILE* err);

}  // namespace ferrule::cli
