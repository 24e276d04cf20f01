#include "frontend/zip_file_entries.h"

#include <utility>

#include "ferrule/file_exists.h"

namespace ferrule::frontend {
namespace {

ZipOpenStatus whyNotOpened(const std::u16string& zipPath) {
  switch (platform::pathKind(zipPath)) {
    case platform::PathKind::Missing:
      return ZipOpenStatus::Missing;
    case platform::PathKind::Folder:
      return ZipOpenStatus::Folder;
    case platform::PathKind::Other:
      return ZipOpenStatus::NotAFile;
    case platform::PathKind::RegularFile:
      break;
  }
  return ZipOpenStatus::Unreadable;
}

// Why the catalogue was not listed, from ListZipEntries' `listed`, zero or less.
ZipOpenStatus whyNotListed(std::int32_t listed, const std::u16string& zipPath) {
  if (listed == 0) return ZipOpenStatus::NoEntries;
  if (listed == static_cast<std::int32_t>(zip::ListError::OutOfMemory)) return ZipOpenStatus::OutOfMemory;
  return whyNotOpened(zipPath);
}

}  // namespace

ZipOpenResult openZipFileEntries(std::u16string& zipPath, std::vector<zip::ZipEntry>& fileEntries) {
  // The catalogue is read first and what stands at the path is looked at only when that fails: the
  // reader opens nothing but a regular file, so a pipe or a device never holds it up.
  std::vector<zip::ZipEntry> listed;
  const std::int32_t count = zip::ListZipEntries(zipPath, listed);
  if (count <= 0) return {whyNotListed(count, zipPath), 0};
  const std::int32_t fileCount = zip::KeepFileEntries(listed);
  fileEntries = std::move(listed);
  return {ZipOpenStatus::Opened, fileCount};
}

}  // namespace ferrule::frontend
