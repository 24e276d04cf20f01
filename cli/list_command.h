#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "exit_status.h"

namespace ferrule::cli {

// Lists the file entries of the ZIP at `zipPath` (narrow encoding) on `out`, one a line, then the count
// line the window shows. A ZIP that cannot be opened, or whose catalogue is empty, is named on `err` with
// the reason, as a conversion names it (zip_not_opened.h), and gets the same status: kInputMissing,
// kInputUnreadable or kOutOfMemory. Returns kAllAdded when listed.
int listZip(const std::string& zipPath, std::FILE* out, std::FILE* err);

// Lists what a conversion of the folder at `folderPath` (narrow encoding) would add, leaving out what
// `excludes` match: each file with its size, "file" and its name relative to the folder, "/" between the
// parts; each it would skip with "skipped", its name and the reason; then a count line. Returns
// kAllAdded when listed, or the status of a folder that cannot be listed (listFolderInput).
int listFolder(const std::string& folderPath, const std::vector<std::string>& excludes, std::FILE* out,
               std::FILE* err);

}  // namespace ferrule::cli
