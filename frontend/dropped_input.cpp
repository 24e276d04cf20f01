/*
 * Judges a set of dropped paths by their kind alone, deciding whether they are one folder input,
 * one ZIP input, or a refusal.
 */
#include "frontend/dropped_input.h"

#include <algorithm>

#include "ferrule/file_exists.h"

namespace ferrule::frontend {

// If all paths are folders the result is Folder, and any other mix with a folder is refused. With
// no folders, only the first path's kind decides, and the Folder case in the switch cannot be
// reached.
DropVerdict judgeDrop(std::span<const std::u16string> paths) {
  if (paths.empty()) return {DropRefusal::Missing};
  // Each path is looked at once, without opening anything: a pipe is never waited on.
  const platform::PathKind first = platform::pathKind(paths.front());
  const auto isFolder = [](const std::u16string& path) {
    return platform::pathKind(path) == platform::PathKind::Folder;
  };
  const std::size_t folders = std::size_t(std::ranges::count_if(paths.subspan(1), isFolder)) +
                              (first == platform::PathKind::Folder ? 1 : 0);
  if (folders == paths.size()) return {std::nullopt, InputKind::Folder};
  if (folders > 0) return {DropRefusal::ZipsAndFolders};
  switch (first) {
    case platform::PathKind::Missing:
      return {DropRefusal::Missing};
    case platform::PathKind::Other:
      return {DropRefusal::NotAFile};
    case platform::PathKind::Folder:
    case platform::PathKind::RegularFile:
      break;
  }
  return {std::nullopt, InputKind::Zip};
}

}  // namespace ferrule::frontend
