#include "platform/file_placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/unique_fd.h"

namespace ferrule::platform {

int moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: the file system does not know the flag; ENOSYS: the kernel does not know the call.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return linkWithoutReplacing(from, to);
}

int linkWithoutReplacing(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // The file is in place under its new name; an old name that will not go is only a second name for it.
  ::unlink(from.c_str());
  return 0;
}

int syncFolder(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.isOpen()) return errno;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}

}  // namespace ferrule::platform
