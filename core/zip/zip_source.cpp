#include "zip/zip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "zip/zip_format.h"

namespace ferrule::zip {
namespace {

constexpr std::size_t kWindowSize = std::size_t{64} << 10;

// minizip's callbacks: the stream they are handed is the source's view.
ZipSource::View& viewOf(voidpf stream) { return *static_cast<ZipSource::View*>(stream); }

voidpf ZCALLBACK openView(voidpf opaque, const void* /*filename*/, int /*mode*/) { return opaque; }

uLong ZCALLBACK readView(voidpf /*opaque*/, voidpf stream, void* buffer, uLong length) {
  ZipSource::View& view = viewOf(stream);
  auto* out = static_cast<unsigned char*>(buffer);
  // minizip reads most fields a byte at a time, twice over for every catalogue record: those reads
  // are served straight from the window.
  if (view.position >= view.windowAt && view.position - view.windowAt < view.window.size() &&
      length <= view.window.size() - (view.position - view.windowAt)) {
    const unsigned char* from = view.window.data() + (view.position - view.windowAt);
    if (length == 1) {
      *out = *from;
    } else {
      std::memcpy(out, from, length);
    }
    view.position += length;
    return length;
  }
  uLong done = 0;
  while (done < length) {
    const bool inWindow =
        view.position >= view.windowAt && view.position < view.windowAt + view.window.size();
    if (!inWindow) {
      // minizip reads a record's fields a few bytes at a time: one system read serves a whole stretch.
      const std::uint64_t fileSize = view.source->size();
      const std::uint64_t absolute = view.start + view.position;
      if (absolute >= fileSize) break;
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, fileSize - absolute));
      // minizip is C: nothing may be thrown through it, so a window that cannot grow is a failed read.
      try {
        view.window.resize(take);
      } catch (const std::bad_alloc&) {
        view.window.clear();
        view.failed = true;
        view.outOfMemory = true;
        break;
      }
      if (!view.source->readAt(absolute, view.window.data(), take)) {
        view.window.clear();
        view.failed = true;
        break;
      }
      view.windowAt = view.position;
    }
    const std::size_t from = static_cast<std::size_t>(view.position - view.windowAt);
    const std::size_t count = std::min<std::size_t>(length - done, view.window.size() - from);
    std::memcpy(out + done, view.window.data() + from, count);
    done += count;
    view.position += count;
  }
  return done;
}

uLong ZCALLBACK writeView(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellView(voidpf /*opaque*/, voidpf stream) { return viewOf(stream).position; }

long ZCALLBACK seekView(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  ZipSource::View& view = viewOf(stream);
  const std::uint64_t end = view.source->size() - std::min(view.source->size(), view.start);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      view.position = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      view.position += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END:
      view.position = end + offset;
      return 0;
    default:
      return -1;
  }
}

int ZCALLBACK closeView(voidpf, voidpf) { return 0; }

int ZCALLBACK errorView(voidpf /*opaque*/, voidpf stream) { return viewOf(stream).failed ? 1 : 0; }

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
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(m_fd.get(), out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      m_systemError = true;
      return false;
    }
    if (got == 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool ZipSource::readFailed() const {
  if (m_systemError) return true;
  struct stat info {};
  if (::fstat(m_fd.get(), &info) != 0) return true;
  return static_cast<std::uint64_t>(info.st_size) < m_size;
}

UnzipHandle ZipSource::openUnzip(std::uint64_t viewStart) {
  m_view = View{};
  m_view.source = this;
  m_view.start = viewStart;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = openView;
  functions.zread_file = readView;
  functions.zwrite_file = writeView;
  functions.ztell64_file = tellView;
  functions.zseek64_file = seekView;
  functions.zclose_file = closeView;
  functions.zerror_file = errorView;
  functions.opaque = &m_view;
  return UnzipHandle(unzOpen2_64("zip", &functions));
}

std::optional<CatalogueLocation> locateCatalogue(ZipSource& source) {
  const std::uint64_t size = source.size();
  if (size < kEndSize) return std::nullopt;
  // The end record closes the file, but an archive comment of up to 64 KiB may follow it; the last
  // signature found is the one, as other readers take it.
  const std::uint64_t tailStart = size - std::min<std::uint64_t>(size, kEndSize + kLongestComment);
  std::vector<unsigned char> tail(static_cast<std::size_t>(size - tailStart));
  if (!source.readAt(tailStart, tail.data(), tail.size())) return std::nullopt;
  std::optional<std::size_t> found;
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (readLe(&tail[at], 4) == kEndSignature) {
      found = at;
      break;
    }
  }
  if (!found) return std::nullopt;
  const unsigned char* end = &tail[*found];
  const std::uint64_t endAt = tailStart + *found;

  CatalogueLocation where;
  where.claimedCount = readLe(end + 10, 2);
  where.directorySize = readLe(end + 12, 4);
  std::uint64_t directoryOffset = readLe(end + 16, 4);
  std::uint64_t recordsAt = endAt;  // where the directory's closing records begin

  // A ZIP64 end record stands right before its locator, which stands right before the end record.
  if (endAt >= kZip64LocatorSize + kZip64EndSize) {
    std::array<unsigned char, kZip64LocatorSize + kZip64EndSize> zip64{};
    const std::uint64_t zip64At = endAt - zip64.size();
    if (source.readAt(zip64At, zip64.data(), zip64.size()) &&
        readLe(&zip64[kZip64EndSize], 4) == kZip64LocatorSignature &&
        readLe(zip64.data(), 4) == kZip64EndSignature) {
      where.claimedCount = readLe(&zip64[32], 8);
      where.directorySize = readLe(&zip64[40], 8);
      directoryOffset = readLe(&zip64[48], 8);
      recordsAt = zip64At;
    }
  }
  // The directory ends where the closing records begin; whatever stands before the offset it gives is a
  // stub (a self-extractor's program, say) that the ZIP's own offsets do not count.
  if (where.directorySize > recordsAt || directoryOffset > recordsAt - where.directorySize)
    return std::nullopt;
  where.directoryStart = recordsAt - where.directorySize;
  where.zipStart = where.directoryStart - directoryOffset;
  return where;
}

}  // namespace ferrule::zip
