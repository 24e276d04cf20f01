#include "ferrule/zip_catalogue.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "ferrule/narrow_text.h"
#include "zip/entry_list.h"
#include "zip/zip_central_record.h"
#include "zip/zip_end_records.h"
#include "zip/zip_source.h"

namespace ferrule::zip {
namespace {

// Where the walk of a directory stopped.
struct DirectoryWalk {
  RecordRead last = RecordRead::NotRecord;  // what stood where it stopped (NotRecord at the end, too)
  std::uint64_t offset = 0;                 // where it stopped
};

// Reads the directory by its own size, record after record, for as long as records stand there: it ends
// at the first bytes that do not start like a record, whatever its size says lies beyond them (zeros, or
// the rest of a comment longer than its record says), or when the list is full.
DirectoryWalk listDirectory(ZipSource& source, const CatalogueLocation& where, EntryList& list) {
  DirectoryWalk walk{RecordRead::NotRecord, where.directoryStart};
  const std::uint64_t directoryEnd = where.directoryEnd();
  while (walk.offset < directoryEnd && !list.full()) {
    ZipEntry entry;
    std::uint64_t size = 0;
    walk.last = readRecord(source, where, walk.offset, list.size(), entry, size);
    if (walk.last != RecordRead::Read) break;
    list.add(std::move(entry), directoryEnd - walk.offset);
    walk.offset += size;
  }
  return walk;
}

std::int32_t listEntries(std::u16string& zipPath, std::vector<ZipEntry>& entries) {
  const std::string narrowPath = platform::toNarrow(zipPath);
  zipPath = platform::fromNarrow(narrowPath);
  // The system would read such a path only up to its first NUL, and so open some other file.
  if (narrowPath.find('\0') != std::string::npos) return static_cast<std::int32_t>(ListError::NotOpened);

  ZipSource source;
  if (source.open(narrowPath) != ZipSource::OpenResult::Opened) {
    return static_cast<std::int32_t>(ListError::NotOpened);
  }
  const std::optional<CatalogueLocation> where = locateCatalogue(source);
  if (!where) return static_cast<std::int32_t>(ListError::NotOpened);

  EntryList list(where->claimedCount, where->directorySize);
  const DirectoryWalk walk = listDirectory(source, *where, list);
  // Not one whole record where the end records promised some: a lying catalogue (or no catalogue at all).
  if (list.empty() && (walk.offset < where->directoryEnd() || where->claimedCount > 0)) {
    return static_cast<std::int32_t>(ListError::NoGlobalInfo);
  }
  // A record that starts as one but breaks off (or cannot be read) is one entry more, counted blank so
  // that it is reported as unreadable instead of vanishing. What lies past it cannot be found.
  if (walk.last == RecordRead::Broken && !list.full()) list.addBlank();
  const auto count = static_cast<std::int32_t>(list.size());
  entries = list.release();
  return count;
}

}  // namespace

std::int32_t ListZipEntries(std::u16string& zipPath, std::vector<ZipEntry>& entries) noexcept {
  try {
    return listEntries(zipPath, entries);
  } catch (const std::bad_alloc&) {
    return static_cast<std::int32_t>(ListError::OutOfMemory);
  }
}

std::int32_t SelectFileEntries(const std::vector<ZipEntry>& allEntries,
                               std::vector<ZipEntry>& fileEntries) noexcept {
  fileEntries.clear();
  try {
    // Sized once: growing it step by step would move every entry again and touch twice the memory.
    fileEntries.reserve(static_cast<std::size_t>(std::count_if(
        allEntries.begin(), allEntries.end(), [](const ZipEntry& entry) { return !entry.isFolder; })));
    for (const ZipEntry& entry : allEntries) {
      if (!entry.isFolder) fileEntries.push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    std::vector<ZipEntry>().swap(fileEntries);
    return -1;
  }
  return static_cast<std::int32_t>(fileEntries.size());
}

std::int32_t KeepFileEntries(std::vector<ZipEntry>& entries) noexcept {
  std::erase_if(entries, [](const ZipEntry& entry) { return entry.isFolder; });
  return static_cast<std::int32_t>(entries.size());
}

}  // namespace ferrule::zip
