#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "zip/unzip_handle.h"

namespace ferrule::zip {

// One ZIP file opened for reading. Only a regular file is opened: a named pipe, a device or a folder is
// refused before anything could block on it. Reads go by absolute offset, so the catalogue walk and
// minizip can share the file without disturbing each other.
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

  // True when a read failed for a reason other than the data: the system reported an error, or the file
  // is now shorter than when it was opened (it was cut while being read).
  bool readFailed() const;

  // A minizip handle that sees the file from `viewStart` on. Null when minizip cannot read it as a ZIP.
  // The source must outlive the handle, and a new handle replaces the view of an earlier one.
  UnzipHandle openUnzip(std::uint64_t viewStart);

  // The view minizip reads through; public only for the C callbacks.
  struct View {
    ZipSource* source = nullptr;
    std::uint64_t start = 0;     // absolute offset of the view's byte 0
    std::uint64_t position = 0;  // in the view
    std::vector<unsigned char> window;
    std::uint64_t windowAt = 0;  // view offset of window[0]
    bool failed = false;
    bool outOfMemory = false;  // a read failed for want of memory, not for the file
  };

  // True when a read through the view failed because memory ran out.
  bool ranOutOfMemory() const { return m_view.outOfMemory; }

 private:
  platform::UniqueFd m_fd;
  std::uint64_t m_size = 0;
  mutable bool m_systemError = false;
  View m_view;
};

// Where a ZIP's central directory lies, as its end records give it.
struct CatalogueLocation {
  std::uint64_t zipStart = 0;        // absolute offset that the ZIP's own offsets count from
  std::uint64_t directoryStart = 0;  // absolute offset of the first central directory record
  std::uint64_t directorySize = 0;
  std::uint64_t claimedCount = 0;  // the entry count the end records give, which may be wrong
};

// Finds the end of central directory record (and its ZIP64 form when there is one) and works out where
// the directory lies. Nothing when there is no end record or it places the directory outside the file.
std::optional<CatalogueLocation> locateCatalogue(ZipSource& source);

// Little-endian fields of an on-disk record.
inline std::uint64_t readLe(const unsigned char* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace ferrule::zip
