#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <utility>

#include "ferrule/system_reason.h"
#include "platform/file_placement.h"
#include "platform/path_split.h"
#include "platform/read_at.h"

namespace ferrule::platform {
namespace {

constexpr std::size_t kBufferCapacity = std::size_t{1} << 20;

// Returns 0, or the errno value of the write that failed.
int writeFullyAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (written == 0) {
      return ENOSPC;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return 0;
}

// Whether a file may be put at `name` in the folder open at `folder`: 0, or why not. Only a regular file
// (or a link to one) is ever replaced, and only when the caller allows it; a folder, a pipe, a socket or
// a device is never touched, so that no caller can turn a device into a file.
int checkTarget(int folder, const std::string& name, bool mayReplace) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (S_ISLNK(status.st_mode) && ::fstatat(folder, name.c_str(), &status, 0) != 0) {
    // A link to nothing: only the link itself would be replaced.
    return mayReplace ? 0 : EEXIST;
  }
  if (S_ISDIR(status.st_mode)) {
    return EISDIR;
  }
  if (!S_ISREG(status.st_mode)) {
    return kNotRegularFile;
  }
  return mayReplace ? 0 : EEXIST;
}

// Gives the file open at `fd` the permissions, the owner and the group of the regular file at `name`
// in the folder open at `folder`, as a file saved in place of another keeps them; with nothing there,
// `newFileMode`. The owner and group go first, since giving them may clear bits of the mode. Sets
// `ownerError` and `modeError` to 0, or to the errno value of the refusal: a user other than root may
// give a file to none but himself, and to his own groups only; some file systems take no mode at all.
// A mode refused leaves the file open to its owner alone, as it was made.
void adoptOwnerAndMode(int fd, int folder, const std::string& name, mode_t newFileMode, int& ownerError,
                       int& modeError) {
  ownerError = 0;
  modeError = 0;
  struct stat own {};
  if (::fstat(fd, &own) != 0) {
    modeError = errno;
    return;
  }
  mode_t mode = newFileMode;
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode)) {
    if ((own.st_uid != status.st_uid || own.st_gid != status.st_gid) &&
        ::fchown(fd, status.st_uid, status.st_gid) != 0) {
      ownerError = errno;
    }
    mode = status.st_mode & 0777;
  }
  if (::fchmod(fd, mode) != 0) {
    const int refusal = errno;
    // Refused, but already as it should be (a file that was open to its owner alone) is no loss.
    if (::fstat(fd, &own) != 0 || (own.st_mode & 07777) != mode) modeError = refusal;
  }
}

// The folder a file at a path so cut lies in, as a path to open: "." without a "/", "/" for the root.
std::string folderOf(const PathSplit<char>& split) {
  if (!split.hasSlash) {
    return ".";
  }
  return split.folder.empty() ? "/" : std::string(split.folder);
}

// Whether `name` fits in `folder` and the whole path in PATH_MAX: 0, or ENAMETOOLONG. Known before the
// work starts rather than at the final rename.
int checkNameLength(const std::string& target, const std::string& folder, const std::string& name) {
  if (target.size() >= PATH_MAX) {
    return ENAMETOOLONG;
  }
  const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return nameMax > 0 && name.size() > static_cast<std::size_t>(nameMax) ? ENAMETOOLONG : 0;
}

}  // namespace

std::unique_ptr<AtomicFile> AtomicFile::open(const std::string& target, const AtomicFileOptions& options,
                                             int& error) {
  error = 0;
  if (target.empty()) {
    error = ENOENT;
    return nullptr;
  }
  const auto split = splitAtLastSlash(target);
  const std::string name(split.name);
  if (name.empty() || name == "." || name == "..") {
    error = EISDIR;
    return nullptr;
  }
  const std::string folder = folderOf(split);
  error = checkNameLength(target, folder, name);
  if (error != 0) {
    return nullptr;
  }
  std::unique_ptr<AtomicFile> file;
  try {
    file.reset(new AtomicFile(target, name, options));
    error = file->place(folder);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error != 0) {
    return nullptr;  // what was made is removed with the file
  }
  return file;
}

AtomicFile::AtomicFile(std::string target, std::string name, const AtomicFileOptions& options)
    : m_target(std::move(target)), m_name(std::move(name)), m_options(options) {
  m_buffer.reserve(kBufferCapacity);
}

int AtomicFile::place(const std::string& folder) {
  // Every name from here on is taken in this folder, whatever becomes of its path meanwhile.
  m_folderFd = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!m_folderFd.isOpen()) {
    return errno;
  }
  if (const int refused = checkTarget(m_folderFd.get(), m_name, m_options.mayReplace); refused != 0) {
    return refused;
  }
  // The file's own folder sits in the target's, so the final rename cannot cross file systems, and
  // its names are short, so they fit wherever the target's name fits. Open to this user alone, it
  // keeps other users from putting another file at the temporary name, or reading the file there.
  std::random_device entropy;
  std::mt19937 generator(entropy());
  for (int attempt = 0; m_ownFolder.empty(); ++attempt) {
    if (attempt == 100) {
      return EEXIST;
    }
    char name[32];
    std::snprintf(name, sizeof name, ".ferrule-%08x", static_cast<unsigned>(generator()));
    // Its names are made before the folder, so that no lack of memory can come between the folder and
    // what removes it.
    std::string ownFolder = name;
    std::string fileName = ownFolder + ".tmp";
    if (::mkdirat(m_folderFd.get(), ownFolder.c_str(), 0700) == 0) {
      m_ownFolder = std::move(ownFolder);
      m_fileName = std::move(fileName);
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  m_removal =
      std::make_unique<RemovedOnSignal>(m_folderFd.get(), m_ownFolder + "/" + m_fileName, m_ownFolder);
  m_temporary = folder + "/" + m_ownFolder + "/" + m_fileName;
  struct stat status {};
  if (::fstatat(m_folderFd.get(), m_ownFolder.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  // A umask that takes the owner's own bits would leave a folder that not even he may enter. The
  // set-group-ID bit inherited from the target's folder stays, so that files made in it get that
  // folder's group as they would have there.
  if ((status.st_mode & 0777) != 0700 &&
      ::fchmodat(m_folderFd.get(), m_ownFolder.c_str(), (status.st_mode & 07000) | 0700, 0) != 0) {
    return errno;
  }
  m_ownFolderFd = UniqueFd(
      ::openat(m_folderFd.get(), m_ownFolder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!m_ownFolderFd.isOpen()) {
    return errno;
  }
  // The mode a new file gets in the target's folder, the umask or the folder's default ACL applied
  // (which its own folder inherits): learnt from a file made as the target would have been, under the
  // temporary name, so that a signal meanwhile leaves nothing behind either.
  {
    const UniqueFd probe(::openat(m_ownFolderFd.get(), m_fileName.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!probe.isOpen()) {
      return errno;
    }
    const int statError = ::fstat(probe.get(), &status) == 0 ? 0 : errno;
    ::unlinkat(m_ownFolderFd.get(), m_fileName.c_str(), 0);
    if (statError != 0) {
      return statError;
    }
    m_newFileMode = status.st_mode & 0777;
  }
  // Open to its owner alone until the commit gives it its mode: a mode the system then refuses leaves
  // it no more open than that.
  m_fd = UniqueFd(::openat(m_ownFolderFd.get(), m_fileName.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!m_fd.isOpen()) {
    return errno;
  }
  m_sync.emplace(m_fd);
  return 0;
}

AtomicFile::~AtomicFile() {
  if (m_committed) {
    return;
  }
  if (m_sync) {
    m_sync->finish();
  }
  m_fd.close();
  if (m_ownFolder.empty()) {
    return;
  }
  if (m_ownFolderFd.isOpen()) {
    ::unlinkat(m_ownFolderFd.get(), m_fileName.c_str(), 0);
  }
  ::unlinkat(m_folderFd.get(), m_ownFolder.c_str(), AT_REMOVEDIR);
}

bool AtomicFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (m_committed) {
    return check(EBADF);
  }
  if (m_error != 0) {
    return false;
  }
  m_end = offset + bytes.size();
  const std::uint64_t bufferEnd = m_bufferStart + m_buffer.size();
  if (m_buffer.empty()) {
    m_bufferStart = offset;
  }
  if (m_buffer.empty() || offset == bufferEnd) {
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    return m_buffer.size() < kBufferCapacity || flush();
  }
  if (offset >= m_bufferStart && offset + bytes.size() <= bufferEnd) {
    // Bytes filled in over earlier ones still in the buffer (an MPQ file's sector offset table, say).
    std::memcpy(m_buffer.data() + (offset - m_bufferStart), bytes.data(), bytes.size());
    return true;
  }
  return flush() && check(writeFullyAt(m_fd.get(), offset, bytes.data(), bytes.size()));
}

bool AtomicFile::commit() {
  if (m_committed) {
    return true;
  }
  if (m_error != 0 || !flush()) {
    return false;
  }
  // Those of the file at the target now, which need not be the one found when the file was opened.
  int ownerError = 0;
  int modeError = 0;
  adoptOwnerAndMode(m_fd.get(), m_folderFd.get(), m_name, m_newFileMode, ownerError, modeError);
  if (!check(m_sync->finish())) {
    return false;
  }
  // On the disk before it takes the target's name: a crash after the rename cannot leave an empty or
  // torn file under that name.
  if (::fsync(m_fd.get()) != 0) {
    return check(errno);
  }
  // The name moves by itself: it must still be this file's, the one written and read back, and not
  // one another program put in its place. Asked while the file is open, so that its inode cannot have
  // gone to another file meanwhile.
  if (!stillNamesTheFileWritten()) {
    return check(kTemporaryFileReplaced);
  }
  if (!m_fd.close()) {
    return check(errno);
  }
  // Checked again: a pipe or device may have appeared at the target while the file was written.
  if (!check(checkTarget(m_folderFd.get(), m_name, m_options.mayReplace))) {
    return false;
  }
  const int moved =
      m_options.mayReplace
          ? (::renameat(m_ownFolderFd.get(), m_fileName.c_str(), m_folderFd.get(), m_name.c_str()) == 0
                 ? 0
                 : errno)
          : moveWithoutReplacing(m_ownFolderFd.get(), m_fileName, m_folderFd.get(), m_name);
  if (!check(moved)) {
    return false;
  }
  m_committed = true;
  ::unlinkat(m_folderFd.get(), m_ownFolder.c_str(), AT_REMOVEDIR);
  m_removal.reset();
  m_ownerNotKept = ownerError;
  m_modeNotKept = modeError;
  // The rename itself on the disk. Should this fail, a crash could bring back the earlier file, but
  // never a torn one; the file is in place and is not taken back.
  syncFolder(m_folderFd.get(), ".");
  return true;
}

bool AtomicFile::stillNamesTheFileWritten() const {
  struct stat own {};
  struct stat named {};
  return ::fstat(m_fd.get(), &own) == 0 &&
         ::fstatat(m_ownFolderFd.get(), m_fileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(named.st_mode) && named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}

bool AtomicFile::check(int error) {
  if (error != 0 && m_error == 0) {
    m_error = error;
  }
  return error == 0;
}

bool AtomicFile::flush() {
  if (!m_buffer.empty() &&
      !check(writeFullyAt(m_fd.get(), m_bufferStart, m_buffer.data(), m_buffer.size()))) {
    return false;
  }
#ifdef SYNC_FILE_RANGE_WRITE
  // The disk starts on what was just written while the rest is built, so that the fsync before the
  // rename waits for the last stretch only. A hint: commit()'s fsync reports any failure.
  if (!m_buffer.empty()) {
    ::sync_file_range(m_fd.get(), static_cast<off_t>(m_bufferStart), static_cast<off_t>(m_buffer.size()),
                      SYNC_FILE_RANGE_WRITE);
  }
#endif
  // Writing the data out does not empty the disk's own cache: a flush does, and takes as long as what
  // it holds. Flushed every so often on the side, the cache holds little when the file is done.
  m_unsynced += m_buffer.size();
  if (m_options.syncEvery != 0 && m_unsynced >= m_options.syncEvery) {
    // A flush on the side that failed is a failed write, told now rather than at the commit.
    check(m_sync->error());
    m_sync->request();
    m_unsynced = 0;
  }
  m_bufferStart += m_buffer.size();
  m_buffer.clear();
  return m_error == 0;
}

bool AtomicFile::readBack(const std::function<void(std::uint64_t size)>& use) {
  if (m_committed || !flush()) return false;
  struct stat status {};
  if (!check(::fstat(m_fd.get(), &status) == 0 ? 0 : errno)) return false;
  use(static_cast<std::uint64_t>(status.st_size));
  return true;
}

bool AtomicFile::cutAt(std::uint64_t size) {
  if (m_committed) return check(EBADF);
  if (m_error != 0 || !flush()) return false;
  if (::ftruncate(m_fd.get(), static_cast<off_t>(size)) != 0) return check(errno);
  m_end = size;
  return true;
}

bool AtomicFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // An error, or the end of a file cut short, is a read that failed.
  return readFullyAt(m_fd.get(), offset, out.data(), out.size()) == ReadAtResult::Read;
}

}  // namespace ferrule::platform
