#pragma once

#include <string>

// Putting a finished file in place under its final name. Each returns 0, or the errno value of the step
// that failed.
namespace ferrule::platform {

// Renames `from` to `to`, both in one folder, only when nothing is at `to`: EEXIST when something is,
// however late it appeared; both files are then as they were. Uses renameat2 with RENAME_NOREPLACE,
// and linkWithoutReplacing where the file system takes no flags on a rename.
int moveWithoutReplacing(const std::string& from, const std::string& to);

// Gives the file `from` the name `to` by a hard link, which fails with EEXIST when anything is at `to`,
// then removes the name `from`.
int linkWithoutReplacing(const std::string& from, const std::string& to);

// Writes the folder's entries to the disk, so that a rename in it survives a crash. A file system
// that cannot sync a folder counts as done.
int syncFolder(const std::string& folder);

}  // namespace ferrule::platform
