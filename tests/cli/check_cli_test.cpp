#include <StormLib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cli_runner.h"
#include "zip/zip_fixture.h"

using ferrule::testing::runConvert;
using ferrule::testing::RunResult;
using ferrule::testing::ScratchDir;
using ferrule::testing::ZipFixtureEntry;

namespace {

// Archived name and content; the ZIP names each with "/" where the archive has "\".
using Files = std::vector<std::pair<std::string, std::string>>;

std::string textOf(std::size_t size, int seed) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i)
    text += "line " + std::to_string(i * seed) + " of the map\n";
  text.resize(size);
  return text;
}

// Two sectors and more for the first file, so that a change reaches a sector past the first.
Files contents() {
  return {{"war3map.j", textOf(10000, 7)}, {"Units\\footman.mdx", textOf(3000, 3)}, {"empty.txt", ""}};
}

std::string zipName(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

void writeZipOf(const std::filesystem::path& path, const Files& files) {
  std::vector<ZipFixtureEntry> entries{ZipFixtureEntry::folder("Units/")};
  for (const auto& [name, content] : files) entries.push_back(ZipFixtureEntry::file(zipName(name), content));
  ferrule::testing::writeZip(path, entries);
}

// An archive StormLib writes holding `files`, each with `flags` and `compression`, and a "(listfile)".
void writeStormArchive(const std::filesystem::path& path, const Files& files, DWORD flags,
                       DWORD compression) {
  HANDLE mpq = nullptr;
  ASSERT_TRUE(SFileCreateArchive(path.c_str(), MPQ_CREATE_LISTFILE | MPQ_CREATE_ARCHIVE_V1,
                                 static_cast<DWORD>(files.size() + 4), &mpq));
  for (const auto& [name, bytes] : files) {
    HANDLE file = nullptr;
    ASSERT_TRUE(SFileCreateFile(mpq, name.c_str(), 0, static_cast<DWORD>(bytes.size()), 0, flags, &file));
    if (!bytes.empty()) {
      ASSERT_TRUE(SFileWriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), compression));
    }
    ASSERT_TRUE(SFileFinishFile(file));
  }
  ASSERT_TRUE(SFileCloseArchive(mpq));
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CheckCli, ArchivesStormLibWroteInEveryMethodTheReaderDecodesCheckOk) {
  struct Kind {
    const char* name;
    DWORD flags;
    DWORD compression;
  };
  const Kind kinds[] = {
      {"zlib", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB},
      {"zlib-encrypted", MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY, MPQ_COMPRESSION_ZLIB},
      {"pkware", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_PKWARE},
      {"implode", MPQ_FILE_IMPLODE, MPQ_COMPRESSION_PKWARE},
      {"stored", 0, 0},
      {"stored-encrypted", MPQ_FILE_ENCRYPTED, 0},
  };
  ScratchDir scratch;
  const auto zip = scratch.file("map.zip");
  writeZipOf(zip, contents());
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const auto mpq = scratch.file(std::string(kind.name) + ".mpq");
    writeStormArchive(mpq, contents(), kind.flags, kind.compression);
    const RunResult run = runConvert({"--check", mpq.string(), zip.string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "war3map.j: ok\nUnits\\footman.mdx: ok\nempty.txt: ok\n" + mpq.string() +
                           " holds every file of " + zip.string() + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(CheckCli, NamesAChangedByteAMissingFileAndAnExtraFile) {
  ScratchDir scratch;
  const auto mpq = scratch.file("stored.mpq");
  writeStormArchive(mpq, contents(), 0, 0);

  // A byte of the second sector of war3map.j changed, where the stored file lies in the archive.
  std::string bytes = readWhole(mpq);
  const std::size_t at = bytes.find(contents()[0].second);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5000] ^= 0x20;
  const auto changed = scratch.file("changed.mpq");
  std::ofstream(changed, std::ios::binary) << bytes;

  const auto zip = scratch.file("map.zip");
  writeZipOf(zip, contents());
  RunResult run = runConvert({"--check", changed.string(), zip.string()});
  EXPECT_EQ(run.status, 12);
  EXPECT_NE(run.out.find("war3map.j: different at offset 5000\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Units\\footman.mdx: ok\n"), std::string::npos) << run.out;

  // The ZIP has a file the archive lacks, and lacks one the archive lists.
  Files other = contents();
  other.erase(other.begin() + 1);
  other.emplace_back("Sounds/horn.wav", "not in the archive");
  const auto otherZip = scratch.file("other.zip");
  writeZipOf(otherZip, other);
  run = runConvert({"--check", mpq.string(), otherZip.string()});
  EXPECT_EQ(run.status, 12);
  EXPECT_EQ(run.out,
            "war3map.j: ok\nempty.txt: ok\nSounds\\horn.wav: missing\n"
            "Units\\footman.mdx: in the archive but not in the ZIP\n" +
                mpq.string() + " does not hold the files of " + otherZip.string() +
                ": 2 of 4 lines above are not ok\n");

  // A ZIP file whose content is longer than the archive's copy: the shorter's end is the first difference.
  Files longer = contents();
  longer[1].second += "more";
  const auto longerZip = scratch.file("longer.zip");
  writeZipOf(longerZip, longer);
  run = runConvert({"--check", mpq.string(), longerZip.string()});
  EXPECT_EQ(run.status, 12);
  EXPECT_NE(run.out.find("Units\\footman.mdx: different at offset 3000 (3004 bytes in the ZIP, 3000 in the "
                         "archive)\n"),
            std::string::npos)
      << run.out;
}

// A large file is compared a stretch at a time: a byte changed past the first stretch, and a ZIP copy
// longer or shorter than the archive's, are found at their offsets.
TEST(CheckCli, ADifferencePastTheFirstStretchOfALargeFileIsFoundAtItsOffset) {
  ScratchDir scratch;
  const std::string content = textOf((5u << 19) + 77, 11);
  const auto mpq = scratch.file("large.mpq");
  writeStormArchive(mpq, {{"movie.avi", content}}, 0, 0);
  std::string bytes = readWhole(mpq);
  const std::size_t at = bytes.find(content);
  ASSERT_NE(at, std::string::npos);
  bytes[at + (3u << 19) + 7] ^= 0x01;
  const auto changed = scratch.file("changed.mpq");
  std::ofstream(changed, std::ios::binary) << bytes;

  struct Case {
    std::filesystem::path archive;
    std::string inZip;
    std::string line;  // empty: the archive holds the file
  };
  const Case cases[] = {
      {changed, content, "movie.avi: different at offset 1572871\n"},
      {mpq, content + "x",
       "movie.avi: different at offset 2621517 (2621518 bytes in the ZIP, 2621517 in the archive)\n"},
      {mpq, content.substr(0, content.size() - 1),
       "movie.avi: different at offset 2621516 (2621516 bytes in the ZIP, 2621517 in the archive)\n"},
      {mpq, content, ""},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.line);
    const auto zip = scratch.file("large.zip");
    writeZipOf(zip, {{"movie.avi", one.inZip}});
    const RunResult run = runConvert({"--check", one.archive.string(), zip.string()});
    EXPECT_EQ(run.status, one.line.empty() ? 0 : 12);
    if (!one.line.empty()) {
      EXPECT_NE(run.out.find(one.line), std::string::npos) << run.out;
    }
  }
}

// A "(listfile)" naming a file the archive does not hold: StormLib lists "ghost.txt", stored as it is,
// and one byte of the list makes it "ghost.txX". A line naming no file of the archive is no file of it.
TEST(CheckCli, OnlyListedNamesTheArchiveHoldsAreInTheArchive) {
  ScratchDir scratch;
  const auto mpq = scratch.file("listed.mpq");
  Files files = contents();
  files.emplace_back("ghost.txt", "listed, then not");
  SFILE_CREATE_MPQ create{};
  create.cbSize = sizeof(create);
  create.dwMpqVersion = MPQ_FORMAT_VERSION_1;
  create.dwFileFlags1 = MPQ_FILE_EXISTS;  // the list stored as it is
  create.dwSectorSize = 4096;
  create.dwMaxFileCount = 16;
  HANDLE archive = nullptr;
  ASSERT_TRUE(SFileCreateArchive2(mpq.c_str(), &create, &archive));
  for (const auto& [name, bytes] : files) {
    HANDLE file = nullptr;
    ASSERT_TRUE(SFileCreateFile(archive, name.c_str(), 0, static_cast<DWORD>(bytes.size()), 0, 0, &file));
    if (!bytes.empty()) {
      ASSERT_TRUE(SFileWriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), 0));
    }
    ASSERT_TRUE(SFileFinishFile(file));
  }
  ASSERT_TRUE(SFileCloseArchive(archive));
  std::string bytes = readWhole(mpq);
  const std::size_t listed = bytes.find("ghost.txt\r\n");
  ASSERT_NE(listed, std::string::npos);
  bytes[listed + 8] = 'X';
  std::ofstream(mpq, std::ios::binary | std::ios::trunc) << bytes;

  Files inZip = contents();
  inZip.erase(inZip.begin() + 1);
  const auto zip = scratch.file("map.zip");
  writeZipOf(zip, inZip);
  const RunResult run = runConvert({"--check", mpq.string(), zip.string()});
  EXPECT_EQ(run.status, 12);
  EXPECT_EQ(run.out, "war3map.j: ok\nempty.txt: ok\nUnits\\footman.mdx: in the archive but not in the ZIP\n" +
                         mpq.string() + " does not hold the files of " + zip.string() +
                         ": 1 of 3 lines above are not ok\n");
}

// A "(listfile)" of three compressed sectors, whose first names a file the ZIP lacks: intact, the file is
// named; with its last sector damaged, the list is a failing line of its own and the names of the
// sectors before the damage are still looked at; without any, the summary says what was not looked for.
TEST(CheckCli, AListFileThatCannotBeReadIsNamedAndOneMissingIsTold) {
  ScratchDir scratch;
  Files files;
  for (int i = 0; i < 300; ++i)
    files.emplace_back("Units\\footman-of-the-long-name-" + std::to_string(i) + ".txt", "x");
  // StormLib lists names sorted: this one comes first.
  const std::pair<std::string, std::string> extra{"0-extra.txt", "in the archive only"};
  const auto zip = scratch.file("map.zip");
  writeZipOf(zip, files);
  files.insert(files.begin(), extra);

  const auto write = [&](const std::filesystem::path& path, DWORD createFlags) {
    SFILE_CREATE_MPQ create{};
    create.cbSize = sizeof(create);
    create.dwMpqVersion = MPQ_FORMAT_VERSION_1;
    create.dwStreamFlags = createFlags;
    create.dwFileFlags1 = createFlags == 0 ? 0 : MPQ_FILE_EXISTS | MPQ_FILE_COMPRESS;
    create.dwSectorSize = 4096;
    create.dwMaxFileCount = 512;
    HANDLE archive = nullptr;
    ASSERT_TRUE(SFileCreateArchive2(path.c_str(), &create, &archive));
    for (const auto& [name, bytes] : files) {
      HANDLE file = nullptr;
      ASSERT_TRUE(SFileCreateFile(archive, name.c_str(), 0, static_cast<DWORD>(bytes.size()), 0, 0, &file));
      ASSERT_TRUE(SFileWriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), 0));
      ASSERT_TRUE(SFileFinishFile(file));
    }
    ASSERT_TRUE(SFileCloseArchive(archive));
  };
  const auto listed = scratch.file("listed.mpq");
  write(listed, MPQ_CREATE_LISTFILE);
  const auto unlisted = scratch.file("unlisted.mpq");
  write(unlisted, 0);
  // The "(listfile)" is the last file, just before the hash table: its last byte is the end of the zlib
  // stream of its last sector.
  std::string bytes = readWhole(listed);
  ASSERT_GE(bytes.size(), 32u);
  const std::uint32_t hashTable = static_cast<std::uint8_t>(bytes[16]) |
                                  static_cast<std::uint8_t>(bytes[17]) << 8 |
                                  static_cast<std::uint8_t>(bytes[18]) << 16 |
                                  static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[19])) << 24;
  ASSERT_LT(hashTable, bytes.size());
  bytes[hashTable - 1] ^= 0x55;
  const auto damaged = scratch.file("damaged.mpq");
  std::ofstream(damaged, std::ios::binary) << bytes;

  struct Case {
    std::filesystem::path archive;
    int status;
    std::string ending;  // the end of the output
  };
  const std::string lacked = "0-extra.txt: in the archive but not in the ZIP\n";
  const Case cases[] = {
      {listed, 12,
       lacked + listed.string() + " does not hold the files of " + zip.string() +
           ": 1 of 301 lines above are not ok\n"},
      {damaged, 12,
       "(listfile): cannot be read from the archive: sector 2 is damaged\n" + lacked + damaged.string() +
           " does not hold the files of " + zip.string() + ": 2 of 302 lines above are not ok\n"},
      {unlisted, 0,
       "ok\n" + unlisted.string() + " holds every file of " + zip.string() +
           " (it has no \"(listfile)\": files the ZIP lacks were not looked for)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.string());
    const RunResult run = runConvert({"--check", c.archive.string(), zip.string()});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    ASSERT_GE(run.out.size(), c.ending.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - c.ending.size()), c.ending);
    EXPECT_EQ(run.err, "");
  }
}

// Entries the conversion leaves out are named in the conversion's words, and a name belongs to the
// first entry that was added under it: a damaged entry takes no name from a later one.
TEST(CheckCli, EntriesAreJudgedByTheRulesOfTheConversion) {
  ScratchDir scratch;
  ZipFixtureEntry damaged = ZipFixtureEntry::file("x.txt", "first, damaged");
  damaged.crc = ~ferrule::testing::crc32Of("first, damaged");
  const auto zip = scratch.file("names.zip");
  ferrule::testing::writeZip(
      zip, {ZipFixtureEntry::file("a.txt", "a"), damaged, ZipFixtureEntry::file("X.TXT", "second, added"),
            ZipFixtureEntry::file("x.txt", "third, a name taken"),
            ZipFixtureEntry::file("(listfile)", "the archive's own")});
  const auto mpq = scratch.file("names.mpq");
  const RunResult converted = runConvert({"-q", zip.string(), "-o", mpq.string()});
  ASSERT_EQ(converted.status, 1) << converted.err;
  const RunResult run = runConvert({"--check", mpq.string(), zip.string()});
  EXPECT_EQ(run.status, 12);
  EXPECT_EQ(run.out,
            "a.txt: ok\n"
            "x.txt: not compared: damaged data (checksum does not match)\n"
            "X.TXT: ok\n"
            "x.txt: not compared: an earlier file has the same name in the archive: X.TXT\n"
            "(listfile): not compared: the name is reserved for the archive itself\n" +
                mpq.string() + " does not hold the files of " + zip.string() +
                ": 2 of 5 lines above are not ok\n");
  // Each entry the conversion skipped is not compared, for the same reason in the same words.
  std::size_t skipped = 0;
  for (std::size_t at = 0; (at = converted.err.find("skipped: ", at)) != std::string::npos; ++skipped) {
    const std::size_t end = converted.err.find('\n', at);
    const std::string line = converted.err.substr(at + 9, end - at - 9);
    const std::size_t colon = line.find(": ");
    EXPECT_NE(run.out.find(line.substr(0, colon) + ": not compared: " + line.substr(colon + 2) + "\n"),
              std::string::npos)
        << line << "\n"
        << run.out;
    at = end;
  }
  EXPECT_EQ(skipped, 3u) << converted.err;
}

// Entries sharing an earlier entry's data, as a ZIP bomb has them, are refused unread by the check as
// by the conversion.
TEST(CheckCli, EntriesOverlappingAnEarlierOneAreNotRead) {
  ScratchDir scratch;
  std::vector<ferrule::testing::RawZipEntry> entries(4);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = "bomb-" + std::to_string(i) + ".txt";
    if (i == 0) entries[i].content = textOf(5000, 3);
    if (i > 0) entries[i].sharesDataOf = 0;
  }
  const auto zip = scratch.file("bomb.zip");
  ferrule::testing::writeBytes(zip, ferrule::testing::rawZip(entries));
  const auto mpq = scratch.file("bomb.mpq");
  ASSERT_EQ(runConvert({"-q", zip.string(), "-o", mpq.string()}).status, 1);
  const RunResult run = runConvert({"--check", mpq.string(), zip.string()});
  EXPECT_EQ(run.status, 12);
  std::string expected = "bomb-0.txt: ok\n";
  for (int i = 1; i < 4; ++i)
    expected += "bomb-" + std::to_string(i) + ".txt: not compared: its data overlaps another entry's\n";
  EXPECT_EQ(run.out.substr(0, expected.size()), expected) << run.out;
}

// A sparse archive whose header claims a hash table of 2^26 slots over a few kilobytes of data: no
// table is held beyond the bytes the file really has, and the archive is damaged.
TEST(CheckCli, ASparseArchiveClaimingAHugeTableIsDamaged) {
  ScratchDir scratch;
  const auto zip = scratch.file("map.zip");
  writeZipOf(zip, contents());
  std::string header("MPQ\x1A\x20\0\0\0", 8);
  const auto le32 = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(value >> (8 * i)));
  };
  const std::uint32_t slots = std::uint32_t{1} << 26;
  le32(32 + 16u * slots);                  // the archive's size
  header += std::string("\0\0\x03\0", 4);  // format 0, sectors of 4096 bytes
  le32(32);                                // the hash table right after the header
  le32(32 + 16u * slots);                  // the block table, empty, at the end
  le32(slots);
  le32(0);
  std::string data;
  for (std::size_t i = 0; data.size() < 4096; ++i) data += textOf(64, static_cast<int>(i) + 1);
  const auto mpq = scratch.file("sparse.mpq");
  std::ofstream(mpq, std::ios::binary) << header << data;
  std::filesystem::resize_file(mpq, 32 + std::uint64_t{16} * slots);
  const RunResult run = runConvert({"--check", mpq.string(), zip.string()});
  EXPECT_EQ(run.status, 13) << run.out;
  EXPECT_EQ(run.err, "ferrule-convert: " + mpq.string() +
                         ": the MPQ archive is damaged: its header or tables cannot be read\n");
  EXPECT_EQ(run.out, "");
}

TEST(CheckCli, AFileInAMethodTheReaderCannotDecodeIsNamedWithItsMask) {
  ScratchDir scratch;
  const auto zip = scratch.file("map.zip");
  writeZipOf(zip, contents());
  const auto mpq = scratch.file("bzip2.mpq");
  writeStormArchive(mpq, contents(), MPQ_FILE_COMPRESS, MPQ_COMPRESSION_BZIP2);
  const RunResult run = runConvert({"--check", mpq.string(), zip.string()});
  EXPECT_EQ(run.status, 12);
  EXPECT_NE(
      run.out.find("war3map.j: in a method the reader cannot decode: compression mask 0x10 (sector 0)\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("empty.txt: ok\n"), std::string::npos) << run.out;
}

TEST(CheckCli, OurOwnConvertedArchiveChecksOk) {
  ScratchDir scratch;
  const auto zip = scratch.file("map.zip");
  writeZipOf(zip, contents());
  for (const char* game : {"classic", "diablo", "war3map"}) {
    SCOPED_TRACE(game);
    const auto mpq = scratch.file(std::string(game) + ".mpq");
    ASSERT_EQ(runConvert({"-q", "--game", game, zip.string(), "-o", mpq.string()}).status, 0);
    const RunResult run = runConvert({"--check", mpq.string(), zip.string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }

  // A later entry whose archived name an earlier one took is skipped by the conversion: the check
  // names it, compares the earlier one, and still finds the archive whole.
  const auto twice = scratch.file("twice.zip");
  ferrule::testing::writeZip(twice, {ZipFixtureEntry::file("Units/a.txt", "first"),
                                     ZipFixtureEntry::file("UNITS\\A.TXT", "second")});
  const auto twiceMpq = scratch.file("twice.mpq");
  ASSERT_EQ(runConvert({"-q", twice.string(), "-o", twiceMpq.string()}).status, 1);
  const RunResult run = runConvert({"--check", twiceMpq.string(), twice.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("UNITS\\A.TXT: not compared: an earlier file has the same name in the archive: "
                         "Units/a.txt\n"),
            std::string::npos)
      << run.out;
}

TEST(CheckCli, ArchivesAndZipsThatCannotBeReadGetTheirStatus) {
  ScratchDir scratch;
  const auto zip = scratch.file("map.zip");
  writeZipOf(zip, contents());
  const auto notMpq = scratch.file("notes.mpq");
  std::ofstream(notMpq, std::ios::binary) << std::string(2000, 'x');
  const auto cutMpq = scratch.file("cut.mpq");
  std::ofstream(cutMpq, std::ios::binary) << std::string("MPQ\x1A\x20\0\0\0", 8);
  const auto mpq = scratch.file("good.mpq");
  writeStormArchive(mpq, contents(), MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"archive missing",
       {"--check", scratch.file("gone.mpq").string(), zip.string()},
       3,
       "ferrule-convert: " + scratch.file("gone.mpq").string() + ": the archive does not exist\n"},
      {"not an MPQ",
       {"--check", notMpq.string(), zip.string()},
       13,
       "ferrule-convert: " + notMpq.string() + ": this is not an MPQ archive (no MPQ header was found)\n"},
      {"an MPQ header cut short",
       {"--check", cutMpq.string(), zip.string()},
       13,
       "ferrule-convert: " + cutMpq.string() +
           ": the MPQ archive is damaged: its header or tables cannot be read\n"},
      {"a folder", {"--check", scratch.path().string(), zip.string()}, 13, "ferrule-convert: "},
      {"ZIP missing",
       {"--check", mpq.string(), scratch.file("gone.zip").string()},
       3,
       "ferrule-convert: " + scratch.file("gone.zip").string() + ": the ZIP file does not exist\n"},
      {"ZIP not a ZIP", {"--check", mpq.string(), notMpq.string()}, 4, "ferrule-convert: "},
      {"no ZIP",
       {"--check", mpq.string()},
       2,
       "ferrule-convert: --check takes one archive and exactly one ZIP\n"},
      {"with -o",
       {"--check", mpq.string(), zip.string(), "-o", "x.mpq"},
       2,
       "ferrule-convert: --check writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = runConvert(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
