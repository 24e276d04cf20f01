#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

// What a window makes of the paths dropped on it: the one input it opens, or why it opens none.
namespace ferrule::frontend {

// What a conversion's files come from.
enum class InputKind { Zip, Folder };

// Why a drop opens nothing.
enum class DropRefusal {
  Missing,         // nothing stands at the first path any more
  NotAFile,        // the first path is a named pipe, a socket or a device
  ZipsAndFolders,  // files and folders dropped together: which to open is not clear
};

struct DropVerdict {
  std::optional<DropRefusal> refused;  // the drop opens nothing, for this reason
  InputKind kind = InputKind::Zip;     // otherwise, what the first path is opened as
};

// The verdict on the local paths dropped at once, in their order (at least one). Every one a folder (or a
// link to one): the first is opened as a folder. No folder among them: the first is opened as a ZIP when
// it is a regular file, and refused when it is missing or a pipe, socket or device; a regular file that is
// no ZIP is refused once the open finds it so. A folder dropped with anything that is not one is refused.
// Only the first path is opened; the caller tells that the others were not.
DropVerdict judgeDrop(std::span<const std::u16string> paths);

}  // namespace ferrule::frontend
