#include "zip/zip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/read_at.h"

namespace ferrule::zip {
namespace {

constexpr std::size_t kWindowSize = std::size_t{256} << 10;

}  // namespace

ZipSource::~ZipSource() = default;

ZipSource::OpenResult ZipSource::open(const std::string& narrowPath) {
  // Opening a named pipe would wait for a writer that may never come, and opening a device may do
  // things of its own: only a regular file is opened. O_NONBLOCK and the test of the opened file itself
  // cover a path swapped for something else in between.
  struct stat named {};
  if (::stat(narrowPath.c_str(), &named) != 0) return OpenResult::NotOpened;
  if (!S_ISREG(named.st_mode)) return OpenResult::NotRegularFile;
  m_fd = platform::UniqueFd(::open(narrowPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!m_fd.isOpen()) return OpenResult::NotOpened;
  struct stat info {};
  if (::fstat(m_fd.get(), &info) != 0) return OpenResult::NotOpened;
  if (!S_ISREG(info.st_mode)) return OpenResult::NotRegularFile;
  m_size = static_cast<std::uint64_t>(info.st_size);
  return OpenResult::Opened;
}

bool ZipSource::readAt(std::uint64_t offset, void* buffer, std::size_t length) {
  const platform::ReadAtResult read = platform::readFullyAt(m_fd.get(), offset, buffer, length);
  if (read == platform::ReadAtResult::Failed) m_systemError = true;
  return read == platform::ReadAtResult::Read;
}

const unsigned char* ZipSource::bytesInWindow(std::uint64_t offset, std::size_t length) const {
  if (offset >= m_windowAt && offset - m_windowAt <= m_window.size() &&
      length <= m_window.size() - (offset - m_windowAt)) {
    return m_window.data() + (offset - m_windowAt);
  }
  return nullptr;
}

const unsigned char* ZipSource::bytesAt(std::uint64_t offset, std::size_t length) {
  if (const unsigned char* held = bytesInWindow(offset, length)) return held;
  if (offset > m_size || length > m_size - offset) return nullptr;
  m_window.resize(
      static_cast<std::size_t>(std::min<std::uint64_t>(m_size - offset, std::max(length, kWindowSize))));
  if (!readAt(offset, m_window.data(), m_window.size())) {
    m_window.clear();
    return nullptr;
  }
  m_windowAt = offset;
  return m_window.data();
}

bool ZipSource::readFailed() const {
  if (m_systemError) return true;
  struct stat info {};
  if (::fstat(m_fd.get(), &info) != 0) return true;
  return static_cast<std::uint64_t>(info.st_size) < m_size;
}

}  // namespace ferrule::zip
