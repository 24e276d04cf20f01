#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrule::zip {

// One entry's information as its central directory record gives it, with the meaning and layout of
// minizip's unz_file_info: twenty signed 32-bit fields in this order, 80 bytes, each holding the record's
// unsigned bits as they stand (a CRC or size of 2 GiB or more reads as negative). The sizes are the
// record's 32-bit fields, 0xFFFFFFFF (-1) where a ZIP64 archive puts the true value in an extra field;
// disk_num_start is the record's 16-bit field. tmu_date is dosDate (the date in its high 16 bits) split
// as minizip splits it: tm_mday 0 to 31, tm_mon the stored month less one (-1 to 14), tm_year 1980 to
// 2107, tm_hour 0 to 31, tm_min 0 to 63, tm_sec twice the stored value (0 to 62); nothing is checked.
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

// Where an entry stands in the catalogue, so that the entry can be reached again directly instead of by a
// name search: its record's offset counted from the ZIP's start (past any stub), as minizip's
// unz64_file_pos counts it, and its number in the catalogue. `known` is false for an entry whose record
// could not be read.
struct ZipEntryPosition {
  std::uint64_t directoryOffset = 0;
  std::uint64_t entryNumber = 0;
  bool known = false;

  friend bool operator==(const ZipEntryPosition&, const ZipEntryPosition&) = default;
};

// One catalogue entry, decoded from its central directory record. A new entry (a blank one, for a record
// that could not be read) has empty texts, an all-zero Info, no known position, zero sizes, is not a
// folder, has no NUL in its name and no cut name.
//
// Which field to read for what. The three capitalised fields, EntryName, Comment and Info, keep the
// catalogue's raw meaning: the texts cut and cleaned for showing, the record's 32-bit fields as they stand.
// For the entry's data, read compressedSize, uncompressedSize and localHeaderOffset, the true 64-bit values
// (from the ZIP64 extra field where the record defers to it), never Info's sizes. Whether the stored
// name is longer than EntryName shows is nameCut; whether it names a folder is isFolder; neither can be
// told from EntryName.
struct ZipEntry {
  std::u16string EntryName;  // as stored, "/"-separated; its first 256 bytes, cleaned (see ListZipEntries)
  std::u16string Comment;    // its first 256 bytes, cleaned the same way
  ZipFileInfo Info;
  ZipEntryPosition Position;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;  // counted from the ZIP's start, past any stub in front of it
  bool isFolder = false;                // the stored name, before any cutting or trimming, ends in "/"
  bool nameHasNul = false;  // the stored name holds a NUL byte, which EntryName shows as a space (or drops)
  bool nameCut = false;     // the stored name is longer than the 256 bytes EntryName keeps of it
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
  NotOpened = -1,     // no such file, not a regular file (a folder, a named pipe, a device), empty path,
                      // not a ZIP: no end record to be found (see below), or one that is refused
  NoGlobalInfo = -2,  // the directory's first record cannot be read whole (it is not one, or it breaks
                      // off) where the end records promise one
  OutOfMemory = -3,   // there was no memory to read or hold the catalogue: the ZIP itself may be sound
};

// Reads the ZIP catalogue into `entries`, one element per entry, folders included, in catalogue order.
// `zipPath` is opened in the narrow encoding and holds that text decoded again on return. The end
// records are found as the entry reader finds them: the last end record in the file's last 64 KiB and 22
// bytes, refused when it counts disks or gives two entry counts that differ, or
// places the directory outside the file (ListError::NotOpened). Every record of the central directory is
// listed, reading it by the offset its end records give, whatever entry count they claim: record after
// record, up to the directory's end as its size places it or up to the first bytes that do not start with
// a record's signature (PK\1\2), whichever comes first. Bytes past the last record that are not one
// (zeros, the rest of a comment longer than its record says) are no entries. Each record is read once and
// decoded whole into its ZipEntry; a name or comment keeps its first 256 bytes, decoded from the narrow
// encoding, each NUL turned into a space, without leading or trailing spaces. Returns
// ListError::NotOpened (-1), ListError::NoGlobalInfo (-2) or ListError::OutOfMemory (-3), in every case
// leaving `entries` exactly as it was, otherwise the number of catalogue entries. A record that starts
// with its signature but cannot be read in full (it runs past the directory's end, or a read fails) ends
// the directory and is counted as a blank entry (a new ZipEntry). A catalogue without entries gives 0
// and an empty `entries`. Memory grows with the records actually read; takes time linear in the records
// read and keeps no file open on return.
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
