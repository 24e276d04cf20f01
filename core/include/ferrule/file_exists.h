#pragma once

#include <compare>
#include <cstdint>
#include <optional>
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

// True when `a` and `b` name one file: the same file where both exist (sameFile), or the same path once
// made absolute and plain ("./a.mpq" and "a.mpq") where one does not exist yet, every symbolic link on
// the way followed: a link to a folder, and a link to nothing, which names the file that would be
// written through it.
bool samePath(const std::u16string& a, const std::u16string& b);

// What tells one file from every other on the machine while it exists: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path`, symbolic links followed; nothing when nothing can be looked at there.
std::optional<FileIdentity> fileIdentity(const std::u16string& path);

// True when `path` is a symbolic link whose target does not exist or cannot be looked at (a link to
// nothing): pathKind() says Missing of it, yet its name is taken.
bool isDanglingLink(const std::u16string& path);

}  // namespace ferrule::platform
