#pragma once

#include <string>

namespace ferrule::platform {

// True when `path` names an existing regular file, symbolic links followed; false for a folder, a device,
// a missing path, or any error while looking. Names compare with case here, so the path is used as given.
bool FileExists(const std::u16string& path);

// What stands at a path, symbolic links followed.
enum class PathKind {
  Missing,      // nothing, or nothing that can be looked at
  RegularFile,  // a regular file, or a link to one
  Folder,       // a folder, or a link to one
  Other,        // a named pipe, a socket or a device node
};
PathKind pathKind(const std::u16string& path);

// True when `a` and `b` both exist and are one file (the same device and inode), links followed, so
// that two spellings of a path, or a hard link, are told apart from two files.
bool sameFile(const std::u16string& a, const std::u16string& b);

}  // namespace ferrule::platform
