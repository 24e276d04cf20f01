#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scratch/scratch_dir.h"

// ZIP archives built in code for the tests, written by minizip's own zip.h writer, and the few helpers
// that damage them on purpose. Every function throws std::runtime_error when it cannot do its job.
namespace ferrule::testing {

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;

// One entry of a fixture archive. Names and comments are written as exactly these bytes (NUL included).
// By default the entry is sound: its content compressed as `method` says, with its true CRC-32 and size.
// The optional fields each replace one of those with something else, to make a damaged entry.
struct ZipFixtureEntry {
  std::string name;
  std::string content;  // the entry's bytes before compression
  // 0 and 8 as usual; any other value is written into both headers as it is, with the content stored.
  std::uint16_t method = kDeflated;
  std::string comment;
  std::string extraField;       // the central header's extra field, as it is
  std::string localExtraField;  // the local header's extra field, as it is

  // Written in place of the content's CRC-32, of its size, and of its (compressed) bytes: a wrong CRC
  // is `crc = ~crc32Of(content)`, a damaged stream `data = deflateRaw(content)` with a byte changed.
  std::optional<std::uint32_t> crc;
  std::optional<std::uint32_t> uncompressedSize;
  std::optional<std::string> data;

  static ZipFixtureEntry folder(std::string name) { return file(std::move(name), {}, kStored); }
  static ZipFixtureEntry file(std::string name, std::string content, std::uint16_t method = kDeflated) {
    ZipFixtureEntry entry;
    entry.name = std::move(name);
    entry.content = std::move(content);
    entry.method = method;
    return entry;
  }
};

// Writes an archive holding `entries` in this order to `path`, replacing any file there.
void writeZip(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries,
              std::string_view archiveComment = {});

// An entry of a ZIP written record by record by rawZip, for the archives minizip's writer cannot make:
// ZIP64 extra fields, wrapped counts, several catalogue records over one local header.
struct RawZipEntry {
  std::string name;
  std::string content;
  std::uint16_t method = kDeflated;
  // The size written for the content in place of its true one, to make a catalogue claim what it likes.
  std::optional<std::uint64_t> claimedSize;
  // Gives this catalogue record the local header and data of the earlier entry at this index instead of
  // its own, as non-recursive ZIP bombs do; its method, sizes and CRC are that entry's too, its name
  // its own.
  std::optional<std::size_t> sharesDataOf;
};

// Which fields a raw ZIP moves into ZIP64 extra fields, writing 0xFFFFFFFF in their 32-bit places.
enum class Zip64Fields {
  None,
  // As `zip -fz` writes: the local header's two sizes, and the central header's uncompressed size.
  SizesLikeZipFz,
  // Both sizes in both headers, and the local header's offset in the central header.
  Everything,
};

struct RawZipOptions {
  Zip64Fields zip64 = Zip64Fields::None;
  bool zip64EndRecords = false;  // a ZIP64 end record and locator, and 0xFFFF/0xFFFFFFFF in the classic one
  // The entry count written into the classic end record; the true count wrapped at 65,536 by default, as
  // a writer that leaves out the ZIP64 records writes it.
  std::optional<std::uint16_t> classicCount;
  std::string prefix;  // bytes in front of the ZIP, as a self-extractor's stub; offsets do not count them
};

// A whole ZIP image holding `entries` in this order.
std::string rawZip(const std::vector<RawZipEntry>& entries, const RawZipOptions& options = {});

// The raw deflate stream (no zlib header) a ZIP entry stores for `bytes`.
std::string deflateRaw(std::string_view bytes);
std::uint32_t crc32Of(std::string_view bytes);

std::string readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, std::string_view bytes);

// Where the records of a ZIP image start, for tests that change one field on purpose.
struct ZipLayout {
  std::size_t endRecord = 0;                  // the end of central directory record
  std::optional<std::size_t> zip64EndRecord;  // its ZIP64 form, when there is one
  std::vector<std::size_t> centralHeaders;    // one per entry, in catalogue order
  std::vector<std::size_t> localHeaders;      // the same entries' local headers
};
ZipLayout locateRecords(std::string_view image);

// Offsets of the fields the tests change, from the start of their record.
namespace field {
inline constexpr std::size_t kEndEntriesOnDisk = 8;       // 16 bits
inline constexpr std::size_t kEndEntries = 10;            // 16 bits
inline constexpr std::size_t kCentralMethod = 10;         // 16 bits
inline constexpr std::size_t kCentralCrc = 16;            // 32 bits
inline constexpr std::size_t kCentralNameLength = 28;     // 16 bits
inline constexpr std::size_t kCentralCommentLength = 32;  // 16 bits
inline constexpr std::size_t kCentralName = 46;
inline constexpr std::size_t kLocalMethod = 8;  // 16 bits
inline constexpr std::size_t kLocalName = 30;
}  // namespace field

void putLe16(std::string& image, std::size_t offset, std::uint16_t value);
void putLe32(std::string& image, std::size_t offset, std::uint32_t value);
void putLe64(std::string& image, std::size_t offset, std::uint64_t value);

}  // namespace ferrule::testing
