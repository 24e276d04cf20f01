#include "platform/file_placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/unique_fd.h"

namespace ferrule::platform {

int moveWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: the file system does not know the flag; ENOSYS: the kernel does not know the call.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return linkWithoutReplacing(fromFolder, from, toFolder, to);
}

int linkWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) return errno;
  // The file is in place under its new name; an old name that will not go is only a second name for it.
  ::unlinkat(fromFolder, from.c_str(), 0);
  return 0;
}

int syncFolder(int base, const std::string& folder) {
  const UniqueFd fd(::openat(base, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.isOpen()) return errno;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}

}  // namespace ferrule::platform
