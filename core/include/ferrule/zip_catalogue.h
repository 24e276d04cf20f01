#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ferrule::zip {

// One entry's information as the ZIP catalogue gives it: twenty signed 32-bit fields in this order,
// 80 bytes. minizip's own record has 8-byte fields here, so it is copied field by field.
struct ZipFileInfo {
  std::int32_t version = 0;
  std::int32_t version_needed = 0;
  std::int32_t flag = 0;
  std::int32_t compression_method = 0;  // 0 stored, 8 deflated
  std::int32_t dosDate = 0;
  std::int32_t crc = 0;
  std::int32_t compressed_size = 0;
  std::int32_t uncompressed_size = 0;
  std::int32_t size_filename = 0;
  std::int32_t size_file_extra = 0;
  std::int32_t size_file_comment = 0;
  std::int32_t disk_num_start = 0;
  std::int32_t internal_fa = 0;
  std::int32_t external_fa = 0;
  struct Date {
    std::int32_t tm_sec = 0;
    std::int32_t tm_min = 0;
    std::int32_t tm_hour = 0;
    std::int32_t tm_mday = 0;
    std::int32_t tm_mon = 0;
    std::int32_t tm_year = 0;

    friend bool operator==(const Date&, const Date&) = default;
  } tmu_date;

  friend bool operator==(const ZipFileInfo&, const ZipFileInfo&) = default;
};
static_assert(sizeof(ZipFileInfo) == 80);

// Where an entry stands in the catalogue, as minizip reports it, so that the entry can be reached again
// directly instead of by a name search. `known` is false when the position could not be read.
struct ZipEntryPosition {
  std::uint64_t directoryOffset = 0;
  std::uint64_t entryNumber = 0;
  bool known = false;

  friend bool operator==(const ZipEntryPosition&, const ZipEntryPosition&) = default;
};

// One catalogue entry. A new entry has empty texts, an all-zero Info and no known position.
struct ZipEntry {
  std::u16string EntryName;  // as stored, "/"-separated; at most its first 256 bytes, cleaned
  std::u16string Comment;    // at most its first 256 bytes, cleaned the same way
  ZipFileInfo Info;
  ZipEntryPosition Position;

  friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};

// The failure results of ListZipEntries; any other result is an entry count.
enum class ListError : std::int32_t {
  NotOpened = -1,     // no such file, not a ZIP archive, empty path, a folder
  NoGlobalInfo = -2,  // the end of the catalogue cannot be read, or claims more entries than the file holds
};

// Reads the ZIP catalogue into `entries`, one element per entry, folders included, in catalogue order.
// `zipPath` is handed to minizip in the narrow encoding and holds that text decoded again on return.
// Returns ListError::NotOpened (-1) or ListError::NoGlobalInfo (-2), in both cases leaving `entries`
// exactly as it was, otherwise the number of catalogue entries. An entry whose information cannot be
// read is counted and left blank (a new ZipEntry). A catalogue without entries gives 0 and an empty
// `entries`. Takes time linear in the number of entries and keeps no archive open on return.
std::int32_t ListZipEntries(std::u16string& zipPath, std::vector<ZipEntry>& entries) noexcept;

// Rebuilds `fileEntries` from the entries of `allEntries` whose name does not end in "/", in the same
// order, and returns how many there are. An empty name and a name ending in a backslash count as files.
std::int32_t SelectFileEntries(const std::vector<ZipEntry>& allEntries,
                               std::vector<ZipEntry>& fileEntries) noexcept;

}  // namespace ferrule::zip
