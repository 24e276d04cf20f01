#include "ferrule/file_exists.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "ferrule/narrow_text.h"

namespace ferrule::platform {
namespace {

std::optional<struct stat> statOf(const std::u16string& path, bool followLinks = true) {
  const std::string narrow = toNarrow(path);
  // A NUL would end the path early and look at another file.
  if (narrow.empty() || narrow.find('\0') != std::string::npos) return std::nullopt;
  struct stat info {};
  if ((followLinks ? ::stat(narrow.c_str(), &info) : ::lstat(narrow.c_str(), &info)) != 0)
    return std::nullopt;
  return info;
}

// `path` made absolute, with every symbolic link on it followed: those of its folders, and those at its
// end, a link to nothing included, whose target is then the path. Nothing when it cannot be told (more
// links in a row than the system follows, a link that cannot be read).
std::optional<std::filesystem::path> resolvedPath(const std::u16string& path) {
  namespace fs = std::filesystem;
  const std::string narrow = toNarrow(path);
  if (narrow.empty() || narrow.find('\0') != std::string::npos) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::absolute(narrow, error);
  constexpr int kMostLinks = 40;  // as Linux follows at most
  for (int links = 0; !error; ++links) {
    // The folders that exist, links followed; a link to nothing at the end stays as it is.
    resolved = fs::weakly_canonical(resolved, error);
    if (error) break;
    // Nothing there is no error here: the path names the file that would be made.
    const fs::file_status status = fs::symlink_status(resolved, error);
    if (status.type() == fs::file_type::not_found) return resolved.lexically_normal();
    if (error) break;
    if (!fs::is_symlink(status)) return resolved.lexically_normal();
    if (links == kMostLinks) break;
    const fs::path target = fs::read_symlink(resolved, error);
    resolved = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  return std::nullopt;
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
  const auto first = fileIdentity(a);
  const auto second = fileIdentity(b);
  return first && second && *first == *second;
}

bool samePath(const std::u16string& a, const std::u16string& b) {
  if (sameFile(a, b)) return true;
  const auto resolvedA = resolvedPath(a);
  const auto resolvedB = resolvedPath(b);
  if (resolvedA && resolvedB && *resolvedA == *resolvedB) return true;
  std::error_code error;
  const std::filesystem::path absoluteA = std::filesystem::absolute(toNarrow(a), error).lexically_normal();
  if (error) return false;
  const std::filesystem::path absoluteB = std::filesystem::absolute(toNarrow(b), error).lexically_normal();
  return !error && absoluteA == absoluteB;
}

std::optional<FileIdentity> fileIdentity(const std::u16string& path) {
  const auto info = statOf(path);
  if (!info) return std::nullopt;
  return FileIdentity{info->st_dev, info->st_ino};
}

bool isDanglingLink(const std::u16string& path) {
  const auto link = statOf(path, false);
  return link && S_ISLNK(link->st_mode) && !statOf(path);
}

}  // namespace ferrule::platform
