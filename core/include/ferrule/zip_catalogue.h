#pragma once

#include <cstdint>
#include <optional>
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

// One catalogue entry. A new entry has empty texts, an all-zero Info, no known position, zero sizes, is
// not a folder and has no NUL in its name.
struct ZipEntry {
  std::u16string EntryName;  // as stored, "/"-separated; at most its first 256 bytes, cleaned
  std::u16string Comment;    // at most its first 256 bytes, cleaned the same way
  ZipFileInfo Info;
  ZipEntryPosition Position;
  // Info keeps the catalogue's 32-bit fields as they stand, where a ZIP64 archive writes 0xFFFFFFFF and
  // puts the true value in an extra field. These are the true values, in full.
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;  // counted from the ZIP's start, past any stub in front of it
  bool isFolder = false;                // the stored name, before any cutting or trimming, ends in "/"
  bool nameCut = false;                 // the stored name was longer than the 256 bytes EntryName keeps
  bool nameHasNul = false;  // the stored name holds a NUL byte, which EntryName shows as a space (or drops)
  // The modification time of the central record's extended-timestamp field (0x5455), in seconds since
  // 1970-01-01 UTC, when it has one; the DOS date and time are in Info.dosDate.
  std::optional<std::uint32_t> extendedModificationTime;

  friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};

// The times an entry's local header gives: its DOS date and time (the date in the high 16 bits) and the
// modification time of its extended-timestamp field (0x5455), the 32 bits as they stand, when it has
// one. `unzip` gives the files it extracts the times of the local header, not the catalogue's.
struct LocalHeaderTimes {
  std::uint32_t dosDateTime = 0;
  std::optional<std::uint32_t> extendedModificationTime;
};

// When the entry's file was last changed, in seconds since 1970-01-01 UTC, as `unzip` 6.0 sets it on the
// file it extracts: the extended timestamp when there is one, else the DOS date and time, which carry no
// zone, read as local time. Without `local`, the times of the catalogue record are read. With it, those
// of the local header, as unzip reads them, and the catalogue's extended timestamp only where the local
// header has none. An extended timestamp with its high bit set, a time before 1970 as unzip reads it, is
// passed over for the DOS time unless that is 2038-01-18 or later, where it is read unsigned. The DOS time is
// counted as unzip counts it: days by the calendar (every fourth year a leap year, 2100 in its own year
// excepted), a month of 0, 14 or 15 adding no days and 13 a year, the standard offset of the zone added, then
// an hour taken off where local time at that moment is summer time (so 02:30 in a gap of spring-forward is
// read as 01:30 standard time, and an hour that comes twice as its later, standard one). Kept out of the
// listing: the zone's file may be read on every call.
std::optional<std::int64_t> modificationTimeOf(const ZipEntry& entry);
std::optional<std::int64_t> modificationTimeOf(const ZipEntry& entry, const LocalHeaderTimes& local);

// The failure results of ListZipEntries; any other result is an entry count.
enum class ListError : std::int32_t {
  NotOpened = -1,     // no such file, not a regular file (a folder, a named pipe, a device), not a ZIP,
                      // empty path
  NoGlobalInfo = -2,  // the end of the catalogue cannot be read, or the directory's first record cannot
                      // be read whole (it is not one, or it breaks off) where the end records promise one
  OutOfMemory = -3,   // there was no memory to read or hold the catalogue: the ZIP itself may be sound
};

// Reads the ZIP catalogue into `entries`, one element per entry, folders included, in catalogue order.
// `zipPath` is handed to minizip in the narrow encoding and holds that text decoded again on return.
// Every record of the central directory is listed, reading it by the offset its end records give,
// whatever entry count they claim: record after record, up to the directory's end as its size places
// it or up to the first bytes that do not start with a record's signature (PK\1\2), whichever comes
// first. Bytes past the last record that are not one (zeros, the rest of a comment longer than its
// record says) are no entries. Returns ListError::NotOpened (-1), ListError::NoGlobalInfo (-2) or
// ListError::OutOfMemory (-3), in every case leaving `entries` exactly as it was, otherwise the number
// of catalogue entries. An entry whose information cannot be read is counted and left blank (a new
// ZipEntry): a record that starts with its signature but cannot be read in full (it runs past the
// directory's end, or a read fails), which ends the directory, or one that minizip reads otherwise. A
// catalogue without entries gives 0 and an empty `entries`. Memory grows with the records actually
// read; takes time linear in the records read and keeps no archive open on return.
std::int32_t ListZipEntries(std::u16string& zipPath, std::vector<ZipEntry>& entries) noexcept;

// Rebuilds `fileEntries` from the entries of `allEntries` that are not folders (isFolder), in the same
// order, and returns how many there are. Only a stored name ending in "/" makes a folder: a blank entry,
// a name ending in a backslash and one ending in "/ " count as files. Returns -1, with `fileEntries`
// empty, when there is no memory for the copies.
std::int32_t SelectFileEntries(const std::vector<ZipEntry>& allEntries,
                               std::vector<ZipEntry>& fileEntries) noexcept;

// Removes the folders from `entries` in place, as SelectFileEntries leaves them out, keeping the order,
// and returns how many entries are left: for a caller that needs only the files and no copy of them.
std::int32_t KeepFileEntries(std::vector<ZipEntry>& entries) noexcept;

}  // namespace ferrule::zip
