#include "zip/zip_central_record.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "ferrule/narrow_text.h"
#include "zip/zip_format.h"

namespace ferrule::zip {
namespace {

constexpr std::size_t kTextKept = 256;  // of a name or a comment, only the first 256 bytes are kept

// The first 256 bytes of a stored text, decoded from the narrow encoding, each NUL a space, without
// leading or trailing spaces.
std::u16string cleanText(const unsigned char* bytes, std::size_t length) {
  std::u16string text = platform::fromNarrow(
      std::string_view(reinterpret_cast<const char*>(bytes), std::min(length, kTextKept)));
  std::replace(text.begin(), text.end(), u'\0', u' ');
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  const std::size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

// The fields keep the record's unsigned bits, read as signed.
std::int32_t field(const unsigned char* at, std::size_t width) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(readLe(at, width)));
}

// The DOS date (high 16 bits) and time split into their parts with the ranges they are stored in: a
// month of 0 gives -1, a year counts from 1980, seconds come in steps of two.
ZipFileInfo::Date dateOf(std::uint32_t dosDateTime) {
  const std::uint32_t date = dosDateTime >> 16;
  ZipFileInfo::Date out;
  out.tm_mday = static_cast<std::int32_t>(date & 0x1F);
  out.tm_mon = static_cast<std::int32_t>((date & 0x1E0) / 0x20) - 1;
  out.tm_year = static_cast<std::int32_t>((date & 0xFE00) / 0x200) + 1980;
  out.tm_hour = static_cast<std::int32_t>((dosDateTime & 0xF800) / 0x800);
  out.tm_min = static_cast<std::int32_t>((dosDateTime & 0x7E0) / 0x20);
  out.tm_sec = static_cast<std::int32_t>(2 * (dosDateTime & 0x1F));
  return out;
}

// The 46 fixed bytes of a central record as Info keeps them, the 32-bit sizes as they stand.
ZipFileInfo infoOf(const unsigned char* fixed) {
  ZipFileInfo info;
  info.version = field(fixed + 4, 2);
  info.version_needed = field(fixed + 6, 2);
  info.flag = field(fixed + 8, 2);
  info.compression_method = field(fixed + 10, 2);
  info.dosDate = field(fixed + 12, 4);
  info.crc = field(fixed + 16, 4);
  info.compressed_size = field(fixed + 20, 4);
  info.uncompressed_size = field(fixed + 24, 4);
  info.size_filename = field(fixed + 28, 2);
  info.size_file_extra = field(fixed + 30, 2);
  info.size_file_comment = field(fixed + 32, 2);
  info.disk_num_start = field(fixed + 34, 2);
  info.internal_fa = field(fixed + 36, 2);
  info.external_fa = field(fixed + 38, 4);
  info.tmu_date = dateOf(static_cast<std::uint32_t>(info.dosDate));
  return info;
}

// A ZIP64 extra field holds, in this order, each of the uncompressed size, the compressed size and the
// local header offset whose 32-bit field is 0xFFFFFFFF, and only those.
void applyZip64Extra(const unsigned char* field, std::size_t size, ZipEntry& entry) {
  std::size_t used = 0;
  for (std::uint64_t* value : {&entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset}) {
    if (*value != kUnsetField) continue;
    if (used + 8 > size) return;
    *value = readLe(field + used, 8);
    used += 8;
  }
}

// The central copy of an extended timestamp holds its flags and, when their bit 0 is set, the
// modification time only, 32 bits of Unix seconds, kept as they stand: modificationTimeOf reads them.
void applyExtendedTimestamp(const unsigned char* field, std::size_t size, ZipEntry& entry) {
  if (size < 5 || (field[0] & kHasModificationTime) == 0) return;
  entry.extendedModificationTime = static_cast<std::uint32_t>(readLe(field + 1, 4));
}

// Walks the extra fields; a field that runs past the end ends the walk, and only the first of each
// kind counts.
void applyExtraFields(const unsigned char* extra, std::size_t length, ZipEntry& entry) {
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
      applyZip64Extra(field, size, entry);
    } else if (id == kExtendedTimestampId && !timestampSeen) {
      timestampSeen = true;
      applyExtendedTimestamp(field, size, entry);
    }
    at += 4 + size;
  }
}

}  // namespace

RecordRead readRecord(ZipSource& source, const CatalogueLocation& catalogue, std::uint64_t offset,
                      std::uint64_t number, ZipEntry& entry, std::uint64_t& size) {
  const std::uint64_t directoryEnd = catalogue.directoryEnd();
  const std::uint64_t left = directoryEnd > offset ? directoryEnd - offset : 0;
  if (left < 4) return RecordRead::NotRecord;
  const unsigned char* fixed =
      source.bytesAt(offset, static_cast<std::size_t>(std::min<std::uint64_t>(left, kCentralHeaderSize)));
  if (fixed == nullptr) return RecordRead::Broken;
  if (readLe(fixed, 4) != kCentralSignature) return RecordRead::NotRecord;
  if (left < kCentralHeaderSize) return RecordRead::Broken;
  const auto nameLength = static_cast<std::size_t>(readLe(fixed + 28, 2));
  const auto extraLength = static_cast<std::size_t>(readLe(fixed + 30, 2));
  const auto commentLength = static_cast<std::size_t>(readLe(fixed + 32, 2));
  const std::size_t recordSize = kCentralHeaderSize + nameLength + extraLength + commentLength;
  if (left < recordSize) return RecordRead::Broken;
  // The whole record at once: the fixed part read above lies in the same window unless the record
  // crosses the window's end, and is read again from the new one then.
  const unsigned char* record = source.bytesAt(offset, recordSize);
  if (record == nullptr) return RecordRead::Broken;
  const unsigned char* name = record + kCentralHeaderSize;
  const unsigned char* extra = name + nameLength;
  const unsigned char* comment = extra + extraLength;

  ZipEntry read;
  read.Info = infoOf(record);
  read.EntryName = cleanText(name, nameLength);
  read.Comment = cleanText(comment, commentLength);
  read.Position = {offset - catalogue.zipStart, number, true};
  read.compressedSize = readLe(record + 20, 4);
  read.uncompressedSize = readLe(record + 24, 4);
  read.localHeaderOffset = readLe(record + 42, 4);
  read.isFolder = nameLength > 0 && name[nameLength - 1] == '/';
  read.nameHasNul = std::memchr(name, '\0', nameLength) != nullptr;
  read.nameCut = nameLength > kTextKept;
  applyExtraFields(extra, extraLength, read);
  entry = std::move(read);
  size = recordSize;
  return RecordRead::Read;
}

}  // namespace ferrule::zip
