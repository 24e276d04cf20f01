#include "platform/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace ferrule::platform {
namespace {

FileState stateOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// One folder being listed: its stream of names and its name relative to the root ("" for the root).
struct OpenFolder {
  DirHandle stream;
  std::string relativeName;
};

// Opens a stream over the folder at `fd`, which it takes; null with errno set when it cannot.
DirHandle streamOver(UniqueFd fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return nullptr;
  static_cast<void>(fd.release());
  return DirHandle(dir);
}

}  // namespace

FolderTree listFolderTree(const std::string& narrowPath,
                          const std::function<bool(std::string_view relativeName, bool isFolder)>& leftOut) {
  FolderTree tree;
  UniqueFd root(::open(narrowPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY));
  if (!root.isOpen()) {
    if (errno == ENOENT) {
      tree.result = FolderTree::Result::Missing;
    } else if (errno == ENOTDIR) {
      struct stat info {};
      // "a/file/" is no folder either; nothing at all there is missing.
      tree.result = ::stat(narrowPath.c_str(), &info) == 0 || errno == ENOTDIR
                        ? FolderTree::Result::NotAFolder
                        : FolderTree::Result::Missing;
    } else {
      tree.result = FolderTree::Result::Unreadable;
      tree.systemError = errno;
    }
    return tree;
  }
  std::vector<OpenFolder> open;
  {
    DirHandle stream = streamOver(UniqueFd(::dup(root.get())));
    if (!stream) {
      tree.result = FolderTree::Result::Unreadable;
      tree.systemError = errno;
      return tree;
    }
    open.push_back({std::move(stream), std::string()});
  }
  // Depth first, one descriptor per folder on the way down.
  while (!open.empty()) {
    OpenFolder& folder = open.back();
    errno = 0;
    const dirent* found = ::readdir(folder.stream.get());
    if (found == nullptr) {
      if (errno != 0) {
        if (folder.relativeName.empty()) {
          tree.result = FolderTree::Result::Unreadable;
          tree.systemError = errno;
          tree.items.clear();
          return tree;
        }
        tree.items.push_back({folder.relativeName, FolderItem::Kind::UnreadableFolder, {}, errno});
      }
      open.pop_back();
      continue;
    }
    const std::string_view name(found->d_name);
    if (name == "." || name == "..") continue;
    std::string relative;
    relative.reserve(folder.relativeName.size() + 1 + name.size());
    if (!folder.relativeName.empty()) relative.append(folder.relativeName).push_back('/');
    relative.append(name);
    const int folderFd = ::dirfd(folder.stream.get());
    struct stat info {};
    if (::fstatat(folderFd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed: nothing to add. Any other failure keeps it, with its reason, as a
      // folder that could not be read, so that it is no silent gap.
      if (errno == ENOENT) continue;
      if (leftOut(relative, false)) continue;
      tree.items.push_back({std::move(relative), FolderItem::Kind::UnreadableFolder, {}, errno});
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (leftOut(relative, true)) continue;
      UniqueFd sub(
          ::openat(folderFd, found->d_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY | O_NOFOLLOW));
      DirHandle stream = sub.isOpen() ? streamOver(std::move(sub)) : nullptr;
      if (!stream) {
        tree.items.push_back({std::move(relative), FolderItem::Kind::UnreadableFolder, {}, errno});
        continue;
      }
      open.push_back({std::move(stream), std::move(relative)});
      continue;
    }
    if (leftOut(relative, false)) continue;
    FolderItem item{std::move(relative), FolderItem::Kind::RegularFile, {}, 0};
    if (S_ISREG(info.st_mode)) {
      item.state = stateOf(info);
    } else if (S_ISLNK(info.st_mode)) {
      item.kind = FolderItem::Kind::SymbolicLink;
    } else {
      item.kind = FolderItem::Kind::Special;
    }
    tree.items.push_back(std::move(item));
  }
  tree.root = std::move(root);
  return tree;
}

FolderFileReader::Opened FolderFileReader::open(std::string_view relativeName) {
  m_file.close();
  // The folders on the way: those the last file shared with this one stay open.
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t slash; (slash = relativeName.find('/', start)) != std::string_view::npos;
       start = slash + 1, ++depth) {
    const std::string_view part = relativeName.substr(start, slash - start);
    if (depth < m_folderNames.size()) {
      if (m_folderNames[depth] == part) continue;
      m_folderNames.resize(depth);
      m_folders.resize(depth);
    }
    const int parent = depth == 0 ? m_root : m_folders.back().get();
    m_name.assign(part);
    UniqueFd sub(
        ::openat(parent, m_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY | O_NOFOLLOW));
    if (!sub.isOpen()) {
      m_folderNames.resize(depth);
      m_folders.resize(depth);
      return Opened::Failed;
    }
    m_folders.push_back(std::move(sub));
    m_folderNames.push_back(m_name);
  }
  m_folderNames.resize(depth);
  m_folders.resize(depth);
  const int folder = depth == 0 ? m_root : m_folders.back().get();
  m_name.assign(relativeName.substr(start));
  // O_NONBLOCK: a named pipe put in the file's place is opened without waiting for a writer.
  m_file =
      UniqueFd(::openat(folder, m_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (m_file.isOpen()) return Opened::File;
  if (errno == ELOOP) return Opened::SymbolicLink;
  // A socket cannot be opened at all.
  if (errno == ENXIO) return Opened::Special;
  return Opened::Failed;
}

ssize_t FolderFileReader::readAt(std::span<std::uint8_t> out, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(m_file.get(), out.data(), out.size(), static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

FolderFileReader::Opened FolderFileReader::stateNow(FileState& state) {
  struct stat info {};
  if (::fstat(m_file.get(), &info) != 0) return Opened::Failed;
  if (!S_ISREG(info.st_mode)) return Opened::Special;
  state = stateOf(info);
  return Opened::File;
}

}  // namespace ferrule::platform
