// Our catalogue against minizip's: the same ZIPs listed by ListZipEntries and by the installed minizip
// (unzGetCurrentFileInfo64 record by record), field by field. ZipEntry's Info, name, comment and position
// keep the meaning they had when minizip filled them; this pins it.
#include <gtest/gtest.h>
#include <unzip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "zip/zip_fixture.h"

using ferrule::platform::fromNarrow;
using ferrule::testing::RawZipEntry;
using ferrule::testing::RawZipOptions;
using ferrule::testing::ScratchDir;
using ferrule::testing::Zip64Fields;
using ferrule::testing::ZipFixtureEntry;
using ferrule::zip::ListZipEntries;
using ferrule::zip::ZipEntry;

namespace {

// One entry as minizip reports it.
struct MinizipEntry {
  unz_file_info64 info{};
  std::string name;     // the bytes minizip gave, at most 256
  std::string comment;  // the same
  unz64_file_pos position{};
};

std::string textGiven(const std::array<char, 256>& buffer, std::uint64_t storedLength) {
  return std::string(buffer.data(), std::min<std::uint64_t>(storedLength, buffer.size()));
}

std::vector<MinizipEntry> listThroughMinizip(const std::filesystem::path& path) {
  std::vector<MinizipEntry> entries;
  unzFile archive = unzOpen64(path.string().c_str());
  if (archive == nullptr) {
    ADD_FAILURE() << "minizip cannot open " << path;
    return entries;
  }
  for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
    MinizipEntry entry;
    std::array<char, 256> name{};
    std::array<char, 256> comment{};
    EXPECT_EQ(unzGetCurrentFileInfo64(archive, &entry.info, name.data(), name.size(), nullptr, 0,
                                      comment.data(), comment.size()),
              UNZ_OK);
    EXPECT_EQ(unzGetFilePos64(archive, &entry.position), UNZ_OK);
    entry.name = textGiven(name, entry.info.size_filename);
    entry.comment = textGiven(comment, entry.info.size_file_comment);
    entries.push_back(entry);
  }
  unzClose(archive);
  return entries;
}

// The text a catalogue shows for stored bytes: decoded, each NUL a space, spaces trimmed at both ends.
std::u16string shown(const std::string& bytes) {
  std::u16string text = fromNarrow(bytes);
  std::replace(text.begin(), text.end(), u'\0', u' ');
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

std::int32_t bits(std::uint64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::uint32_t le32(const std::string& image, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(image[at + i]);
  return value;
}

// Lists `path`, whose first `stubLength` bytes are a stub, both ways and compares every entry, field by
// field.
void expectSameAsMinizip(const std::filesystem::path& path, std::size_t stubLength = 0) {
  const std::string image = ferrule::testing::readBytes(path);
  // minizip is shown the ZIP from its own start on: a ZIP64 locator counts its offset from there, which
  // minizip reads as counted from the file's start.
  std::filesystem::path unstubbed = path;
  unstubbed += ".unstubbed";
  ferrule::testing::writeBytes(unstubbed, std::string_view(image).substr(stubLength));
  const std::vector<MinizipEntry> theirs = listThroughMinizip(unstubbed);
  std::u16string zipPath = fromNarrow(path.string());
  std::vector<ZipEntry> ours;
  ASSERT_EQ(ListZipEntries(zipPath, ours), static_cast<std::int32_t>(theirs.size()));
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const ZipEntry& entry = ours[i];
    const unz_file_info64& info = theirs[i].info;
    EXPECT_EQ(entry.Info.version, bits(info.version));
    EXPECT_EQ(entry.Info.version_needed, bits(info.version_needed));
    EXPECT_EQ(entry.Info.flag, bits(info.flag));
    EXPECT_EQ(entry.Info.compression_method, bits(info.compression_method));
    EXPECT_EQ(entry.Info.dosDate, bits(info.dosDate));
    EXPECT_EQ(entry.Info.crc, bits(info.crc));
    EXPECT_EQ(entry.Info.size_filename, bits(info.size_filename));
    EXPECT_EQ(entry.Info.size_file_extra, bits(info.size_file_extra));
    EXPECT_EQ(entry.Info.size_file_comment, bits(info.size_file_comment));
    EXPECT_EQ(entry.Info.disk_num_start, bits(info.disk_num_start));
    EXPECT_EQ(entry.Info.internal_fa, bits(info.internal_fa));
    EXPECT_EQ(entry.Info.external_fa, bits(info.external_fa));
    EXPECT_EQ(entry.Info.tmu_date.tm_sec, bits(info.tmu_date.tm_sec));
    EXPECT_EQ(entry.Info.tmu_date.tm_min, bits(info.tmu_date.tm_min));
    EXPECT_EQ(entry.Info.tmu_date.tm_hour, bits(info.tmu_date.tm_hour));
    EXPECT_EQ(entry.Info.tmu_date.tm_mday, bits(info.tmu_date.tm_mday));
    EXPECT_EQ(entry.Info.tmu_date.tm_mon, bits(info.tmu_date.tm_mon));
    EXPECT_EQ(entry.Info.tmu_date.tm_year, bits(info.tmu_date.tm_year));
    // Info's sizes are the record's 32-bit fields as they stand, 0xFFFFFFFF where a ZIP64 extra field
    // holds the true size: the installed minizip, built for 64-bit longs, looks for a ZIP64 size where
    // the field reads (unsigned long)-1, which a 32-bit field never does, and reports them so too.
    EXPECT_EQ(entry.Info.compressed_size, bits(info.compressed_size));
    EXPECT_EQ(entry.Info.uncompressed_size, bits(info.uncompressed_size));
    const std::size_t record = stubLength + entry.Position.directoryOffset;
    ASSERT_LE(record + 46, image.size());
    EXPECT_EQ(entry.Info.compressed_size, bits(le32(image, record + 20)));
    EXPECT_EQ(entry.Info.uncompressed_size, bits(le32(image, record + 24)));
    // The true sizes are the 64-bit ones; where the record holds them, they are its fields.
    if (info.compressed_size != 0xFFFFFFFFu) {
      EXPECT_EQ(entry.compressedSize, info.compressed_size);
    }
    if (info.uncompressed_size != 0xFFFFFFFFu) {
      EXPECT_EQ(entry.uncompressedSize, info.uncompressed_size);
    }
    EXPECT_EQ(entry.EntryName, shown(theirs[i].name));
    EXPECT_EQ(entry.Comment, shown(theirs[i].comment));
    EXPECT_EQ(entry.nameCut, info.size_filename > 256);
    EXPECT_TRUE(entry.Position.known);
    EXPECT_EQ(entry.Position.directoryOffset, theirs[i].position.pos_in_zip_directory);
    EXPECT_EQ(entry.Position.entryNumber, theirs[i].position.num_of_file);
  }
}

std::vector<ZipFixtureEntry> variedEntries() {
  const std::string extended = std::string("UT\x05\x00\x01", 5) + "\x10\x32\x54\x76";
  const std::string unknown = std::string("\xca\xfe\x03\x00", 4) + "abc";
  std::vector<ZipFixtureEntry> entries = {
      ZipFixtureEntry::folder("docs/"),
      ZipFixtureEntry::file("docs/a.txt", std::string(3000, 'a')),
      ZipFixtureEntry::file("stored.bin", "\x01\x02\x03", ferrule::testing::kStored),
      ZipFixtureEntry::file("lzma.bin", "data", 14),
      ZipFixtureEntry::file(std::string(251, 'n') + ".txt", "255 bytes"),
      ZipFixtureEntry::file(std::string(252, 'n') + ".txt", "256 bytes"),
      ZipFixtureEntry::file(std::string(296, 'n') + ".txt", "300 bytes"),
      ZipFixtureEntry::file(std::string(299, 'f') + "/", "", ferrule::testing::kStored),
      ZipFixtureEntry::file("  spaced name  ", "x"),
      ZipFixtureEntry::file(std::string("nul\0inside", 10), "x"),
      ZipFixtureEntry::file("caf\x82.txt", "a CP437 name"),
  };
  const std::string comments[] = {"", "  a note  ", std::string(300, 'c'), std::string("x\0y", 3)};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].comment = comments[i % std::size(comments)];
    if (i % 3 == 1) entries[i].extraField = extended + unknown;
    if (i % 3 == 2) entries[i].extraField = unknown;
  }
  return entries;
}

TEST(CatalogueAgainstMinizip, NamesCommentsExtraFieldsAndMethods) {
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("varied.zip"), variedEntries(), "the archive's comment");
  expectSameAsMinizip(dir.file("varied.zip"));
  // The same behind a self-extractor's stub, whose bytes the ZIP's offsets do not count.
  ferrule::testing::writeBytes(dir.file("stub.zip"),
                               "MZ stub bytes" + ferrule::testing::readBytes(dir.file("varied.zip")));
  expectSameAsMinizip(dir.file("stub.zip"), 13);
}

TEST(CatalogueAgainstMinizip, OddDosDatesAreSplitAsMinizipSplitsThem) {
  // Month 0 and 13 to 15, day 0, hour 31, minute 63, odd seconds, every bit set, none.
  const std::uint32_t dates[] = {0x00000000u, 0xFFFFFFFFu, 0x58210000u, 0x59A1FFFFu, 0x5BE0F7DFu,
                                 0x00200000u, 0x01E00000u, 0xFFFF0000u, 0x0000FFFFu, 0x7432BBBFu};
  std::vector<ZipFixtureEntry> entries;
  for (std::size_t i = 0; i < std::size(dates); ++i)
    entries.push_back(ZipFixtureEntry::file("d" + std::to_string(i), "x"));
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("dates.zip"), entries);
  std::string image = ferrule::testing::readBytes(dir.file("dates.zip"));
  const ferrule::testing::ZipLayout layout = ferrule::testing::locateRecords(image);
  for (std::size_t i = 0; i < std::size(dates); ++i)
    ferrule::testing::putLe32(image, layout.centralHeaders[i] + 12, dates[i]);
  ferrule::testing::writeBytes(dir.file("dates.zip"), image);
  expectSameAsMinizip(dir.file("dates.zip"));
}

TEST(CatalogueAgainstMinizip, Zip64SizesAndRecords) {
  const std::string text(3000, 't');
  const std::vector<RawZipEntry> entries = {{"a.txt", text, ferrule::testing::kDeflated, {}, {}},
                                            {"big.bin", "", ferrule::testing::kStored, 5ull << 30, {}},
                                            {"huge.bin", "", ferrule::testing::kStored, 0xFFFFFFFFull, {}},
                                            {"b.txt", "b", ferrule::testing::kStored, {}, {}}};
  const struct {
    const char* what;
    RawZipOptions options;
  } cases[] = {
      {"no ZIP64", {Zip64Fields::None, false, {}, ""}},
      {"as zip -fz writes it", {Zip64Fields::SizesLikeZipFz, false, {}, ""}},
      {"every size and offset in ZIP64 fields", {Zip64Fields::Everything, true, {}, ""}},
      {"the same behind a stub", {Zip64Fields::Everything, true, {}, "#!/bin/sh\nexit 0\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    ferrule::testing::writeBytes(dir.file("zip64.zip"), ferrule::testing::rawZip(entries, c.options));
    expectSameAsMinizip(dir.file("zip64.zip"), c.options.prefix.size());
    if (c.options.zip64 == Zip64Fields::None) continue;
    // The true sizes, which the ZIP64 extra fields hold where the records do not.
    std::u16string zipPath = fromNarrow(dir.file("zip64.zip").string());
    std::vector<ZipEntry> ours;
    ASSERT_EQ(ListZipEntries(zipPath, ours), 4);
    EXPECT_EQ(ours[0].uncompressedSize, text.size());
    EXPECT_EQ(ours[0].compressedSize, ferrule::testing::deflateRaw(text).size());
    EXPECT_EQ(ours[1].uncompressedSize, 5ull << 30);
    EXPECT_EQ(ours[2].uncompressedSize, 0xFFFFFFFFull);
    EXPECT_EQ(ours[3].uncompressedSize, 1u);
  }
}

}  // namespace
