#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace ferrule::zip {

// One ZIP file opened for reading, and the one window through which its records are read. Only a regular
// file is opened: a named pipe, a device or a folder is refused before anything could block on it.
// Reads go by absolute offset.
class ZipSource {
 public:
  enum class OpenResult { Opened, NotRegularFile, NotOpened };

  ZipSource() = default;
  ~ZipSource();
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;

  OpenResult open(const std::string& narrowPath);

  std::uint64_t size() const { return m_size; }

  // Reads exactly `length` bytes at absolute `offset`; false when they are not all there or a read fails.
  bool readAt(std::uint64_t offset, void* buffer, std::size_t length);

  // The `length` bytes at absolute `offset`, valid until the next call, served from the window: when
  // they are not in it, the window is moved to `offset` and filled with a stretch of the file (256 KiB,
  // or `length` when that is more, cut at the file's end) in one read, so that records that follow one
  // another cost a system call only when one crosses into the next stretch. Null when the bytes are not
  // all in the file or the stretch cannot be read; the window is then empty. Throws std::bad_alloc when
  // there is no memory for the window.
  const unsigned char* bytesAt(std::uint64_t offset, std::size_t length);

  // The `length` bytes at absolute `offset` when the window holds them already, else null; reads nothing.
  const unsigned char* bytesInWindow(std::uint64_t offset, std::size_t length) const;

  // True when a read failed for a reason other than the data: the system reported an error, or the file
  // is now shorter than when it was opened (it was cut while being read).
  bool readFailed() const;

 private:
  platform::UniqueFd m_fd;
  std::uint64_t m_size = 0;
  mutable bool m_systemError = false;
  std::vector<unsigned char> m_window;  // the file's bytes from m_windowAt on
  std::uint64_t m_windowAt = 0;
};

// Little-endian fields of an on-disk record.
inline std::uint64_t readLe(const unsigned char* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace ferrule::zip
