#include "ferrule/file_exists.h"

#include <sys/stat.h>

#include <optional>

#include "ferrule/narrow_text.h"

namespace ferrule::platform {
namespace {

std::optional<struct stat> statOf(const std::u16string& path) {
  const std::string narrow = toNarrow(path);
  // A NUL would end the path early and look at another file.
  if (narrow.empty() || narrow.find('\0') != std::string::npos) return std::nullopt;
  struct stat info {};
  if (::stat(narrow.c_str(), &info) != 0) return std::nullopt;
  return info;
}

}  // namespace

bool FileExists(const std::u16string& path) { return pathKind(path) == PathKind::RegularFile; }

PathKind pathKind(const std::u16string& path) {
  const auto info = statOf(path);
  if (!info) return PathKind::Missing;
  if (S_ISREG(info->st_mode)) return PathKind::RegularFile;
  if (S_ISDIR(info->st_mode)) return PathKind::Folder;
  return PathKind::Other;
}

bool sameFile(const std::u16string& a, const std::u16string& b) {
  const auto first = statOf(a);
  const auto second = statOf(b);
  return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

}  // namespace ferrule::platform
