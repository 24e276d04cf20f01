#include "zip/zip_end_records.h"

#include <algorithm>

#include "zip/zip_format.h"

namespace ferrule::zip {
namespace {

// A ZIP64 end record stands right before its locator, which stands right before the end record. The
// locator must place it on the first of a single disk; otherwise the classic end record stands alone.
// Reads the ZIP64 end record into `where` and returns where it starts; nothing when there is none.
std::optional<std::uint64_t> readZip64End(ZipSource& source, std::uint64_t endAt, CatalogueLocation& where,
                                          std::uint64_t& directoryOffset, bool& consistent) {
  constexpr std::size_t kBoth = kZip64EndSize + kZip64LocatorSize;
  if (endAt < kBoth) return std::nullopt;
  const std::uint64_t zip64At = endAt - kBoth;
  const unsigned char* zip64 = source.bytesAt(zip64At, kBoth);
  if (zip64 == nullptr) return std::nullopt;
  const unsigned char* locator = zip64 + kZip64EndSize;
  if (readLe(locator, 4) != kZip64LocatorSignature || readLe(locator + 4, 4) != 0 ||
      readLe(locator + 16, 4) != 1 || readLe(zip64, 4) != kZip64EndSignature) {
    return std::nullopt;
  }
  consistent = readLe(zip64 + 16, 4) == 0 && readLe(zip64 + 20, 4) == 0 &&
               readLe(zip64 + 24, 8) == readLe(zip64 + 32, 8);
  where.claimedCount = readLe(zip64 + 32, 8);
  where.directorySize = readLe(zip64 + 40, 8);
  directoryOffset = readLe(zip64 + 48, 8);
  return zip64At;
}

}  // namespace

std::optional<CatalogueLocation> locateCatalogue(ZipSource& source) {
  const std::uint64_t size = source.size();
  if (size < kEndSize) return std::nullopt;
  // The end record closes the file, but an archive comment of up to 64 KiB may follow it; the last
  // signature found is the one, as other readers take it.
  const std::uint64_t tailStart = size - std::min<std::uint64_t>(size, kEndSize + kLongestComment);
  const auto tailLength = static_cast<std::size_t>(size - tailStart);
  const unsigned char* tail = source.bytesAt(tailStart, tailLength);
  if (tail == nullptr) return std::nullopt;
  std::optional<std::size_t> found;
  for (std::size_t at = tailLength - kEndSize + 1; at-- > 0;) {
    if (readLe(tail + at, 4) == kEndSignature) {
      found = at;
      break;
    }
  }
  // An end record at the file's very first byte is an empty ZIP, as zip tools write one: it holds no
  // entries, which is not the same as not being a ZIP.
  if (!found) return std::nullopt;
  const std::uint64_t endAt = tailStart + *found;
  const unsigned char* end = tail + *found;

  CatalogueLocation where;
  where.claimedCount = readLe(end + 10, 2);
  where.directorySize = readLe(end + 12, 4);
  std::uint64_t directoryOffset = readLe(end + 16, 4);
  // Spanned archives are not read: the disk numbers must be 0 and the count on this disk the count.
  bool consistent =
      readLe(end + 4, 2) == 0 && readLe(end + 6, 2) == 0 && readLe(end + 8, 2) == where.claimedCount;
  // Where the directory's closing records begin. `end` is not used past this point: the window moves.
  std::uint64_t recordsAt = endAt;
  if (const auto zip64At = readZip64End(source, endAt, where, directoryOffset, consistent))
    recordsAt = *zip64At;
  if (!consistent) return std::nullopt;

  // The directory ends where the closing records begin.
  if (where.directorySize > recordsAt || directoryOffset > recordsAt - where.directorySize)
    return std::nullopt;
  where.directoryStart = recordsAt - where.directorySize;
  where.zipStart = where.directoryStart - directoryOffset;
  return where;
}

}  // namespace ferrule::zip
