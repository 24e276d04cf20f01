#pragma once

#include <fcntl.h>

#include <string>

// Putting a finished file in place under its final name. Each returns 0, or the errno value of the step
// that failed. Each path is relative to the folder open at the descriptor beside it (AT_FDCWD: the
// working folder), as the system's *at calls take them.
namespace ferrule::platform {

// Renames `from` to `to` only when nothing is at `to`: EEXIST when something is, however late it
// appeared; both files are then as they were. Uses renameat2 with RENAME_NOREPLACE, and
// linkWithoutReplacing where the file system takes no flags on a rename.
int moveWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to);
inline int moveWithoutReplacing(const std::string& from, const std::string& to) {
  return moveWithoutReplacing(AT_FDCWD, from, AT_FDCWD, to);
}

// Gives the file `from` the name `to` by a hard link, which fails with EEXIST when anything is at `to`,
// then removes the name `from`.
int linkWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to);
inline int linkWithoutReplacing(const std::string& from, const std::string& to) {
  return linkWithoutReplacing(AT_FDCWD, from, AT_FDCWD, to);
}

// Writes the entries of the folder at `folder` (relative to `base`) to the disk, so that a rename in it
// survives a crash. A file system that cannot sync a folder counts as done.
int syncFolder(int base, const std::string& folder);
inline int syncFolder(const std::string& folder) { return syncFolder(AT_FDCWD, folder); }

}  // namespace ferrule::platform
