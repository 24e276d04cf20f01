/*
 * Builds ZIP archives for the tests in two ways. writeZip has minizip's writer produce the file,
 * then reopens it on disk to add what that writer cannot express: ZIP64 end records past 65,535
 * entries, and NUL bytes or other method numbers in the headers. rawZip assembles an image in
 * memory record by record: every local header with its data, then the central directory, then
 * optional ZIP64 end records, then the classic end record. locateRecords reads an image back
 * through its end record, and its ZIP64 locator when there is one, then walks the catalogue; the
 * patch step depends on it. Every check goes through require, which throws std::runtime_error.
 */
#include "zip/zip_fixture.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace ferrule::testing {
namespace {

// Closes the archive with no comment if a require throws while entries are being written; writeZip
// releases the handle to close it itself with the comment.
struct ZipCloser {
  void operator()(zipFile file) const noexcept { zipClose(file, nullptr); }
};
using ZipHandle = std::unique_ptr<std::remove_pointer_t<zipFile>, ZipCloser>;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
// Fixed part of the classic end record; a trailing archive comment comes after these bytes.
constexpr std::size_t kEndRecordSize = 22;
// Whole size of the ZIP64 end record as this code writes it, with no extensible data after the
// fixed fields.
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
// Largest count the classic end record's 16-bit fields can hold.
constexpr std::size_t kClassicCountLimit = 0xFFFF;
constexpr unsigned long kFixedDosDate = (44ul << 25) | (1ul << 21) | (1ul << 16);  // 2024-01-01 00:00
// External attributes: the upper 16 bits carry a Unix mode, the low byte the DOS attribute bits.
constexpr unsigned long kFolderAttributes = (040755ul << 16) | 0x10;
constexpr unsigned long kFileAttributes = 0100644ul << 16;

void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("zip fixture: " + what);
}

// Reads `width` bytes as a little-endian number, starting from the highest byte so each step
// shifts in a lower one: bytes 50 4b 05 06 give 0x06054b50. Throws rather than read past the end.
std::uint64_t getLe(std::string_view image, std::size_t offset, std::size_t width) {
  require(offset + width <= image.size(), "record runs past the end of the image");
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(image[offset + i]);
  return value;
}

// Writes the low byte first, the inverse of getLe, and throws if the field would run past the
// image.
void putLe(std::string& image, std::size_t offset, std::uint64_t value, std::size_t width) {
  require(offset + width <= image.size(), "field runs past the end of the image");
  for (std::size_t i = 0; i < width; ++i) image[offset + i] = static_cast<char>(value >> (8 * i));
}

// Scans backward from the last place a 22-byte record fits, so an archive comment after the record
// is stepped over; throws when offset 0 is reached without a match.
std::size_t findEndRecord(std::string_view image) {
  require(image.size() >= kEndRecordSize, "image too small for an end record");
  std::size_t at = image.size() - kEndRecordSize;
  while (getLe(image, at, 4) != kEndSignature) {
    require(at > 0, "no end record");
    --at;
  }
  return at;
}

// minizip's writer takes names and comments as C strings, so a NUL in one is written as another byte and
// the true bytes are put in afterwards; so is a method the writer refuses.
bool needsPatching(const ZipFixtureEntry& e) {
  const auto hasNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  return hasNul(e.name) || hasNul(e.comment) || (e.method != kStored && e.method != kDeflated);
}

// Replaces each NUL by one byte instead of dropping it, so the name keeps its length, and
// patchEntries can later write the true bytes over it in place without moving any offset.
std::string withoutNul(std::string text) {
  std::replace(text.begin(), text.end(), '\0', '_');
  return text;
}

// Each entry gets the same fixed date, so repeated runs write the same bytes; a name ending in '/'
// gets folder attributes. A method other than 8 is passed to minizip as 0 here and written into
// the headers by patchEntries. Raw mode (the 1 after the level) stops minizip from compressing,
// since the bytes passed in are already in their final form.
void addEntry(zipFile archive, const ZipFixtureEntry& e) {
  zip_fileinfo info{};
  info.dosDate = kFixedDosDate;
  info.external_fa = (!e.name.empty() && e.name.back() == '/') ? kFolderAttributes : kFileAttributes;
  const bool deflated = e.method == kDeflated;
  const std::string name = withoutNul(e.name);
  const std::string comment = withoutNul(e.comment);
  // Written raw: the data, CRC and size are exactly the ones chosen here, sound or not.
  require(
      zipOpenNewFileInZip2_64(
          archive, name.c_str(), &info, e.localExtraField.empty() ? nullptr : e.localExtraField.data(),
          static_cast<uInt>(e.localExtraField.size()), e.extraField.empty() ? nullptr : e.extraField.data(),
          static_cast<uInt>(e.extraField.size()), comment.empty() ? nullptr : comment.c_str(),
          deflated ? Z_DEFLATED : 0, Z_BEST_COMPRESSION, 1, 0) == ZIP_OK,
      "cannot start entry " + name);
  // Chosen bytes win; otherwise the content is deflated for method 8 and written as it is for any
  // other method.
  const std::string data = e.data ? *e.data : (deflated ? deflateRaw(e.content) : e.content);
  require(zipWriteInFileInZip(archive, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK,
          "cannot write entry " + name);
  // Raw closing records these CRC and size values as given, so a test can declare a wrong CRC or
  // size without minizip checking them.
  const std::uint32_t size = e.uncompressedSize.value_or(static_cast<std::uint32_t>(e.content.size()));
  require(zipCloseFileInZipRaw(archive, size, e.crc.value_or(crc32Of(e.content))) == ZIP_OK,
          "cannot finish entry " + name);
}

// Assumes the catalogue lists the entries in the order they were written. Each replace swaps a
// range for a string of the same length, so the image size and every later offset stay put. In the
// central header the comment follows the 46 fixed bytes, the name and the extra field; for an
// entry with no NUL and method 0 or 8 the rewrite only puts back the same bytes.
void patchEntries(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries) {
  std::string image = readBytes(path);
  const ZipLayout layout = locateRecords(image);
  require(layout.centralHeaders.size() == entries.size(), "catalogue does not match the entries written");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipFixtureEntry& e = entries[i];
    const std::size_t central = layout.centralHeaders[i];
    const std::size_t local = layout.localHeaders[i];
    image.replace(central + field::kCentralName, e.name.size(), e.name);
    image.replace(local + field::kLocalName, e.name.size(), e.name);
    const std::size_t commentAt = central + field::kCentralName + e.name.size() + e.extraField.size();
    image.replace(commentAt, e.comment.size(), e.comment);
    putLe16(image, central + field::kCentralMethod, e.method);
    putLe16(image, local + field::kLocalMethod, e.method);
  }
  writeBytes(path, image);
}

// minizip's writer keeps the classic end record however many entries there are, so past 65,535 its
// count is wrong; the ZIP64 end record and locator that other writers add there are added here.
void addZip64End(const std::filesystem::path& path, std::uint64_t count) {
  std::string image = readBytes(path);
  const std::size_t end = findEndRecord(image);
  const std::uint64_t catalogueSize = getLe(image, end + 12, 4);
  const std::uint64_t catalogueOffset = getLe(image, end + 16, 4);
  std::string records(kZip64EndSize + kZip64LocatorSize, '\0');
  putLe32(records, 0, kZip64EndSignature);
  putLe64(records, 4, kZip64EndSize - 12);
  putLe16(records, 12, 45);
  putLe16(records, 14, 45);
  putLe64(records, 24, count);
  putLe64(records, 32, count);
  putLe64(records, 40, catalogueSize);
  putLe64(records, 48, catalogueOffset);
  putLe32(records, kZip64EndSize, kZip64LocatorSignature);
  putLe64(records, kZip64EndSize + 8, end);
  putLe32(records, kZip64EndSize + 16, 1);
  image.insert(end, records);
  putLe16(image, end + records.size() + field::kEndEntriesOnDisk, 0xFFFF);
  putLe16(image, end + records.size() + field::kEndEntries, 0xFFFF);
  writeBytes(path, image);
}

}  // namespace

// APPEND_STATUS_CREATE starts a new file. The handle is released before zipClose so the deleter
// cannot close it a second time. Both later steps reread the finished file from disk.
void writeZip(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries,
              std::string_view archiveComment) {
  ZipHandle archive(zipOpen64(path.c_str(), APPEND_STATUS_CREATE));
  require(archive != nullptr, "cannot create " + path.string());
  for (const ZipFixtureEntry& e : entries) addEntry(archive.get(), e);
  const std::string comment(archiveComment);
  require(zipClose(archive.release(), comment.empty() ? nullptr : comment.c_str()) == ZIP_OK,
          "cannot finish " + path.string());
  if (entries.size() > kClassicCountLimit) addZip64End(path, entries.size());
  if (std::any_of(entries.begin(), entries.end(), needsPatching)) patchEntries(path, entries);
}

// Every offset is counted from the end of options.prefix, so the stub shifts no stored value.
// kUnset is written in a 32-bit field whose true value moves into a ZIP64 extra field.
std::string rawZip(const std::vector<RawZipEntry>& entries, const RawZipOptions& options) {
  constexpr std::uint32_t kUnset = 0xFFFFFFFF;
  const auto le = [](std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  // What each catalogue record repeats from its local header: offset, CRC of the content, stored
  // size and declared uncompressed size.
  struct Written {
    std::uint64_t offset;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
  };
  std::string image = options.prefix;
  std::vector<Written> written;
  const bool zip64 = options.zip64 != Zip64Fields::None;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawZipEntry& e = entries[i];
    // A sharing entry writes no local header of its own; it copies the earlier entry's Written, so
    // its catalogue record points at the same offset. Only earlier indexes are allowed, because
    // later ones have nothing in `written` yet.
    if (e.sharesDataOf) {
      require(*e.sharesDataOf < i, "an entry can share only an earlier entry's data");
      written.push_back(written[*e.sharesDataOf]);
      continue;
    }
    const std::string data = e.method == kDeflated ? deflateRaw(e.content) : e.content;
    // claimedSize replaces only the declared uncompressed size; the CRC is still that of the real
    // content.
    const Written w{image.size() - options.prefix.size(), crc32Of(e.content), data.size(),
                    e.claimedSize.value_or(e.content.size())};
    written.push_back(w);
    std::string extra;
    // The local header's ZIP64 extra: tag 1 and 16 bytes, uncompressed size before compressed
    // size, in both ZIP64 modes.
    if (zip64) {
      le(extra, 0x0001, 2);
      le(extra, 16, 2);
      le(extra, w.uncompressed, 8);
      le(extra, w.compressed, 8);
    }
    // Local header: version 45 when ZIP64 fields are used, otherwise 20, no flag bits and so no
    // data descriptor, then name, extra and data right after.
    le(image, 0x04034b50, 4);
    le(image, zip64 ? 45 : 20, 2);
    le(image, 0, 2);
    le(image, e.method, 2);
    le(image, kFixedDosDate, 4);
    le(image, w.crc, 4);
    le(image, zip64 ? kUnset : w.compressed, 4);
    le(image, zip64 ? kUnset : w.uncompressed, 4);
    le(image, e.name.size(), 2);
    le(image, extra.size(), 2);
    image += e.name + extra + data;
  }

  const std::uint64_t directoryOffset = image.size() - options.prefix.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Method comes from the entry that owns the data, the name from this record's own entry.
    const RawZipEntry& e = entries[entries[i].sharesDataOf.value_or(i)];
    const std::string& name = entries[i].name;
    const Written& w = written[i];
    const bool all = options.zip64 == Zip64Fields::Everything;
    std::string extra;
    // Only the fields set to kUnset below appear, in the order the format fixes: uncompressed size
    // (8 bytes) in both modes; compressed size and local header offset as well under Everything,
    // 24 bytes.
    if (zip64) {
      le(extra, 0x0001, 2);
      le(extra, all ? 24 : 8, 2);
      le(extra, w.uncompressed, 8);
      if (all) {
        le(extra, w.compressed, 8);
        le(extra, w.offset, 8);
      }
    }
    const bool folder = !name.empty() && name.back() == '/';
    le(image, 0x02014b50, 4);
    le(image, 0x031E, 2);
    le(image, zip64 ? 45 : 20, 2);
    le(image, 0, 2);
    le(image, e.method, 2);
    le(image, kFixedDosDate, 4);
    le(image, w.crc, 4);
    // The compressed size is moved out only under Everything, the uncompressed size under either
    // ZIP64 mode, matching the extra field above.
    le(image, all ? kUnset : w.compressed, 4);
    le(image, zip64 ? kUnset : w.uncompressed, 4);
    le(image, name.size(), 2);
    le(image, extra.size(), 2);
    // Comment length, starting disk and internal attributes, all zero.
    le(image, 0, 2);
    le(image, 0, 2);
    le(image, 0, 2);
    le(image, folder ? kFolderAttributes : kFileAttributes, 4);
    le(image, all ? kUnset : w.offset, 4);
    image += name + extra;
  }
  const std::uint64_t directorySize = image.size() - options.prefix.size() - directoryOffset;

  const std::uint64_t count = entries.size();
  // Independent of options.zip64: an image can carry ZIP64 end records with no ZIP64 extra fields,
  // or the other way round.
  if (options.zip64EndRecords) {
    const std::uint64_t zip64End = image.size() - options.prefix.size();
    le(image, kZip64EndSignature, 4);
    // 44: the record size without its 4-byte signature and 8-byte size field.
    le(image, kZip64EndSize - 12, 8);
    le(image, 45, 2);
    le(image, 45, 2);
    le(image, 0, 4);
    le(image, 0, 4);
    le(image, count, 8);
    le(image, count, 8);
    le(image, directorySize, 8);
    le(image, directoryOffset, 8);
    le(image, kZip64LocatorSignature, 4);
    le(image, 0, 4);
    le(image, zip64End, 8);
    le(image, 1, 4);
  }
  // With no override, 0xFFFF when ZIP64 records follow, else the count cast to 16 bits: 70,000
  // entries give 4,464.
  const std::uint16_t classicCount =
      options.classicCount.value_or(options.zip64EndRecords ? 0xFFFF : static_cast<std::uint16_t>(count));
  le(image, kEndSignature, 4);
  le(image, 0, 2);
  le(image, 0, 2);
  le(image, classicCount, 2);
  le(image, classicCount, 2);
  le(image, options.zip64EndRecords ? kUnset : directorySize, 4);
  le(image, options.zip64EndRecords ? kUnset : directoryOffset, 4);
  le(image, 0, 2);
  return image;
}

// Negative window bits give a raw stream without zlib's header and trailer. deflateBound sizes the
// buffer so one Z_FINISH call can finish, and deflateEnd runs before the check so the stream is
// freed even on failure.
std::string deflateRaw(std::string_view bytes) {
  z_stream stream{};
  require(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
          "deflateInit2 failed");
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  require(result == Z_STREAM_END, "deflate failed");
  return out;
}

std::uint32_t crc32Of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Reads the whole file in binary mode, with no newline translation.
std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  require(in.good(), "cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates any earlier content; the stream state is checked only after the write.
void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good(), "cannot write " + path.string());
}

// Starts from the classic record's count (offset 10) and catalogue offset (16). When a locator
// sits right before that record, the ZIP64 end record it points to supplies the total count (32)
// and the catalogue offset (48). Each catalogue header gives its local header's offset at 42, and
// the next header starts after the 46 fixed bytes plus the name, extra (30) and comment (32)
// lengths.
ZipLayout locateRecords(std::string_view image) {
  ZipLayout layout;
  const std::size_t at = findEndRecord(image);
  layout.endRecord = at;
  std::uint64_t count = getLe(image, at + field::kEndEntries, 2);
  std::uint64_t catalogue = getLe(image, at + 16, 4);
  if (at >= kZip64LocatorSize && getLe(image, at - kZip64LocatorSize, 4) == kZip64LocatorSignature) {
    const std::size_t zip64End = getLe(image, at - kZip64LocatorSize + 8, 8);
    require(getLe(image, zip64End, 4) == kZip64EndSignature, "ZIP64 locator points at no ZIP64 end record");
    layout.zip64EndRecord = zip64End;
    count = getLe(image, zip64End + 32, 8);
    catalogue = getLe(image, zip64End + 48, 8);
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    require(getLe(image, catalogue, 4) == kCentralSignature, "catalogue entry without its signature");
    layout.centralHeaders.push_back(catalogue);
    layout.localHeaders.push_back(getLe(image, catalogue + 42, 4));
    catalogue += field::kCentralName + getLe(image, catalogue + field::kCentralNameLength, 2) +
                 getLe(image, catalogue + 30, 2) + getLe(image, catalogue + 32, 2);
  }
  return layout;
}

// Fixed-width wrappers over putLe, each throwing when its field would run past the image.
void putLe16(std::string& image, std::size_t offset, std::uint16_t value) { putLe(image, offset, value, 2); }
void putLe32(std::string& image, std::size_t offset, std::uint32_t value) { putLe(image, offset, value, 4); }
void putLe64(std::string& image, std::size_t offset, std::uint64_t value) { putLe(image, offset, value, 8); }

}  // namespace ferrule::testing
