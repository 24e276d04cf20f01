#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "exit_status.h"

namespace ferrule::cli {

// Checks the MPQ archive at `mpqPath` against the file entries of the ZIP at `zipPath` (both in the narrow
// encoding) and says on `out`, one line a file, what it found: "ok", "missing", "different at offset N",
// "in the archive but not in the ZIP", "in a method the reader cannot decode", and why a file could
// not be compared. Returns kAllAdded when every file matches and the archive lists nothing else,
// kArchiveDiffers otherwise. A ZIP that cannot be opened gets the statuses of --list; an archive that does
// not exist kInputMissing, one that cannot be read as an MPQ kArchiveNotRead, each named on `err`.
// A folder at `zipPath` is checked file by file as a conversion of it reads it, leaving out what
// `excludes` match; a file of it that changes while it is read gives kInputChanged.
int checkArchive(const std::string& mpqPath, const std::string& zipPath,
                 const std::vector<std::string>& excludes, std::FILE* out, std::FILE* err);

}  // namespace ferrule::cli
