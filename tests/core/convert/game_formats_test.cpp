// Archives converted for each game, read back by StormLib: every file's content, its block flags and how
// each of its sectors is stored, checked on the archive's own bytes after decrypting them here, since
// StormLib reads any method it knows and so would not notice the wrong one.

#include "convert/game_formats.h"

#include <StormLib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "convert/build_limits.h"
#include "ferrule/convert.h"
#include "ferrule/game_format.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "mpq/mpq_bytes.h"
#include "mpq/mpq_crypto.h"
#include "scratch/scoped_time_zone.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"
#include "zip/zip_fixture.h"

namespace {

using namespace ferrule;
using convert::GameFormat;
namespace fixture = ferrule::testing;
using fixture::ScopedTimeZone;
using fixture::ZipFixtureEntry;
namespace fs = std::filesystem;
using namespace std::string_literals;

// The bit StormLib reports on every existing block; each Kind leaves it out of its flags and the
// checks OR it back in.
constexpr std::uint32_t kExists = 0x80000000;
// The sector size the expectations assume: a file of n bytes has ceil(n / 4096) sectors, so the
// 6000-byte notes file has two, the second of 1904 bytes, and an empty file has none.
constexpr std::size_t kSector = 4096;

// How a file's sectors are stored.
enum class Storage {
  Zlib,     // sector offset table; a sector that shrinks starts with the mask byte 0x02
  Pkware,   // sector offset table; a sector that shrinks starts with the mask byte 0x08
  Implode,  // sector offset table; a sector that shrinks is a bare DCL stream
  None,     // no sector offset table, every sector as it is
};

// The expected block of one file: the flag bits StormLib reports and how its sector bytes look.
// 0x00010000 is the encrypted bit that expectStoredAs tests. 0x00000200 and 0x00000100 are
// StormLib's compressed and imploded bits, and 0x00020000 is its fix-key bit.
struct Kind {
  std::uint32_t flags;  // without kExists
  Storage storage;
};

// Two kinds can have equal flags and differ only in storage, as kClassicList and kPkwareFixKey do,
// which is why the sector bytes are inspected and not the flags alone.
constexpr Kind kClassic{0x00010200, Storage::Zlib};
constexpr Kind kClassicList{0x00030200, Storage::Zlib};
constexpr Kind kPkwareFixKey{0x00030200, Storage::Pkware};
constexpr Kind kPkwarePlain{0x00000200, Storage::Pkware};
constexpr Kind kImplodeEncrypted{0x00010100, Storage::Implode};
constexpr Kind kEncryptedOnly{0x00010000, Storage::None};
constexpr Kind kZlibPlain{0x00000200, Storage::Zlib};
constexpr Kind kStored{0x00000000, Storage::None};

// Compressible text that depends only on size and seed. The word list is 63 characters, so the
// index (i*7+seed)%63 never reaches its closing NUL. Every position where i+seed is a multiple of
// 61 is a newline, for seed 1 at i = 60, 121 and so on.
std::string text(std::size_t size, unsigned seed) {
  static const char kWords[] = "zergling hydralisk overlord drone spawning pool hatchery creep ";
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) s[i] = (i + seed) % 61 == 0 ? '\n' : kWords[(i * 7 + seed) % 63];
  return s;
}

// Incompressible bytes from a xorshift generator started from the seed. The top byte of each state
// becomes one character, so the same seed gives the same bytes in every run, and sectors of it are
// expected to be stored raw.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string s(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : s) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state >> 24);
  }
  return s;
}

// Records of a unit table: a counter and fixed fields, as game data files are.
std::string records(std::size_t size) {
  std::string s;
  // Each record is 12 bytes: the counter in host byte order, then 8 fixed bytes whose length is
  // given because they hold NULs. 9000 bytes are exactly 750 records, and the repetition lets
  // every sector shrink.
  for (std::uint32_t i = 0; s.size() < size; ++i) {
    s += std::string(reinterpret_cast<const char*>(&i), 4) + std::string("\x10\x00\x20\x00hp\x00\x00", 8);
  }
  s.resize(size);
  return s;
}

// A RIFF wave of 8-bit mono samples: a tone, which any lossless method shrinks.
std::string wave(std::size_t samples) {
  // A 44-byte header: the string literal keeps its embedded NULs, the "...." size fields stay as
  // they are, and the samples follow. wave(5000) is 5044 bytes, two sectors, as the test table
  // expects.
  std::string s = "RIFF....WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x22\x56\0\0\x01\0\x08\0data...."s;
  // One period of 50 samples with amplitude 100 around 128, so every sample lies between 28 and
  // 228 and fits an unsigned byte. The repeated period is what lets each sector shrink.
  for (std::size_t i = 0; i < samples; ++i) {
    s += static_cast<char>(128 + std::lround(100 * std::sin(static_cast<double>(i % 50) * 2 * M_PI / 50)));
  }
  return s;
}

// One input file and what its archived block must show. shrinks needs exactly ceil(size / 4096)
// entries, which expectStoredAs asserts before looking at any sector.
struct TestFile {
  const char* name;  // as the ZIP stores it
  std::string content;
  std::vector<bool> shrinks;  // for each sector, whether it compresses
};

// Covers each branch of the checks: text, records and a wave that compress; random data and a
// 3000-byte SMK that do not; an empty file with no sectors; and names that the format cases below
// list as exceptions.
std::vector<TestFile> testFiles() {
  return {
      {"docs/notes.txt", text(6000, 1), {true, true}},
      {"data/units.bin", records(9000), {true, true, true}},
      {"sound/hit.wav", wave(5000), {true, true}},
      {"video/intro.smk", "SMK2" + noise(2996, 2), {false}},
      {"empty.bin", "", {}},
      {"random.bin", noise(5000, 3), {false, false}},
      {"music/theme.MP3", noise(2000, 4), {false}},
      {"Units.TBL", text(1000, 5), {true}},
      {"patch.mpq", text(3000, 6), {true}},
  };
}

// Slashes become backslashes, so "docs/notes.txt" becomes "docs\notes.txt". The exceptions in
// formatCases are written in this form so kindOf can match them.
std::string archivedName(const std::string& zipName) {
  std::string name = zipName;
  for (char& c : name) c = c == '/' ? '\\' : c;
  return name;
}

// What each format must write: the kind of every file, the exceptions by the files' names above.
struct FormatCase {
  GameFormat game;
  const char* name;
  Kind file;
  // Exact archived names whose kind differs from file.
  std::vector<std::pair<std::string, Kind>> exceptions;
  Kind internal;  // "(listfile)" and "(attributes)"
  // Whether "(attributes)" must exist; when it does, it is expected with the internal kind as
  // well.
  bool attributes;
};

// Built once on first call and shared by the tests. Only war3map and wow expect "(attributes)"
// without being asked for it.
const std::vector<FormatCase>& formatCases() {
  static const std::vector<FormatCase> cases = {
      {GameFormat::Classic, "classic", kClassic, {}, kClassicList, false},
      {GameFormat::StarCraft,
       "starcraft",
       kPkwareFixKey,
       {{"video\\intro.smk", kStored}, {"patch.mpq", kStored}},
       kPkwarePlain,
       false},
      {GameFormat::Diablo2,
       "diablo2",
       kPkwareFixKey,
       {{"docs\\notes.txt", kPkwarePlain}, {"Units.TBL", kPkwarePlain}},
       kPkwarePlain,
       false},
      {GameFormat::Diablo,
       "diablo",
       kImplodeEncrypted,
       {{"sound\\hit.wav", kEncryptedOnly}, {"patch.mpq", kEncryptedOnly}, {"video\\intro.smk", kStored}},
       kImplodeEncrypted,
       false},
      {GameFormat::War3Map, "war3map", kZlibPlain, {}, kZlibPlain, true},
      {GameFormat::Wow, "wow", kZlibPlain, {{"music\\theme.MP3", kStored}}, kZlibPlain, true},
  };
  return cases;
}

// An exact, case-sensitive comparison, so "units.tbl" would fall back to the format's default
// kind. A name listed twice resolves to its first entry.
Kind kindOf(const FormatCase& format, const std::string& name) {
  for (const auto& [exception, kind] : format.exceptions) {
    if (exception == name) return kind;
  }
  return format.file;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Checks the stored block of `name` sector by sector against `kind`, decrypted with the key StormLib
// used. `shrinks` tells for each sector whether it must be compressed or stored raw.
void expectStoredAs(const fixture::StormArchive& archive, const std::string& name, const std::string& content,
                    const Kind& kind, const std::vector<bool>& shrinks) {
  const auto info = archive.fileInfo(name);
  const auto stored = archive.storedBlock(name);
  ASSERT_TRUE(info && stored);
  EXPECT_EQ(info->flags, kExists | kind.flags);
  // The sector offset table and each sector are decrypted only when the expected kind has this
  // bit. Decryption follows the expectation, not the reported flags.
  const bool encrypted = (kind.flags & 0x00010000) != 0;
  // Rounds up: 6000 bytes give 2 sectors, 5000 give 2, and 0 give 0.
  const std::size_t sectors = (content.size() + kSector - 1) / kSector;
  ASSERT_EQ(shrinks.size(), sectors);

  // Without a sector table the block is the file's bytes. When encrypted, each 4096-byte slice is
  // decrypted with the file key plus its index; the last slice may be shorter, such as 948 bytes
  // for the 5044-byte wave.
  if (kind.storage == Storage::None) {
    ASSERT_EQ(stored->size(), content.size());
    std::vector<std::uint8_t> plain = *stored;
    // Because encrypted is part of the loop condition, an unencrypted stored block is compared as
    // it is.
    for (std::size_t s = 0; encrypted && s < sectors; ++s) {
      const std::size_t at = s * kSector;
      mpq::decryptBlock(std::span(plain).subspan(at, std::min(kSector, plain.size() - at)),
                        info->key + static_cast<std::uint32_t>(s));
    }
    EXPECT_TRUE(plain == bytesOf(content)) << "stored as it is";
    return;
  }
  // Checked after the None branch, so an empty file of a sectored kind must have an empty block,
  // while an empty stored file passes through the size comparison above.
  if (sectors == 0) {
    EXPECT_TRUE(stored->empty());
    return;
  }
  // The table holds sectors+1 little-endian offsets from the block's start, 12 bytes for two
  // sectors, and it must fit in the block before it is read.
  ASSERT_GE(stored->size(), 4 * (sectors + 1));
  std::vector<std::uint8_t> table(stored->begin(),
                                  stored->begin() + static_cast<std::ptrdiff_t>(4 * (sectors + 1)));
  // The table is encrypted with the key one below the file key, while the sectors use the key plus
  // their index.
  if (encrypted) mpq::decryptBlock(table, info->key - 1);
  // The last offset marks the end of the final sector and must equal the block's size, so no bytes
  // trail the sectors.
  EXPECT_EQ(mpq::loadLe32(table.data() + 4 * sectors), stored->size());
  for (std::size_t s = 0; s < sectors; ++s) {
    SCOPED_TRACE("sector " + std::to_string(s));
    const std::uint32_t begin = mpq::loadLe32(table.data() + 4 * s);
    const std::uint32_t end = mpq::loadLe32(table.data() + 4 * s + 4);
    // The bounds are checked before the sector is copied, so a bad table fails the test instead of
    // reading past the block.
    ASSERT_TRUE(begin <= end && end <= stored->size());
    std::vector<std::uint8_t> sector(stored->begin() + begin, stored->begin() + end);
    if (encrypted) mpq::decryptBlock(sector, info->key + static_cast<std::uint32_t>(s));
    // The final sector holds the remainder: for 9000 bytes the third sector is 9000 - 8192 = 808
    // bytes.
    const std::size_t rawSize = std::min(kSector, content.size() - s * kSector);
    // A sector that must not shrink is stored raw and, after decryption, must equal the plain
    // slice byte for byte.
    if (!shrinks[s]) {
      EXPECT_EQ(sector.size(), rawSize) << "stored raw";
      EXPECT_TRUE(sector == bytesOf(content.substr(s * kSector, rawSize)));
      continue;
    }
    // A compressed sector must be strictly shorter than its raw size. Only its leading bytes are
    // checked, since the caller already compared StormLib's full read of the file.
    ASSERT_LT(sector.size(), rawSize) << "compressed";
    switch (kind.storage) {
      case Storage::Zlib:
        EXPECT_EQ(sector[0], 0x02);
        break;
      case Storage::Pkware:
        EXPECT_EQ(sector[0], 0x08);
        // Then a DCL stream in binary mode with a 1, 2 or 4 KiB dictionary.
        EXPECT_EQ(sector[1], 0);
        EXPECT_TRUE(sector[2] >= 4 && sector[2] <= 6) << int{sector[2]};
        break;
      case Storage::Implode:
        // With no mask byte, the DCL header starts at byte 0, holding the same binary-mode byte
        // and dictionary-size byte that follow the 0x08 mask.
        EXPECT_EQ(sector[0], 0);
        EXPECT_TRUE(sector[1] >= 4 && sector[1] <= 6) << int{sector[1]};
        break;
      // Never reached, since None returned above; it keeps the switch complete.
      case Storage::None:
        break;
    }
  }
}

// Fills zipText with the path in the UTF-16 form the builder takes, so the caller can pass the
// same text on. It returns only the entries SelectFileEntries keeps from the whole listing, which
// must not be empty.
std::vector<zip::ZipEntry> fileEntriesOf(const fs::path& zipPath, std::u16string& zipText) {
  zipText = platform::fromNarrow(zipPath.string());
  std::vector<zip::ZipEntry> all;
  std::vector<zip::ZipEntry> files;
  EXPECT_GT(zip::ListZipEntries(zipText, all), 0);
  zip::SelectFileEntries(all, files);
  return files;
}

// One conversion with default settings apart from the format. mayReplace lets a test write to the
// same path more than once, as the attributes test does with times.mpq.
convert::BuildOutcome convertAs(const fs::path& zipPath, const fs::path& mpqPath,
                                const convert::ArchiveFormat& format) {
  std::u16string zipText;
  const std::vector<zip::ZipEntry> files = fileEntriesOf(zipPath, zipText);
  convert::BuildSettings settings;
  settings.format = format;
  return convert::BuildMpqArchive({.zipPath = zipText,
                                   .fileEntries = files,
                                   .mpqPath = platform::fromNarrow(mpqPath.string()),
                                   .mayReplace = true,
                                   .settings = settings});
}

void writeTestZip(const fs::path& path, const std::vector<TestFile>& files) {
  std::vector<ZipFixtureEntry> entries;
  for (const TestFile& file : files) entries.push_back(ZipFixtureEntry::file(file.name, file.content));
  fixture::writeZip(path, entries);
}

// Every file of `files`, the "(listfile)" naming them and, where the format has it, "(attributes)".
void expectArchiveAsTheFormatSays(const fs::path& mpqPath, const FormatCase& format,
                                  const std::vector<TestFile>& files) {
  // StormLib must open the archive and report no defects. Each file is then read back and its
  // block inspected, in the order of files.
  const fixture::StormArchive archive(mpqPath);
  ASSERT_TRUE(archive.isOpen()) << archive.openError();
  EXPECT_EQ(archive.defectFlags(), 0u);
  std::string listFile;
  for (const TestFile& file : files) {
    const std::string name = archivedName(file.name);
    SCOPED_TRACE(name);
    EXPECT_EQ(archive.readFile(name), bytesOf(file.content));
    expectStoredAs(archive, name, file.content, kindOf(format, name), file.shrinks);
    // The expected "(listfile)" is every name in input order, each ended by CRLF, the empty file
    // included.
    listFile += name + "\r\n";
  }
  EXPECT_EQ(archive.readFile("(listfile)"), bytesOf(listFile));
  const auto listInfo = archive.fileInfo("(listfile)");
  ASSERT_TRUE(listInfo);
  EXPECT_EQ(listInfo->flags, kExists | format.internal.flags);
  EXPECT_EQ(archive.hasFile("(attributes)"), format.attributes);
  if (format.attributes) {
    const auto attributesInfo = archive.fileInfo("(attributes)");
    ASSERT_TRUE(attributesInfo);
    EXPECT_EQ(attributesInfo->flags, kExists | format.internal.flags);
  }
}

// Converts one ZIP of all test files into one archive per format in a single scratch directory.
// The outcome's result is the number of files written, 9 here, with none skipped.
TEST(GameFormats, EveryFormatStoresEachFileAsItsGameReadsIt) {
  const std::vector<TestFile> files = testFiles();
  fixture::ScratchDir dir;
  writeTestZip(dir.file("pack.zip"), files);
  for (const FormatCase& format : formatCases()) {
    SCOPED_TRACE(format.name);
    const fs::path mpq = dir.file(std::string(format.name) + ".mpq");
    // The false asks for no extra "(attributes)", so only the formats that write it unasked carry
    // one.
    const convert::BuildOutcome outcome = convertAs(dir.file("pack.zip"), mpq, {format.game, false});
    ASSERT_EQ(outcome.result(), static_cast<std::int32_t>(files.size()));
    EXPECT_TRUE(outcome.skipped.empty());
    expectArchiveAsTheFormatSays(mpq, format, files);
  }
}

// Each format name must resolve in lower and upper case, map back to itself and list at least one
// game. A prefix, a longer name, a trailing space, an abbreviation and the empty string must
// resolve to nothing.
TEST(GameFormats, NamesAreFoundWithoutRegardToCase) {
  for (const FormatCase& format : formatCases()) {
    SCOPED_TRACE(format.name);
    EXPECT_EQ(convert::gameFormatNamed(format.name), format.game);
    std::string upper = format.name;
    // The cast through unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(convert::gameFormatNamed(upper), format.game);
    EXPECT_EQ(convert::gameFormatName(format.game).name, format.name);
    EXPECT_FALSE(convert::gameFormatName(format.game).games.empty());
  }
  EXPECT_EQ(convert::gameFormatNames().size(), formatCases().size());
  EXPECT_EQ(convert::gameFormatNames().front().format, GameFormat::Classic);
  for (const char* unknown : {"", "star", "starcraft2", "classic ", "d2"}) {
    EXPECT_FALSE(convert::gameFormatNamed(unknown).has_value()) << unknown;
  }
}

// Expected: the text after the last dot of the part after the last backslash, with its case kept.
// A dot in a directory counts for nothing, a trailing dot gives an empty extension, and a name
// that is only ".smk" still has "smk".
TEST(GameFormats, ExtensionsAreThoseOfTheLastPartOfTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.wav", "wav"},     {"dir\\a.WAV", "WAV"}, {"dir.wav\\file", ""}, {"file", ""},
      {"a.tar.mpq", "mpq"}, {"trailing.", ""},     {"x\\.smk", "smk"},
  };
  for (const auto& [name, extension] : cases) {
    EXPECT_EQ(convert::extensionOf(name), extension) << name;
  }
}

// Converts Unix seconds to the 100-nanosecond count that fileTime reports: the seconds are shifted
// by 11644473600 and multiplied by 10^7, so second 0 gives 116444736000000000.
std::uint64_t fileTimeOf(std::int64_t unixSeconds) {
  return static_cast<std::uint64_t>(unixSeconds + 11644473600) * 10000000u;
}

// One conversion whose "(attributes)", sums and times are checked.
struct AttributesCase {
  const char* what;
  convert::ArchiveFormat format;
  Kind internal;
  std::uint32_t hashTableSize;  // three files, "(listfile)" and "(attributes)"
};

TEST(GameFormats, AttributesHoldEveryFilesSumsAndZipTime) {
  // A zone nine hours east of UTC for the test's duration, so a DOS time read as UTC instead of
  // local time would be nine hours off.
  const ScopedTimeZone zone("JST-9");
  // 2009-02-13 23:31:30 UTC in an extended timestamp; the fixtures' DOS time is 2024-01-01 00:00, local.
  const std::uint32_t stampedSeconds = 1234567890;
  // An Info-ZIP extended timestamp: header 0x5455 little-endian, 5 data bytes, flag 1 for the
  // modification time, then the time copied in host byte order.
  const std::string stamp =
      std::string("\x55\x54\x05\x00\x01", 5) + std::string(reinterpret_cast<const char*>(&stampedSeconds), 4);
  // Midnight on 1 January 2024, local time: tm_year counts from 1900, tm_mon stays 0, and tm_isdst
  // -1 lets mktime decide on daylight time.
  std::tm newYear{};
  newYear.tm_year = 124;
  newYear.tm_mday = 1;
  newYear.tm_isdst = -1;
  const std::int64_t dosSeconds = std::mktime(&newYear);
  ASSERT_EQ(dosSeconds, 1704034800);  // 2023-12-31 15:00 UTC

  fixture::ScratchDir dir;
  ZipFixtureEntry stamped = ZipFixtureEntry::file("stamped.txt", text(5000, 7));
  stamped.extraField = stamp;
  const std::vector<ZipFixtureEntry> entries = {stamped, ZipFixtureEntry::file("dos/only.wav", wave(3000)),
                                                ZipFixtureEntry::file("empty.txt", "")};
  fixture::writeZip(dir.file("times.zip"), entries);
  // Only the stamped entry takes its extended time; the other two have no extra field and fall
  // back to the DOS time.
  const std::pair<const char*, std::int64_t> expected[] = {
      {"stamped.txt", stampedSeconds}, {"dos\\only.wav", dosSeconds}, {"empty.txt", dosSeconds}};

  // Every case has five blocks, and the hash table is the next power of two, 8. A format's own
  // "(attributes)" and a requested one count alike.
  const AttributesCase cases[] = {
      {"war3map", {GameFormat::War3Map, false}, kZlibPlain, 8},
      {"wow", {GameFormat::Wow, false}, kZlibPlain, 8},
      {"classic with --attributes", {GameFormat::Classic, true}, kClassicList, 8},
      {"starcraft with --attributes", {GameFormat::StarCraft, true}, kPkwarePlain, 8},
      {"diablo with --attributes", {GameFormat::Diablo, true}, kImplodeEncrypted, 8},
  };
  for (const AttributesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the same path; mayReplace lets each conversion overwrite the last.
    const fs::path mpq = dir.file("times.mpq");
    ASSERT_EQ(convertAs(dir.file("times.zip"), mpq, c.format).result(), 3);
    const fixture::StormArchive archive(mpq);
    ASSERT_TRUE(archive.isOpen());
    EXPECT_EQ(archive.defectFlags(), 0u);
    EXPECT_EQ(archive.hashTableSize(), c.hashTableSize);
    EXPECT_EQ(archive.blockTableSize(), 5u);
    for (const auto& [name, seconds] : expected) {
      SCOPED_TRACE(name);
      const std::uint32_t checks = SFILE_VERIFY_FILE_CRC | SFILE_VERIFY_FILE_MD5;
      // StormLib takes the CRC32 of an empty file, 0, for none.
      const std::uint32_t passed = std::string_view(name) == "empty.txt"
                                       ? VERIFY_FILE_HAS_MD5
                                       : VERIFY_FILE_HAS_CHECKSUM | VERIFY_FILE_HAS_MD5;
      EXPECT_EQ(archive.verifyFile(name, checks), passed);
      EXPECT_EQ(archive.fileTime(name), fileTimeOf(seconds));
    }
    const auto info = archive.fileInfo("(attributes)");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->flags, kExists | c.internal.flags);
    const auto attributes = archive.readFile("(attributes)");
    ASSERT_TRUE(attributes);
    // An 8-byte header, then for each of the five blocks a 4-byte CRC32, an 8-byte time and a
    // 16-byte MD5: 8 + 5 × 28 = 148 bytes.
    EXPECT_EQ(attributes->size(), 8u + 5 * (4 + 8 + 16));
    EXPECT_EQ(mpq::loadLe32(attributes->data() + 4), 7u);  // CRC32, file time and MD5
  }

  // Without attributes the hash table has room for the files and "(listfile)" only.
  ASSERT_EQ(convertAs(dir.file("times.zip"), dir.file("plain.mpq"), {GameFormat::StarCraft, false}).result(),
            3);
  const fixture::StormArchive plain(dir.file("plain.mpq"));
  // Four blocks give a hash table of 4, already a power of two.
  EXPECT_EQ(plain.hashTableSize(), 4u);
  EXPECT_FALSE(plain.hasFile("(attributes)"));
}

// An extended timestamp with the modification time `seconds`, as a local header holds it.
std::string localStamp(std::uint32_t seconds) {
  // The same field as in the attributes test, but the time is written least significant byte
  // first, whatever the host's byte order.
  std::string field("\x55\x54\x05\x00\x01", 5);
  for (int shift = 0; shift < 32; shift += 8) field += static_cast<char>((seconds >> shift) & 0xFF);
  return field;
}

// Tests where the time comes from: the local header's stamp beats the central one, a central stamp
// is used when the local header has none, and the DOS time is the fallback.
TEST(GameFormats, AttributesTakeTheTimesOfTheLocalHeaderAsUnzipDoes) {
  const ScopedTimeZone zone("JST-9");
  const std::int64_t dosSeconds = 1704034800;  // the fixtures' DOS time, 2024-01-01 00:00 in Japan
  struct TimeCase {
    const char* name;
    std::string localExtra;
    std::string centralExtra;
    std::int64_t expected;
  };
  const TimeCase cases[] = {
      {"local-only.txt", localStamp(1000000000), "", 1000000000},
      {"local-wins.txt", localStamp(1000000000), localStamp(2000000000), 1000000000},
      {"central-only.txt", "", localStamp(2000000000), 2000000000},
      // A time before 1970 as unzip reads the signed field: passed over for the DOS time.
      {"before-1970.txt", localStamp(0xF0000000u), "", dosSeconds},
      {"dos-only.txt", "", "", dosSeconds},
  };
  fixture::ScratchDir dir;
  std::vector<ZipFixtureEntry> entries;
  for (const TimeCase& c : cases) {
    // Small text so each entry is one sector. The local and central extra fields are set
    // separately.
    ZipFixtureEntry entry = ZipFixtureEntry::file(c.name, text(300, 3));
    entry.localExtraField = c.localExtra;
    entry.extraField = c.centralExtra;
    entries.push_back(entry);
  }
  fixture::writeZip(dir.file("local.zip"), entries);
  const fs::path mpq = dir.file("local.mpq");
  // War3Map writes "(attributes)" unasked, so the times can be read back; all five files must be
  // written.
  ASSERT_EQ(convertAs(dir.file("local.zip"), mpq, {GameFormat::War3Map, false}).result(), 5);
  const fixture::StormArchive archive(mpq);
  ASSERT_TRUE(archive.isOpen());
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive.fileTime(c.name), fileTimeOf(c.expected));
  }
}

// What each format's games load: the 1996-2002 games read positions as signed 32-bit numbers, World of
// Warcraft 1.x refuses a hash table of more than 65,536 entries.
TEST(GameLimits, EachFormatCarriesWhatItsGamesLoad) {
  struct Case {
    GameFormat format;
    std::uint64_t largestArchive;
    std::uint32_t largestHashTable;
    std::int64_t mostFiles;  // with the format's own "(attributes)", or none
    const char* archiveFullText;
  };
  // 2^31 - 1, the largest position a signed 32-bit number holds; k4GiB is 2^32 - 1.
  constexpr std::uint64_t k2GiB = 0x7FFFFFFF;
  constexpr std::uint64_t k4GiB = 0xFFFFFFFF;
  // 2^26 = 67,108,864 entries, the hash table cap of every format here but Wow.
  constexpr std::uint32_t kWriters = std::uint32_t{1} << 26;
  // mostFiles is the hash table less the archive's own files: one for "(listfile)", or two where
  // the format writes "(attributes)" unasked, so War3Map and Wow lose two.
  const Case cases[] = {
      {GameFormat::Classic, k4GiB, kWriters, kWriters - 1,
       "the archive would pass 4 GiB, the most the MPQ format holds"},
      {GameFormat::StarCraft, k2GiB, kWriters, kWriters - 1,
       "the archive would pass 2 GiB, the most StarCraft, Brood War, Warcraft II BNE load"},
      {GameFormat::Diablo2, k2GiB, kWriters, kWriters - 1,
       "the archive would pass 2 GiB, the most Diablo II, Lord of Destruction load"},
      {GameFormat::Diablo, k2GiB, kWriters, kWriters - 1,
       "the archive would pass 2 GiB, the most Diablo, Hellfire load"},
      {GameFormat::War3Map, k2GiB, kWriters, kWriters - 2,
       "the archive would pass 2 GiB, the most Warcraft III and The Frozen Throne load"},
      {GameFormat::Wow, k4GiB, 65536, 65534,
       "the archive would pass 4 GiB, the most World of Warcraft 1.x loads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(convert::gameFormatName(c.format).name));
    const convert::GameLimits& limits = convert::gameLimitsOf(c.format);
    EXPECT_EQ(limits.largestArchive, c.largestArchive);
    EXPECT_EQ(limits.largestHashTable, c.largestHashTable);
    EXPECT_EQ(convert::mostFilesFor({c.format, false}), c.mostFiles);
    // Asking for "(attributes)" always costs a second entry, whatever the format.
    EXPECT_EQ(convert::mostFilesFor({c.format, true}), std::int64_t{c.largestHashTable} - 2);
    EXPECT_STREQ(limits.archiveFullText, c.archiveFullText);
    convert::SkippedEntry full;
    full.reason = convert::SkipReason::ArchiveFull;
    full.format = c.format;
    // describe must give an ArchiveFull skip the same text as the limits, chosen by the entry's
    // format.
    EXPECT_STREQ(convert::describe(full), c.archiveFullText);
  }
  // 65,535 files plus the two archive files need 65,537 entries, one over 65,536, so the text
  // names 65,534 as the most.
  EXPECT_EQ(convert::tooManyFilesText({GameFormat::Wow, false}, 65535),
            "65,535 files, and the archive's own \"(listfile)\" and \"(attributes)\", pass the hash table of "
            "65,536 entries, the most World of Warcraft 1.x loads; 65,534 files at most");
  // With attributes off, StarCraft counts only "(listfile)": 2^26 files need one entry over the
  // cap.
  EXPECT_EQ(convert::tooManyFilesText({GameFormat::StarCraft, false}, 1 << 26),
            "67,108,864 files, and the archive's own \"(listfile)\", pass the hash table of 67,108,864 "
            "entries, the most the writer makes; 67,108,863 files at most");
}

// The same files, too many for the largest archive of the 2 GiB formats and not for the 4 GiB ones (the
// limits divided by 2^16: 32 KiB against 64 KiB): the files that would pass it are skipped with the
// format's own reason, and the archive written stays within the limit and is sound.
TEST(GameLimits, AFileThatWouldPassTheGamesLargestArchiveIsSkipped) {
  fixture::ScratchDir dir;
  // Divides the limits for this run: 0x7FFFFFFF / 65536 is 32,767 bytes and 0xFFFFFFFF / 65536 is
  // 65,535, so six 8000-byte files, 48,000 bytes, fit only the latter.
  constexpr std::uint64_t kDivisor = std::uint64_t{1} << 16;
  std::vector<ZipFixtureEntry> entries;
  std::uint32_t state = 7;
  // Pseudo-random bytes stored uncompressed in the ZIP, which compression is not expected to
  // shrink, so the sizes above hold in the archive too.
  for (int i = 0; i < 6; ++i) {
    std::string noise(8000, '\0');
    for (char& c : noise) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    entries.push_back(ZipFixtureEntry::file("noise" + std::to_string(i) + ".bin", noise, fixture::kStored));
  }
  fixture::writeZip(dir.file("noise.zip"), entries);
  std::u16string zipText;
  const std::vector<zip::ZipEntry> files = fileEntriesOf(dir.file("noise.zip"), zipText);

  struct Case {
    GameFormat format;
    bool skips;
  };
  const Case cases[] = {{GameFormat::Classic, false}, {GameFormat::StarCraft, true},
                        {GameFormat::Diablo2, true},  {GameFormat::Diablo, true},
                        {GameFormat::War3Map, true},  {GameFormat::Wow, false}};
  for (const Case& c : cases) {
    const std::string name(convert::gameFormatName(c.format).name);
    SCOPED_TRACE(name);
    const fs::path mpq = dir.file(name + ".mpq");
    convert::BuildSettings settings;
    settings.format = {c.format, false};
    const convert::BuildOutcome outcome =
        convert::buildWithLimits({.zipPath = zipText,
                                  .fileEntries = files,
                                  .mpqPath = platform::fromNarrow(mpq.string()),
                                  .mayReplace = true,
                                  .settings = settings},
                                 {.largestArchiveDivisor = kDivisor});
    ASSERT_GE(outcome.result(), 1);
    // Every entry is either written or skipped.
    EXPECT_EQ(outcome.result() + static_cast<std::int32_t>(outcome.skipped.size()), 6);
    EXPECT_EQ(!outcome.skipped.empty(), c.skips);
    for (const convert::SkippedEntry& skipped : outcome.skipped) {
      EXPECT_EQ(skipped.reason, convert::SkipReason::ArchiveFull);
      EXPECT_STREQ(convert::describe(skipped), convert::gameLimitsOf(c.format).archiveFullText);
    }
    // The archive file itself, tables included, must stay within the divided limit.
    EXPECT_LE(fs::file_size(mpq), convert::gameLimitsOf(c.format).largestArchive / kDivisor);
    const fixture::StormArchive archive(mpq);
    ASSERT_TRUE(archive.isOpen());
    EXPECT_EQ(archive.defectFlags(), 0u);
    // Expects the written files to be the first ones in ZIP order and the skipped ones the last.
    for (std::int32_t i = 0; i < outcome.result(); ++i) {
      const auto read = archive.readFile("noise" + std::to_string(i) + ".bin");
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(std::string(read->begin(), read->end()), entries[static_cast<std::size_t>(i)].content);
    }
  }
}

// More files than the format's hash table holds with the archive's own files is refused before the ZIP
// is read or anything is created: the entries, made in code, point nowhere. One file fewer is converted
// (each entry skipped as unreadable, which costs nothing).
TEST(GameLimits, MoreFilesThanTheHashTableHoldsAreRefusedBeforeAnyWork) {
  fixture::ScratchDir dir;
  // A real ZIP so the path exists; the entries passed in do not come from it.
  fixture::writeZip(dir.file("small.zip"), {ZipFixtureEntry::file("a.txt", "a")});
  const std::u16string zipText = platform::fromNarrow(dir.file("small.zip").string());
  struct Case {
    GameFormat format;
    bool attributes;
    std::int32_t files;
    bool refused;
    std::uint32_t hashTableSize;  // of the archive written when not refused
  };
  // For Wow without attributes, 65,535 files need 65,537 entries and are refused, while 65,534
  // fill 65,536 exactly. Classic with attributes takes the same 65,535 files because its cap is
  // 2^26, and its 65,537 entries round up to 131,072.
  const Case cases[] = {
      {GameFormat::Wow, false, 65535, true, 0},
      {GameFormat::Wow, false, 65534, false, 65536},
      {GameFormat::Classic, true, 65535, false, 131072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(convert::gameFormatName(c.format).name) + " " + std::to_string(c.files));
    // Default-constructed entries with no data behind them, so a conversion that goes on skips
    // each one.
    const std::vector<zip::ZipEntry> files(static_cast<std::size_t>(c.files));
    const fs::path mpq = dir.file("many.mpq");
    // A snapshot of the scratch directory, to show that a refusal creates nothing, not even a
    // partial archive.
    const auto before = dir.entries();
    convert::BuildSettings settings;
    settings.format = {c.format, c.attributes};
    bool reported = false;
    const convert::BuildOutcome outcome =
        convert::BuildMpqArchive({.zipPath = zipText,
                                  .fileEntries = files,
                                  .mpqPath = platform::fromNarrow(mpq.string()),
                                  .mayReplace = true,
                                  .progress = [&reported](const convert::Progress&) { reported = true; },
                                  .settings = settings});
    if (c.refused) {
      // The refusal is reported through result() as the TooManyFiles code, with no progress
      // reported before it.
      EXPECT_EQ(outcome.result(), static_cast<std::int32_t>(convert::BuildError::TooManyFiles));
      EXPECT_TRUE(outcome.skipped.empty());
      EXPECT_FALSE(reported);
      EXPECT_EQ(dir.entries(), before);
    } else {
      // Nothing is written and every entry is skipped, yet the archive exists with a hash table
      // sized for all the entries.
      EXPECT_EQ(outcome.result(), 0);
      EXPECT_EQ(outcome.skipped.size(), static_cast<std::size_t>(c.files));
      const fixture::StormArchive archive(mpq);
      ASSERT_TRUE(archive.isOpen());
      EXPECT_EQ(archive.hashTableSize(), c.hashTableSize);
      // Removed so that a later case's snapshot starts without it.
      fs::remove(mpq);
    }
  }
}

}  // namespace
