#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

// A folder's tree, listed and read without following a symbolic link anywhere below the folder itself:
// every folder is opened relative to its parent's descriptor, every file relative to its folder's.
namespace ferrule::platform {

// A file's size and modification time, as the system gives them.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// One thing found in the tree.
struct FolderItem {
  enum class Kind : std::uint8_t {
    RegularFile,
    SymbolicLink,      // not followed
    Special,           // a device, a named pipe or a socket
    UnreadableFolder,  // a folder that could not be opened or read (`systemError` says why)
  };
  std::string relativeName;  // the parts' bytes with "/" between them
  Kind kind = Kind::RegularFile;
  FileState state;      // with RegularFile
  int systemError = 0;  // with UnreadableFolder
};

struct FolderTree {
  enum class Result { Listed, Missing, NotAFolder, Unreadable } result = Result::Listed;
  int systemError = 0;            // with Unreadable
  UniqueFd root;                  // with Listed: the folder itself, which its files are read through
  std::vector<FolderItem> items;  // with Listed, in the order met
};

// Lists the tree under the folder at `narrowPath` (a link there is followed: the user named it).
// `leftOut` is asked of every name below it, "/"-separated, and whether it is a folder: one it answers
// true for is not listed, nor anything under it. A folder that cannot be opened or read to its end is an
// item of its own, its error told. Throws std::bad_alloc when there is no memory for the list.
FolderTree listFolderTree(const std::string& narrowPath,
                          const std::function<bool(std::string_view relativeName, bool isFolder)>& leftOut);

// Reads files of one tree by their relative names, through descriptors opened from its root: the folders
// on the way are opened without following a link (those of the last file are kept for the next), the file
// itself without following a link and without waiting on a pipe. A file is read at given offsets, which a
// pipe, a socket or a terminal put in its place refuses (ESPIPE) with nothing taken from it; what the
// file is, and its state, are looked at once it has been read.
class FolderFileReader {
 public:
  explicit FolderFileReader(int rootFd) : m_root(rootFd) {}

  enum class Opened { File, SymbolicLink, Special, Failed };
  // Opens the file at `relativeName`: File once it is open, whatever it now is (stateNow tells); Failed
  // with errno set when it cannot be opened (ENOENT when it or a folder on the way is gone, ELOOP for a
  // link on the way).
  Opened open(std::string_view relativeName);
  // Reads up to `out.size()` bytes of the file opened last from `offset`: how many, 0 at its end, -1 with
  // errno set.
  ssize_t readAt(std::span<std::uint8_t> out, std::uint64_t offset);
  // The file opened last as it is now: File with its state when it is a regular file, Special when it is
  // not, Failed with errno set when that cannot be told.
  Opened stateNow(FileState& state);
  void close() { m_file.close(); }

 private:
  int m_root;
  std::vector<std::string> m_folderNames;  // the folders opened, from the root down
  std::vector<UniqueFd> m_folders;         // their descriptors
  std::string m_name;                      // the part being opened, ended by a NUL
  UniqueFd m_file;
};

}  // namespace ferrule::platform
