#include "frontend/dropped_input.h"

#include <algorithm>

#include "ferrule/file_exists.h"

namespace ferrule::frontend {

DropVerdict judgeDrop(std::span<const std::u16string> paths) {
  if (paths.empty()) return {DropRefusal::Missing};
  const auto isFolder = [](const std::u16string& path) {
    return platform::pathKind(path) == platform::PathKind::Folder;
  };
  const std::size_t folders = std::size_t(std::ranges::count_if(paths, isFolder));
  if (folders == paths.size()) return {std::nullopt, InputKind::Folder};
  if (folders > 0) return {DropRefusal::ZipsAndFolders};
  // Looked at without opening anything: a pipe is never waited on.
  switch (platform::pathKind(paths.front())) {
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
