#include "ferrule/zip_catalogue.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "ferrule/narrow_text.h"
#include "zip/unzip_handle.h"

namespace ferrule::zip {
namespace {

constexpr std::size_t kTextBufferSize = 256;  // name and comment: longer texts are cut here
constexpr std::size_t kExtraBufferSize = 100;
constexpr std::uintmax_t kSmallestCatalogueEntry = 46;  // a central directory header without name or fields

using TextBuffer = std::array<char, kTextBufferSize>;

// minizip fills at most the buffer, NUL-terminating only a shorter text, so what follows the text is its
// NUL and the spaces the buffer started with.
std::u16string cleanText(const TextBuffer& buffer) {
  std::u16string text = platform::fromNarrow(std::string_view(buffer.data(), buffer.size()));
  for (char16_t& c : text) {
    if (c == u'\0') c = u' ';
  }
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  const std::size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

// minizip's fields are 8 bytes wide here; ours keep the low 32 bits, read as signed.
std::int32_t toInt32(unsigned long value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

ZipFileInfo copyInfo(const unz_file_info& info) {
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

// The end record's entry count is not checked against anything by minizip. Every catalogue entry takes
// at least 46 bytes of the file, so a count the file cannot hold is damage (or a crafted archive), and
// walking it would allocate without bound; such a count is treated as unreadable global information.
bool countIsPlausible(const std::string& narrowPath, unsigned long count) {
  if (count > static_cast<unsigned long>(std::numeric_limits<std::int32_t>::max())) return false;
  std::error_code error;
  const std::uintmax_t fileSize = std::filesystem::file_size(std::filesystem::path(narrowPath), error);
  return !error && count <= fileSize / kSmallestCatalogueEntry;
}

ZipEntry readCurrentEntry(unzFile archive) {
  ZipEntry entry;
  TextBuffer name;
  TextBuffer comment;
  name.fill(' ');
  comment.fill(' ');
  std::array<char, kExtraBufferSize> extra{};
  unz_file_info info{};
  if (unzGetCurrentFileInfo(archive, &info, name.data(), name.size(), extra.data(), extra.size(),
                            comment.data(), comment.size()) != UNZ_OK) {
    return entry;
  }
  entry.Info = copyInfo(info);
  entry.Comment = cleanText(comment);
  entry.EntryName = cleanText(name);
  unz64_file_pos position{};
  if (unzGetFilePos64(archive, &position) == UNZ_OK) {
    entry.Position = {position.pos_in_zip_directory, position.num_of_file, true};
  }
  return entry;
}

}  // namespace

std::int32_t ListZipEntries(std::u16string& zipPath, std::vector<ZipEntry>& entries) noexcept {
  const std::string narrowPath = platform::toNarrow(zipPath);
  zipPath = platform::fromNarrow(narrowPath);
  // The C API would read such a path only up to its first NUL, and so open some other file.
  if (narrowPath.find('\0') != std::string::npos) return static_cast<std::int32_t>(ListError::NotOpened);

  const UnzipHandle archive(unzOpen(narrowPath.c_str()));
  if (!archive) return static_cast<std::int32_t>(ListError::NotOpened);

  unz_global_info global{};
  if (unzGetGlobalInfo(archive.get(), &global) != UNZ_OK ||
      !countIsPlausible(narrowPath, global.number_entry)) {
    return static_cast<std::int32_t>(ListError::NoGlobalInfo);
  }

  const auto count = static_cast<std::int32_t>(global.number_entry);
  std::vector<ZipEntry> listed;
  listed.reserve(static_cast<std::size_t>(count));
  // Exactly `count` passes whatever the cursor reports: an entry that cannot be read stays blank and a
  // cursor that cannot move on leaves the remaining passes reading the same place.
  unzGoToFirstFile(archive.get());
  for (std::int32_t i = 0; i < count; ++i) {
    listed.push_back(readCurrentEntry(archive.get()));
    unzGoToNextFile(archive.get());
  }
  entries = std::move(listed);
  return count;
}

std::int32_t SelectFileEntries(const std::vector<ZipEntry>& allEntries,
                               std::vector<ZipEntry>& fileEntries) noexcept {
  fileEntries.clear();
  for (const ZipEntry& entry : allEntries) {
    if (entry.EntryName.empty() || entry.EntryName.back() != u'/') fileEntries.push_back(entry);
  }
  return static_cast<std::int32_t>(fileEntries.size());
}

}  // namespace ferrule::zip
