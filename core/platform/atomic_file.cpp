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

// Whether a file may be put at `target`: 0, or why not. Only a regular file (or a link to one) is ever
// replaced, and only when the caller allows it; a folder, a pipe, a socket or a device is never
// touched, so that no caller can turn a device into a file.
int checkTarget(const std::string& target, bool mayReplace) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (S_ISLNK(status.st_mode) && ::stat(target.c_str(), &status) != 0) {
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

// Gives the file open at `fd` the permissions, the owner and the group of the regular file at `target`,
// as a file saved in place of another keeps them. Returns 0, or the errno value of the refusal when the
// owner and group could not be given (a user other than root may give a file to none but himself, and
// to his own groups only). Nothing at the target: the file keeps the owner and the mode it was created
// with, 0666 less the umask.
int adoptOwnerAndMode(int fd, const std::string& target) {
  struct stat status {};
  struct stat own {};
  if (::stat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::fstat(fd, &own) != 0) {
    return 0;
  }
  int ownerError = 0;
  if ((own.st_uid != status.st_uid || own.st_gid != status.st_gid) &&
      ::fchown(fd, status.st_uid, status.st_gid) != 0) {
    ownerError = errno;
  }
  ::fchmod(fd, status.st_mode & 0777);
  return ownerError;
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
  if (error == 0) {
    error = checkTarget(target, options.mayReplace);
  }
  if (error != 0) {
    return nullptr;
  }

  // The temporary file sits in the target's folder, so the final rename cannot cross file systems;
  // its name is short, so it fits wherever the target's name fits.
  std::random_device entropy;
  std::mt19937 generator(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "/.ferrule-%08x.tmp", static_cast<unsigned>(generator()));
    std::string temporary = folder + suffix;
    UniqueFd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.isOpen()) {
      // Never more open to others than the file it may replace, not even while it is written. An owner
      // that cannot be given is told by commit(), which gives them again.
      adoptOwnerAndMode(fd.get(), target);
      try {
        return std::unique_ptr<AtomicFile>(new AtomicFile(target, folder, temporary, std::move(fd), options));
      } catch (const std::bad_alloc&) {
        ::unlink(temporary.c_str());
        error = ENOMEM;
        return nullptr;
      }
    }
    if (errno != EEXIST) {
      error = errno;
      return nullptr;
    }
  }
  error = EEXIST;
  return nullptr;
}

AtomicFile::AtomicFile(std::string target, std::string folder, std::string temporary, UniqueFd fd,
                       const AtomicFileOptions& options)
    : m_target(std::move(target)),
      m_folder(std::move(folder)),
      m_temporary(std::move(temporary)),
      m_fd(std::move(fd)),
      m_options(options),
      m_removal(std::make_unique<RemovedOnSignal>(m_temporary)) {
  m_buffer.reserve(kBufferCapacity);
}

AtomicFile::~AtomicFile() {
  if (!m_committed) {
    m_sync.finish();
    m_fd.close();
    ::unlink(m_temporary.c_str());
  }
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
  const int ownerError = adoptOwnerAndMode(m_fd.get(), m_target);
  if (!check(m_sync.finish())) {
    return false;
  }
  // On the disk before it takes the target's name: a crash after the rename cannot leave an empty or
  // torn file under that name.
  if (::fsync(m_fd.get()) != 0 || !m_fd.close()) {
    return check(errno);
  }
  // Checked again: a pipe or device may have appeared at the target while the file was written.
  if (!check(checkTarget(m_target, m_options.mayReplace))) {
    return false;
  }
  const int moved = m_options.mayReplace
                        ? (std::rename(m_temporary.c_str(), m_target.c_str()) == 0 ? 0 : errno)
                        : moveWithoutReplacing(m_temporary, m_target);
  if (!check(moved)) {
    return false;
  }
  m_committed = true;
  m_removal.reset();
  m_ownerNotKept = ownerError;
  // The rename itself on the disk. Should this fail, a crash could bring back the earlier file, but
  // never a torn one; the file is in place and is not taken back.
  syncFolder(m_folder);
  return true;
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
    check(m_sync.error());
    m_sync.request();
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

bool AtomicFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // An error, or the end of a file cut short, is a read that failed.
  return readFullyAt(m_fd.get(), offset, out.data(), out.size()) == ReadAtResult::Read;
}

}  // namespace ferrule::platform
