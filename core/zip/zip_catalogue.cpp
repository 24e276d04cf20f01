#include "ferrule/zip_catalogue.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "ferrule/narrow_text.h"
#include "platform/file_buffer.h"
#include "zip/unzip_handle.h"
#include "zip/zip_format.h"
#include "zip/zip_source.h"

namespace ferrule::zip {
namespace {

constexpr std::size_t kTextBufferSize = 256;  // name and comment: longer texts are cut here

using TextBuffer = std::array<char, kTextBufferSize>;

// minizip fills at most the buffer, NUL-terminating only a shorter text, so what follows the text is its
// NUL and the spaces the buffer started with, which cleaning would remove again: only the text's own
// `length` bytes (at most the buffer's) are decoded.
std::u16string cleanText(const TextBuffer& buffer, std::size_t length) {
  std::u16string text =
      platform::fromNarrow(std::string_view(buffer.data(), std::min(length, buffer.size())));
  for (char16_t& c : text) {
    if (c == u'\0') c = u' ';
  }
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  const std::size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

// minizip's fields are 8 bytes wide here; ours keep the low 32 bits, read as signed.
std::int32_t toInt32(std::uint64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

ZipFileInfo copyInfo(const unz_file_info64& info) {
  ZipFileInfo out;
  out.version = toInt32(info.version);
  out.version_needed = toInt32(info.version_needed);
  out.flag = toInt32(info.flag);
  out.compression_method = toInt32(info.compression_method);
  out.dosDate = toInt32(info.dosDate);
  out.crc = toInt32(info.crc);
  out.compressed_size = toInt32(info.compressed_size);
  out.uncompressed_size = toInt32(info.uncompressed_size);
  out.size_filename = toInt32(info.size_filename);
  out.size_file_extra = toInt32(info.size_file_extra);
  out.size_file_comment = toInt32(info.size_file_comment);
  out.disk_num_start = toInt32(info.disk_num_start);
  out.internal_fa = toInt32(info.internal_fa);
  out.external_fa = toInt32(info.external_fa);
  out.tmu_date.tm_sec = toInt32(info.tmu_date.tm_sec);
  out.tmu_date.tm_min = toInt32(info.tmu_date.tm_min);
  out.tmu_date.tm_hour = toInt32(info.tmu_date.tm_hour);
  out.tmu_date.tm_mday = toInt32(info.tmu_date.tm_mday);
  out.tmu_date.tm_mon = toInt32(info.tmu_date.tm_mon);
  out.tmu_date.tm_year = toInt32(info.tmu_date.tm_year);
  return out;
}

constexpr std::size_t kReadWindow = std::size_t{256} << 10;
constexpr std::uint64_t kReservedAtMost = 65536;
constexpr unsigned kGrowthAtMost = 8;  // times the entries listed so far
constexpr std::uint64_t kMostEntries = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// Reads the central directory front to back through a window of the file, so that a record costs a
// system call only when it crosses into the next stretch.
class DirectoryReader {
 public:
  explicit DirectoryReader(ZipSource& source) : m_source(source) {}

  // The `length` bytes at absolute `offset`, valid until the next call; null when they cannot be read.
  const unsigned char* bytesAt(std::uint64_t offset, std::size_t length) {
    if (offset < m_at || offset + length > m_at + m_window.size()) {
      const std::uint64_t available = m_source.size() > offset ? m_source.size() - offset : 0;
      if (available < length) return nullptr;
      m_window.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(available, std::max(length, kReadWindow))));
      if (!m_source.readAt(offset, m_window.data(), m_window.size())) {
        m_window.clear();
        return nullptr;
      }
      m_at = offset;
    }
    return m_window.data() + (offset - m_at);
  }

 private:
  ZipSource& m_source;
  std::vector<unsigned char> m_window;
  std::uint64_t m_at = 0;
};

// One central directory record as it stands on disk.
struct CentralRecord {
  std::uint16_t method = 0;
  std::optional<std::uint32_t> unixModificationTime;  // from an extended timestamp
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::size_t nameLength = 0;
  std::size_t extraLength = 0;
  std::size_t commentLength = 0;
  bool isFolder = false;
  bool nameHasNul = false;
  std::size_t size() const { return kCentralHeaderSize + nameLength + extraLength + commentLength; }
};

// A ZIP64 extra field holds, in this order, each of the uncompressed size, the compressed size and the
// local header offset whose 32-bit field is 0xFFFFFFFF, and only those.
void applyZip64Extra(const unsigned char* field, std::size_t size, CentralRecord& record) {
  std::size_t used = 0;
  for (std::uint64_t* value : {&record.uncompressedSize, &record.compressedSize, &record.localHeaderOffset}) {
    if (*value != kUnsetField) continue;
    if (used + 8 > size) return;
    *value = readLe(field + used, 8);
    used += 8;
  }
}

// The central copy of an extended timestamp holds its flags and, when their bit 0 is set, the
// modification time only, 32 bits of Unix seconds, kept as they stand: modificationTimeOf reads them.
void applyExtendedTimestamp(const unsigned char* field, std::size_t size, CentralRecord& record) {
  if (size < 5 || (field[0] & kHasModificationTime) == 0) return;
  record.unixModificationTime = static_cast<std::uint32_t>(readLe(field + 1, 4));
}

// Walks the extra fields; a field that runs past the end ends the walk, and only the first of each
// kind counts.
void applyExtraFields(const unsigned char* extra, std::size_t length, CentralRecord& record) {
  bool zip64Seen = false;
  bool timestampSeen = false;
  std::size_t at = 0;
  while (at + 4 <= length) {
    const auto id = static_cast<std::uint16_t>(readLe(extra + at, 2));
    const auto size = static_cast<std::size_t>(readLe(extra + at + 2, 2));
    const unsigned char* field = extra + at + 4;
    if (at + 4 + size > length) return;
    if (id == kZip64ExtraId && !zip64Seen) {
      zip64Seen = true;
      applyZip64Extra(field, size, record);
    } else if (id == kExtendedTimestampId && !timestampSeen) {
      timestampSeen = true;
      applyExtendedTimestamp(field, size, record);
    }
    at += 4 + size;
  }
}

// What stands at an offset inside the central directory.
enum class RecordRead {
  Read,       // a whole record
  Broken,     // a record's signature (or bytes that cannot be read), but no whole record
  NotRecord,  // bytes that are not a record: the directory ends before them
};

// Reads the record at `offset` into `record`. A record is only what starts with its signature; one that
// does but runs past `directoryEnd`, or whose bytes cannot be read, is Broken.
RecordRead readRecord(DirectoryReader& reader, std::uint64_t offset, std::uint64_t directoryEnd,
                      CentralRecord& record) {
  const std::uint64_t left = directoryEnd - offset;
  if (left < 4) return RecordRead::NotRecord;
  const unsigned char* fixed =
      reader.bytesAt(offset, static_cast<std::size_t>(std::min<std::uint64_t>(left, kCentralHeaderSize)));
  if (fixed == nullptr) return RecordRead::Broken;
  if (readLe(fixed, 4) != kCentralSignature) return RecordRead::NotRecord;
  if (left < kCentralHeaderSize) return RecordRead::Broken;
  record.method = static_cast<std::uint16_t>(readLe(fixed + 10, 2));
  record.crc = static_cast<std::uint32_t>(readLe(fixed + 16, 4));
  record.compressedSize = readLe(fixed + 20, 4);
  record.uncompressedSize = readLe(fixed + 24, 4);
  record.nameLength = static_cast<std::size_t>(readLe(fixed + 28, 2));
  record.extraLength = static_cast<std::size_t>(readLe(fixed + 30, 2));
  record.commentLength = static_cast<std::size_t>(readLe(fixed + 32, 2));
  record.localHeaderOffset = readLe(fixed + 42, 4);
  if (left < record.size()) return RecordRead::Broken;
  const unsigned char* whole = reader.bytesAt(offset, record.size());
  if (whole == nullptr) return RecordRead::Broken;
  const unsigned char* name = whole + kCentralHeaderSize;
  record.isFolder = record.nameLength > 0 && name[record.nameLength - 1] == '/';
  record.nameHasNul = std::memchr(name, '\0', record.nameLength) != nullptr;
  applyExtraFields(name + record.nameLength, record.extraLength, record);
  return RecordRead::Read;
}

// minizip reads the record again for the entry's Info, name and comment. What it reads must be the
// record walked here: should minizip work the ZIP's start out otherwise (a crafted end record), the
// fields differ, and the entry is left blank rather than given another record's fields.
ZipEntry readEntry(unzFile archive, std::uint64_t position, std::uint64_t number,
                   const CentralRecord& record) {
  ZipEntry entry;
  unz64_file_pos pos{};
  pos.pos_in_zip_directory = position;
  pos.num_of_file = number;
  if (unzGoToFilePos64(archive, &pos) != UNZ_OK) return entry;
  TextBuffer name;
  TextBuffer comment;
  name.fill(' ');
  comment.fill(' ');
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), nullptr, 0, comment.data(),
                              comment.size()) != UNZ_OK ||
      info.compression_method != record.method || info.crc != record.crc ||
      info.size_filename != record.nameLength || info.size_file_extra != record.extraLength ||
      info.size_file_comment != record.commentLength) {
    return entry;
  }
  entry.Info = copyInfo(info);
  entry.Comment = cleanText(comment, record.commentLength);
  entry.EntryName = cleanText(name, record.nameLength);
  entry.Position = {position, number, true};
  entry.compressedSize = record.compressedSize;
  entry.uncompressedSize = record.uncompressedSize;
  entry.localHeaderOffset = record.localHeaderOffset;
  entry.isFolder = record.isFolder;
  entry.nameCut = record.nameLength > 256;
  entry.nameHasNul = record.nameHasNul;
  entry.extendedModificationTime = record.unixModificationTime;
  return entry;
}

std::int32_t listEntries(std::u16string& zipPath, std::vector<ZipEntry>& entries) {
  const std::string narrowPath = platform::toNarrow(zipPath);
  zipPath = platform::fromNarrow(narrowPath);
  // The C API would read such a path only up to its first NUL, and so open some other file.
  if (narrowPath.find('\0') != std::string::npos) return static_cast<std::int32_t>(ListError::NotOpened);

  ZipSource source;
  if (source.open(narrowPath) != ZipSource::OpenResult::Opened) {
    return static_cast<std::int32_t>(ListError::NotOpened);
  }
  const std::optional<CatalogueLocation> where = locateCatalogue(source);
  // minizip counts its positions from the ZIP's start when it sees the file from there. Behind a stub,
  // some writers count the stub in the ZIP64 locator, and minizip finds no end record at the very start
  // of what it sees: it then sees the whole file, where it counts from the same start by itself.
  UnzipHandle archive = source.openUnzip(where ? where->zipStart : 0);
  if (!archive && where && where->zipStart != 0) archive = source.openUnzip(0);
  if (!archive) {
    return static_cast<std::int32_t>(source.ranOutOfMemory() ? ListError::OutOfMemory : ListError::NotOpened);
  }
  if (!where) return static_cast<std::int32_t>(ListError::NoGlobalInfo);

  // The directory is read by its own size, record after record, for as long as records stand there: it
  // ends at the first bytes that do not start like a record, whatever its size says lies beyond them
  // (zeros, or the rest of a comment longer than its record says). The count the end records claim
  // never sizes anything: a writer without ZIP64 records wraps it at 65,536, and a crafted one makes it
  // up.
  DirectoryReader reader(source);
  const std::uint64_t directoryEnd = where->directoryStart + where->directorySize;
  std::uint64_t offset = where->directoryStart;
  std::vector<ZipEntry> listed;
  // A start that the directory's size bounds, and a small one, so a lying count costs nothing.
  listed.reserve(static_cast<std::size_t>(
      std::min({where->claimedCount, where->directorySize / kCentralHeaderSize, kReservedAtMost})));
  platform::adviseHugePages(listed.data(), listed.capacity() * sizeof(ZipEntry));
  RecordRead last = RecordRead::NotRecord;
  while (offset < directoryEnd && listed.size() < kMostEntries) {
    CentralRecord record;
    last = readRecord(reader, offset, directoryEnd, record);
    if (last != RecordRead::Read) break;
    if (listed.size() == listed.capacity()) {
      // Past the first reservation, a count the directory's remaining bytes could hold sizes the list
      // in a few large steps, instead of doubling it and moving every entry each time. A step is at most
      // eight times the records read so far: bytes that only might be records (zeros, say) reserve no
      // more than that.
      const std::uint64_t room = listed.size() + (directoryEnd - offset) / kCentralHeaderSize;
      const std::uint64_t step = std::uint64_t{kGrowthAtMost} * listed.size();
      if (where->claimedCount > listed.size()) {
        listed.reserve(static_cast<std::size_t>(std::min({where->claimedCount, room, step, kMostEntries})));
        platform::adviseHugePages(listed.data() + listed.size(),
                                  (listed.capacity() - listed.size()) * sizeof(ZipEntry));
      }
    }
    listed.push_back(readEntry(archive.get(), offset - where->zipStart, listed.size(), record));
    offset += record.size();
  }
  // minizip found no memory to read a record again: the entry it left blank is no fault of the ZIP.
  if (source.ranOutOfMemory()) return static_cast<std::int32_t>(ListError::OutOfMemory);
  // Not one whole record where the end records promised some: a lying catalogue (or no catalogue at all).
  if (listed.empty() && (offset < directoryEnd || where->claimedCount > 0)) {
    return static_cast<std::int32_t>(ListError::NoGlobalInfo);
  }
  // A record that starts as one but breaks off (or cannot be read) is one entry more, counted blank so
  // that it is reported as unreadable instead of vanishing. What lies past it cannot be found.
  if (last == RecordRead::Broken && listed.size() < kMostEntries) listed.emplace_back();
  // Where the count was wrong the list grew by doubling: what it holds for nothing is given back, as the
  // catalogue is kept for the whole conversion. A failed shrink keeps the list as it is.
  if (listed.capacity() - listed.size() > listed.size() / 8) listed.shrink_to_fit();
  const auto count = static_cast<std::int32_t>(listed.size());
  entries = std::move(listed);
  return count;
}

}  // namespace

namespace {

// unzip 6.0 passes over an extended timestamp whose high bit is set, a time before 1970 in its signed
// 32 bits, unless the DOS time says 2038-01-18 or later, where it reads those bits unsigned.
constexpr std::uint32_t kDos2038January18 = 0x74320000;

// The DOS date and time as unzip 6.0 (as Debian builds it, without mktime) counts them, in seconds.
std::int64_t dosTimeAsUnzipReadsIt(std::uint32_t dosDateTime) {
  // Days before each month; a month of 0, 14 or 15 falls outside unzip's table, where it finds zeros.
  static constexpr std::array<int, 16> kDaysBefore = {0,   0,   31,  59,  90,  120, 151, 181,
                                                      212, 243, 273, 304, 334, 365, 0,   0};
  const int years = static_cast<int>((dosDateTime >> 25) & 0x7F) + 10;  // since 1970
  const int month = static_cast<int>((dosDateTime >> 21) & 0x0F);       // 1 for January
  const int day = static_cast<int>((dosDateTime >> 16) & 0x1F) - 1;
  const int hours = static_cast<int>((dosDateTime >> 11) & 0x1F);
  const int minutes = static_cast<int>((dosDateTime >> 5) & 0x3F);
  const int seconds = static_cast<int>(dosDateTime & 0x1F) * 2;
  // Every fourth year from 1972 on is a leap year, 2100 too for the years after it; within 2100 it is not.
  std::int64_t days = std::int64_t{years} * 365 + (years + 1969) / 4 - 492 + kDaysBefore[month];
  const int year = years + 1970;
  if (month > 2 && year % 4 == 0 && year != 2100) ++days;
  std::int64_t result = (days + day) * 86400 + hours * 3600 + minutes * 60 + seconds;
  // The zone's standard offset (seconds west of UTC), then an hour less where that moment is summer time.
  ::tzset();
  result += ::timezone;
  const auto moment = static_cast<std::time_t>(result);
  std::tm local{};
  if (::localtime_r(&moment, &local) != nullptr && local.tm_isdst > 0) result -= 60 * 60;
  return result;
}

std::optional<std::int64_t> timeOf(std::uint32_t dosDateTime, std::optional<std::uint32_t> extended) {
  if (extended && (*extended < 0x80000000u || dosDateTime >= kDos2038January18)) {
    return std::int64_t{*extended};
  }
  return dosTimeAsUnzipReadsIt(dosDateTime);
}

}  // namespace

std::optional<std::int64_t> modificationTimeOf(const ZipEntry& entry) {
  return timeOf(static_cast<std::uint32_t>(entry.Info.dosDate), entry.extendedModificationTime);
}

std::optional<std::int64_t> modificationTimeOf(const ZipEntry& entry, const LocalHeaderTimes& local) {
  return timeOf(local.dosDateTime, local.extendedModificationTime ? local.extendedModificationTime
                                                                  : entry.extendedModificationTime);
}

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
