#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/mpq_sink.h"

namespace ferrule::mpq {
namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }

  int get() const { return m_fd; }

  // Closes now, so the caller learns of a failure that close() reports.
  bool close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_fd = -1;
};

bool writeFullyAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (written == 0) {
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

class FileSink final : public ArchiveSink {
 public:
  FileSink(std::string target, std::string temporary, UniqueFd fd)
      : m_target(std::move(target)), m_temporary(std::move(temporary)), m_fd(std::move(fd)) {
    m_buffer.reserve(kBufferCapacity);
  }

  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  ~FileSink() override {
    if (!m_committed) {
      m_fd.close();
      ::unlink(m_temporary.c_str());
    }
  }

  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (m_failed) {
      return false;
    }
    const std::uint64_t bufferEnd = m_bufferStart + m_buffer.size();
    if (m_buffer.empty()) {
      m_bufferStart = offset;
    }
    if (m_buffer.empty() || offset == bufferEnd) {
      m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
      return m_buffer.size() < kBufferCapacity || flush();
    }
    if (offset >= m_bufferStart && offset + bytes.size() <= bufferEnd) {
      // A sector offset table filled in while its file is still buffered.
      std::memcpy(m_buffer.data() + (offset - m_bufferStart), bytes.data(), bytes.size());
      return true;
    }
    if (!flush() || !writeFullyAt(m_fd.get(), offset, bytes.data(), bytes.size())) {
      m_failed = true;
    }
    return !m_failed;
  }

  bool commit() override {
    if (m_failed || !flush() || !m_fd.close()) {
      m_failed = true;
      return false;
    }
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
      m_failed = true;
      return false;
    }
    m_committed = true;
    return true;
  }

 private:
  static constexpr std::size_t kBufferCapacity = std::size_t{1} << 20;

  bool flush() {
    if (!m_buffer.empty() && !writeFullyAt(m_fd.get(), m_bufferStart, m_buffer.data(), m_buffer.size())) {
      m_failed = true;
    }
    m_bufferStart += m_buffer.size();
    m_buffer.clear();
    return !m_failed;
  }

  std::string m_target;
  std::string m_temporary;
  UniqueFd m_fd;
  std::vector<std::uint8_t> m_buffer;  // bytes not yet written, starting at m_bufferStart
  std::uint64_t m_bufferStart = 0;
  bool m_failed = false;
  bool m_committed = false;
};

std::string folderOf(const std::string& path, std::size_t separator) {
  if (separator == std::string::npos) {
    return ".";
  }
  return separator == 0 ? "/" : path.substr(0, separator);
}

}  // namespace

std::unique_ptr<ArchiveSink> createFileSink(const char* path) {
  if (path == nullptr || *path == '\0') {
    return nullptr;
  }
  const std::string target = path;
  const std::size_t separator = target.rfind('/');
  const std::string name = separator == std::string::npos ? target : target.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") {
    return nullptr;
  }
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return nullptr;
  }

  // The temporary file sits in the target's folder, so the final rename cannot cross file systems;
  // its name is short, so it fits wherever the target's name fits.
  const std::string folder = folderOf(target, separator);
  std::random_device entropy;
  std::mt19937 generator(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "/.ferrule-%08x.tmp", static_cast<unsigned>(generator()));
    std::string temporary = folder + suffix;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() >= 0) {
      try {
        return std::make_unique<FileSink>(target, temporary, std::move(fd));
      } catch (const std::bad_alloc&) {
        ::unlink(temporary.c_str());
        return nullptr;
      }
    }
    if (errno != EEXIST) {
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace ferrule::mpq
