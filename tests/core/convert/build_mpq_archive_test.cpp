#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/narrow_text.h"
#include "ferrule/system_reason.h"
#include "ferrule/zip_catalogue.h"
#include "mpq/mpq_test_sinks.h"
#include "scratch/scratch_dir.h"
#include "storm/archive_holds.h"
#include "storm/storm_oracle.h"
#include "zip/zip_fixture.h"

namespace ferrule {
namespace {

using convert::SkipReason;
using testing::ZipFixtureEntry;
namespace fs = std::filesystem;

constexpr std::uint32_t kFileFlags = 0x80010200;
constexpr std::uint32_t kListFileFlags = 0x80030200;

std::string bytesOf(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    s[i] = static_cast<char>(i % 3 == 0 ? (state >> 24) : 'a' + (i / 7) % 5);
  }
  return s;
}

// "big.zip", a small file, a large one of 4 MiB and a small one, beside "old.mpq", the user's earlier
// archive: for a build ended at some point within or between its files.
void writeLargeZipBesideEarlierArchive(const testing::ScratchDir& dir) {
  testing::writeZip(dir.file("big.zip"), {ZipFixtureEntry::file("a.txt", "first"),
                                          ZipFixtureEntry::file("large.bin", pattern(4 << 20, 3)),
                                          ZipFixtureEntry::file("z.txt", "last")});
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
}

// A progress report as the build hands it on: the entry's place from 1 and its archived name while it
// is added, and once done only the file count.
struct Report {
  bool done = false;
  std::int32_t place = 0;
  std::int32_t total = 0;
  std::u16string archivedName;
  bool verifying = false;

  static Report adding(std::int32_t place, std::int32_t total, std::u16string name) {
    return {false, place, total, std::move(name)};
  }
  static Report doneWith(std::int32_t total) { return {true, 0, total, {}}; }
  static Report verifyingOf(std::int32_t total) { return {false, 0, total, {}, true}; }
  friend bool operator==(const Report&, const Report&) = default;
  friend void PrintTo(const Report& r, std::ostream* out) {
    *out << (r.done        ? "done "
             : r.verifying ? "verifying "
                           : "adding ")
         << platform::toNarrow(r.archivedName) << " (" << r.place << "/" << r.total << ")";
  }
};

// What the window holds after opening a ZIP, and what one build of it gave.
struct Build {
  std::u16string zipPath;
  std::vector<zip::ZipEntry> fileEntries;
  std::int32_t fileCount = 0;
  convert::BuildOutcome outcome;
  std::vector<Report> reports;
};

Build openZip(const fs::path& zipPath) {
  Build build;
  build.zipPath = platform::fromNarrow(zipPath.string());
  std::vector<zip::ZipEntry> all;
  EXPECT_GT(zip::ListZipEntries(build.zipPath, all), 0);
  build.fileCount = zip::SelectFileEntries(all, build.fileEntries);
  return build;
}

// Builds into `mpqPath`, which may replace a file there unless told otherwise.
void buildInto(Build& build, const fs::path& mpqPath, bool mayReplace = true,
               const convert::BuildSettings& settings = {}) {
  build.reports.clear();
  build.outcome = convert::BuildMpqArchive({
      .zipPath = build.zipPath,
      .fileEntries = build.fileEntries,
      .mpqPath = platform::fromNarrow(mpqPath.string()),
      .mayReplace = mayReplace,
      .progress =
          [&build](const convert::Progress& p) {
            if (p.bytesOnly) return;  // the bytes within a stage are the subject of their own tests
            build.reports.push_back(p.stage == convert::Progress::Stage::Done ? Report::doneWith(p.total)
                                    : p.stage == convert::Progress::Stage::Verifying
                                        ? Report::verifyingOf(p.total)
                                        : Report::adding(p.index + 1, p.total, p.archivedName));
          },
      .settings = settings,
  });
}

Build convertZip(const fs::path& zipPath, const fs::path& mpqPath) {
  Build build = openZip(zipPath);
  buildInto(build, mpqPath);
  return build;
}

// Reads the archive with StormLib and checks it holds exactly `files` (archived name, content) and a
// "(listfile)" naming them in that order, each with the flags the conversion asks for.
void expectArchiveHolds(const fs::path& mpqPath, const testing::ArchivedFiles& files,
                        std::uint32_t hashTableSize) {
  EXPECT_EQ(testing::archiveDifferences(mpqPath, files), std::vector<std::string>{});
  testing::StormArchive archive(mpqPath);
  ASSERT_TRUE(archive.isOpen()) << archive.openError();
  EXPECT_EQ(archive.verifyArchive(), 0u);
  EXPECT_EQ(archive.hashTableSize(), hashTableSize);

  std::string listFile;
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const auto info = archive.fileInfo(name);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->flags, kFileFlags);
    listFile += name + "\r\n";
  }
  const auto listed = archive.readFile("(listfile)");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(bytesOf(*listed), listFile);
  EXPECT_EQ(archive.fileInfo("(listfile)")->flags, kListFileFlags);
}

TEST(HashTableSize, SmallestPowerOfTwoNotBelowCountUpToTheWritersLargest) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {-5, 1},
      {0, 1},
      {1, 1},
      {2, 2},
      {3, 4},
      {4, 4},
      {5, 8},
      {8, 8},
      {9, 16},
      {100001, 131072},
      {(1 << 25) + 1, 1 << 26},
      {1 << 26, 1 << 26},
      {(1 << 26) + 1, 0},
      {1 << 30, 0},
      {(1 << 30) + 1, 0},
      {std::numeric_limits<std::int32_t>::max(), 0},
  };
  for (const auto& [count, size] : cases) {
    SCOPED_TRACE(count);
    EXPECT_EQ(convert::HashTableSizeFor(count), size);
  }
}

TEST(ArchivedName, EverySlashBecomesABackslash) {
  EXPECT_EQ(convert::archivedNameFor(u"maps/a.txt"), u"maps\\a.txt");
  EXPECT_EQ(convert::archivedNameFor(u"/a//b/c.txt/"), u"\\a\\\\b\\c.txt\\");
  EXPECT_EQ(convert::archivedNameFor(u"dir\\kept.txt"), u"dir\\kept.txt");
}

TEST(BuildMpqArchive, CopiesStoredDeflatedAndEmptyEntriesByteForByte) {
  testing::ScratchDir dir;
  const std::string big = pattern(3 * 4096 + 1, 7);
  const std::string noise = pattern(5000, 3) + std::string(4096, 'z');
  testing::writeZip(dir.file("pack.zip"),
                    {
                        ZipFixtureEntry::file("readme.txt", "Read me first.\r\n"),
                        ZipFixtureEntry::folder("data/"),
                        ZipFixtureEntry::file("data/x.bin", noise, testing::kStored),
                        ZipFixtureEntry::file("a/b/c.txt", big),
                        ZipFixtureEntry::file("empty-deflated.txt", ""),
                        ZipFixtureEntry::file("empty-stored.txt", "", testing::kStored),
                        ZipFixtureEntry::file("dir\\kept.txt", "a backslash is kept as it is"),
                    });
  const Build build = convertZip(dir.file("pack.zip"), dir.file("pack.mpq"));

  EXPECT_EQ(build.outcome.result(), 6);
  EXPECT_TRUE(build.outcome.skipped.empty());
  EXPECT_EQ(build.fileCount, 6);
  expectArchiveHolds(dir.file("pack.mpq"),
                     {{"readme.txt", "Read me first.\r\n"},
                      {"data\\x.bin", noise},
                      {"a\\b\\c.txt", big},
                      {"empty-deflated.txt", ""},
                      {"empty-stored.txt", ""},
                      {"dir\\kept.txt", "a backslash is kept as it is"}},
                     convert::HashTableSizeFor(6 + 1));
  const std::vector<Report> expectedReports = {
      Report::adding(1, 6, u"readme.txt"),
      Report::adding(2, 6, u"data\\x.bin"),
      Report::adding(3, 6, u"a\\b\\c.txt"),
      Report::adding(4, 6, u"empty-deflated.txt"),
      Report::adding(5, 6, u"empty-stored.txt"),
      Report::adding(6, 6, u"dir\\kept.txt"),
      Report::verifyingOf(6),
      Report::doneWith(6),
  };
  EXPECT_EQ(build.reports, expectedReports);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pack.mpq", "pack.zip"}));
}

// Small entries are read many at a time through one stretch of the ZIP, larger ones by themselves.
// Sizes on both sides of a sector, of a quarter of that stretch and of the stretch itself, stored and
// deflated, enough of them that entries and local headers straddle every boundary between stretches.
TEST(BuildMpqArchive, SmallAndLargeEntriesReadTogetherConvertByteForByte) {
  constexpr std::size_t kSizes[] = {0,     1,     29,    30,     31,     4095,   4096,   4097,
                                    65535, 65536, 65537, 200000, 262143, 262144, 262145, 700};
  testing::ScratchDir dir;
  std::vector<ZipFixtureEntry> entries;
  std::vector<std::pair<std::string, std::string>> expected;
  unsigned seed = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t size : kSizes) {
      for (const std::uint16_t method : {testing::kStored, testing::kDeflated}) {
        const std::string name =
            "r" + std::to_string(round) + "/" + std::to_string(size) + "." + std::to_string(method) + ".bin";
        const std::string content = pattern(size, ++seed);
        entries.push_back(ZipFixtureEntry::file(name, content, method));
        std::string archived = name;
        archived[2] = '\\';
        expected.emplace_back(archived, content);
      }
    }
  }
  testing::writeZip(dir.file("mixed.zip"), entries);
  const Build build = convertZip(dir.file("mixed.zip"), dir.file("mixed.mpq"));

  EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(entries.size()));
  EXPECT_TRUE(build.outcome.skipped.empty());
  expectArchiveHolds(dir.file("mixed.mpq"), expected,
                     convert::HashTableSizeFor(static_cast<std::int32_t>(entries.size()) + 1));
}

TEST(BuildMpqArchive, ReportsEverySkippedEntryWithItsReasonAndAddsTheRest) {
  testing::ScratchDir dir;
  ZipFixtureEntry badCrc = ZipFixtureEntry::file("bad-crc.txt", "checksum will not match");
  badCrc.crc = ~testing::crc32Of(badCrc.content);
  ZipFixtureEntry damaged = ZipFixtureEntry::file("damaged.txt", pattern(20000, 9));
  std::string stream = testing::deflateRaw(damaged.content);
  stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x55);
  damaged.data = stream.substr(0, stream.size() / 2 + 1);
  ZipFixtureEntry bzip2 = ZipFixtureEntry::file("packed.bz2", "BZh9", 12);
  const std::string longName = std::string(290, 'n') + ".txt";

  testing::writeZip(dir.file("mixed.zip"),
                    {
                        ZipFixtureEntry::file("Readme.txt", "the first readme"),
                        bzip2,
                        badCrc,
                        ZipFixtureEntry::file("README.TXT", "the second readme"),
                        damaged,
                        ZipFixtureEntry::file("(listfile)", "not ours"),
                        ZipFixtureEntry::file("sub/(Attributes)", "an ordinary name in a folder"),
                        ZipFixtureEntry::file(longName, "cut"),
                        ZipFixtureEntry::file("two\r\nlines.txt", "a name that would be two names"),
                        ZipFixtureEntry::file("last.txt", "last"),
                    });
  const Build build = convertZip(dir.file("mixed.zip"), dir.file("mixed.mpq"));

  EXPECT_EQ(build.outcome.result(), 3);
  const std::vector<std::pair<std::int32_t, SkipReason>> expectedSkips = {
      {1, SkipReason::MethodNotSupported}, {2, SkipReason::ChecksumMismatch},
      {3, SkipReason::DuplicateName},      {4, SkipReason::Damaged},
      {5, SkipReason::ReservedName},       {7, SkipReason::NameCut},
      {8, SkipReason::LineBreakInName},
  };
  std::vector<std::pair<std::int32_t, SkipReason>> skips;
  for (const auto& s : build.outcome.skipped) skips.emplace_back(s.index, s.reason);
  EXPECT_EQ(skips, expectedSkips);
  EXPECT_EQ(build.outcome.skipped[2].entryName, u"README.TXT");
  EXPECT_EQ(build.outcome.skipped[2].clashesWith, u"Readme.txt");

  // The duplicate did not hand its data to the first entry of that name.
  expectArchiveHolds(dir.file("mixed.mpq"),
                     {{"Readme.txt", "the first readme"},
                      {"sub\\(Attributes)", "an ordinary name in a folder"},
                      {"last.txt", "last"}},
                     convert::HashTableSizeFor(10 + 1));
  const std::vector<Report> expectedReports = {
      Report::adding(1, 10, u"Readme.txt"),
      Report::adding(7, 10, u"sub\\(Attributes)"),
      Report::adding(10, 10, u"last.txt"),
      Report::verifyingOf(3),
      Report::doneWith(10),
  };
  EXPECT_EQ(build.reports, expectedReports);
}

TEST(BuildMpqArchive, AZipWithoutFilesGivesAnArchiveWithAnEmptyListFile) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("folders.zip"),
                    {ZipFixtureEntry::folder("a/"), ZipFixtureEntry::folder("a/b/")});
  const Build build = convertZip(dir.file("folders.zip"), dir.file("folders.mpq"));
  EXPECT_EQ(build.outcome.result(), 0);
  EXPECT_EQ(build.reports, (std::vector<Report>{Report::verifyingOf(0), Report::doneWith(0)}));
  expectArchiveHolds(dir.file("folders.mpq"), {}, 1);
}

TEST(BuildMpqArchive, NameBytesFromAnyCodePageReachTheArchiveUnchanged) {
  testing::ScratchDir dir;
  const std::string cp437 = "caf\x82/men\x81.txt";
  testing::writeZip(dir.file("names.zip"), {ZipFixtureEntry::file(cp437, "bytes above 0x7F")});
  const Build build = convertZip(dir.file("names.zip"), dir.file("names.mpq"));
  EXPECT_EQ(build.outcome.result(), 1);
  expectArchiveHolds(dir.file("names.mpq"), {{"caf\x82\\men\x81.txt", "bytes above 0x7F"}}, 2);
}

// The failures: each one is reported as a failure with the system's reason, found before any entry is
// read, touches nothing at the target and leaves no file behind.
TEST(BuildMpqArchive, FailuresLeaveTheTargetAsItWas) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("good.zip"), {ZipFixtureEntry::file("a.txt", pattern(50000, 1))});
  testing::writeBytes(dir.file("not-a-zip.zip"), "This is not a ZIP archive at all.");
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  fs::create_directory(dir.file("folder.mpq"));
  ASSERT_EQ(::mkfifo(dir.file("pipe.mpq").c_str(), 0644), 0);

  Build good = openZip(dir.file("good.zip"));
  Build notZip = good;
  notZip.zipPath = platform::fromNarrow(dir.file("not-a-zip.zip").string());
  Build gone = good;
  gone.zipPath = platform::fromNarrow(dir.file("gone.zip").string());
  // The hash table of World of Warcraft 1.x, the smallest a format allows, holds no 65,535 files and the
  // archive's own two: the entries, made in code, point nowhere.
  Build tooMany = good;
  tooMany.fileEntries.resize(65535);

  struct Case {
    const char* what;
    Build* build;
    fs::path target;
    bool mayReplace;
    std::int32_t result;
    int systemError;
    convert::GameFormat game = convert::GameFormat::Classic;
  };
  const Case cases[] = {
      {"the ZIP is gone", &gone, dir.file("old.mpq"), true, -1, 0},
      {"the ZIP is not a ZIP", &notZip, dir.file("old.mpq"), true, -2, 0},
      {"the target's folder is missing", &good, dir.file("missing/new.mpq"), true, -3, ENOENT},
      {"a folder stands at the target", &good, dir.file("folder.mpq"), true, -3, EISDIR},
      {"a pipe stands at the target", &good, dir.file("pipe.mpq"), true, -3, platform::kNotRegularFile},
      {"a pipe, without leave to replace", &good, dir.file("pipe.mpq"), false, -3, platform::kNotRegularFile},
      {"a name too long for the file system", &good, dir.file(std::string(300, 'n') + ".mpq"), false, -3,
       ENAMETOOLONG},
      {"a file there, without leave to replace", &good, dir.file("old.mpq"), false, -6, EEXIST},
      {"more files than the format's hash table holds", &tooMany, dir.file("old.mpq"), true, -7, 0,
       convert::GameFormat::Wow},
  };
  const auto before = dir.entries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    convert::BuildSettings settings;
    settings.format.game = c.game;
    buildInto(*c.build, c.target, c.mayReplace, settings);
    EXPECT_EQ(c.build->outcome.result(), c.result);
    EXPECT_EQ(c.build->outcome.systemError, c.systemError);
    EXPECT_TRUE(c.build->reports.empty());
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe.mpq")));
  }
}

// A file that appears at the target while the archive is built (another program, or a second
// conversion to the same name) is replaced only with leave to replace; a pipe never is.
TEST(BuildMpqArchive, WhatAppearsAtTheTargetMeanwhileIsReplacedOnlyWithLeave) {
  enum class Appears { File, Pipe };
  struct Case {
    const char* what;
    Appears appears;
    bool mayReplace;
    std::int32_t result;
    int systemError;
  };
  const Case cases[] = {
      {"a file, without leave", Appears::File, false, -6, EEXIST},
      {"a file, with leave", Appears::File, true, 1, 0},
      {"a pipe, without leave", Appears::Pipe, false, -4, platform::kNotRegularFile},
      {"a pipe, with leave", Appears::Pipe, true, -4, platform::kNotRegularFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    testing::writeZip(dir.file("good.zip"), {ZipFixtureEntry::file("a.txt", "new content")});
    const fs::path target = dir.file("new.mpq");
    convert::BuildSettings intruding;
    intruding.sinkFactory = testing::intrudedFileSinks([&c, &target] {
      if (c.appears == Appears::File) testing::writeBytes(target, "another program's file");
      if (c.appears == Appears::Pipe) ::mkfifo(target.c_str(), 0644);
    });
    Build build = openZip(dir.file("good.zip"));
    buildInto(build, target, c.mayReplace, intruding);
    EXPECT_EQ(build.outcome.result(), c.result);
    EXPECT_EQ(build.outcome.systemError, c.systemError);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"good.zip", "new.mpq"}));
    if (c.result == 1) {
      expectArchiveHolds(target, {{"a.txt", "new content"}}, 2);
    } else if (c.appears == Appears::File) {
      EXPECT_EQ(testing::readBytes(target), "another program's file");
    } else {
      EXPECT_TRUE(fs::is_fifo(target));
    }
  }
}

TEST(BuildMpqArchive, AWriteThatFailsHalfWayLeavesTheOldArchiveAndNoTemporaryFile) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("good.zip"), {ZipFixtureEntry::file("a.txt", pattern(200000, 1)),
                                           ZipFixtureEntry::file("b.txt", pattern(200000, 2))});
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  const auto before = dir.entries();

  for (const std::uint64_t budget : {std::uint64_t{100}, std::uint64_t{40000}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(budget);
    // A budget larger than the archive fails only the last step, moving it into place.
    convert::BuildSettings failing;
    failing.sinkFactory = [budget](const char* path,
                                   const mpq::SinkOptions& options) -> std::unique_ptr<mpq::ArchiveSink> {
      auto inner = mpq::createFileSink(path, options);
      if (!inner) return nullptr;
      return std::make_unique<testing::FailingSink>(std::move(inner), budget, /*failCommit=*/true);
    };
    Build build = openZip(dir.file("good.zip"));
    buildInto(build, dir.file("old.mpq"), true, failing);
    EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(convert::BuildError::ArchiveNotWritten));
    EXPECT_EQ(build.outcome.systemError, budget < (std::uint64_t{1} << 40) ? ENOSPC : EIO);
    // The write failed, not the files: none of them is reported as refused.
    EXPECT_TRUE(build.outcome.skipped.empty());
    EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
    EXPECT_EQ(dir.entries(), before);
    EXPECT_TRUE(build.reports.empty() || !build.reports.back().done);
  }
}

// An archive changed on the disk after it was written, before it takes its name, does not take it: the
// build names the first file that no longer reads back as added (or the header or table that does not), the
// earlier archive stays byte for byte and no temporary file is left. Without verification the same archive is
// put in place.
TEST(BuildMpqArchive, AnArchiveChangedBeforeItsRenameIsNotPutInPlace) {
  struct Case {
    const char* what;
    std::uint64_t offset;
    bool fromTables;
    std::u16string differed;
    bool cut = false;  // the file cut to `offset` bytes instead of a byte changed
  };
  const Case cases[] = {
      {"a byte of the first file's first sector", 300, false, u"a.txt"},
      {"the last byte of the (listfile), just before the tables", 1, true, u"(listfile)"},
      // Another program truncating the file while it is read back: told as a difference, never a crash.
      {"the file cut short inside the first file, its tables gone", 300, false, u"(hash table)", true},
      // A header or table that cannot be read back is named as such, never blamed on the first file.
      {"the file cut to nothing, header and tables gone", 0, false, u"(header)", true},
      {"the header's signature", 0, false, u"(header)"},
      {"the hash table's offset sent past the end", 0x13, false, u"(hash table)"},
      {"the block table's entries past the end", 0x1F, false, u"(block table)"},
      // c.bin is read back in stretches on several threads: a change in its last one is found too.
      {"a byte near the end of a file read back in several pieces", 2000, true, u"c.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    testing::writeZip(dir.file("good.zip"), {ZipFixtureEntry::file("a.txt", pattern(200000, 1)),
                                             ZipFixtureEntry::file("b.txt", pattern(200000, 2)),
                                             ZipFixtureEntry::file("c.bin", pattern(2300000, 5))});
    testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
    const auto before = dir.entries();
    for (const bool verify : {true, false}) {
      SCOPED_TRACE(verify);
      convert::BuildSettings changing;
      changing.verify = verify;
      changing.sinkFactory = c.cut ? testing::cutBeforeReadBack(dir.path(), c.offset)
                                   : testing::changedBeforeReadBack(dir.path(), c.offset, c.fromTables);
      Build build = openZip(dir.file("good.zip"));
      buildInto(build, dir.file("old.mpq"), true, changing);
      if (verify) {
        EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(convert::BuildError::NotVerified));
        EXPECT_EQ(build.outcome.notVerified, c.differed);
        EXPECT_FALSE(build.outcome.verified);
        ASSERT_EQ(build.outcome.entries.size(), 3u);
        for (const convert::EntryRecord& record : build.outcome.entries) {
          EXPECT_EQ(record.fate, convert::EntryRecord::Fate::Added);
          EXPECT_FALSE(record.sizeInArchiveKnown);  // no archive took the name
        }
        EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
        EXPECT_EQ(dir.entries(), before);
        EXPECT_TRUE(build.reports.empty() || !build.reports.back().done);
      } else {
        // Never read back: the changed archive takes the name, as it did before verification existed.
        EXPECT_EQ(build.outcome.result(), 3);
        EXPECT_NE(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
        EXPECT_TRUE(build.outcome.notVerified.empty());
        EXPECT_FALSE(build.outcome.verified);
      }
    }
  }
}

// A normal conversion in every game format, with and without "(attributes)", reads back as written; a
// file of more than 1 MiB is read back in pieces, on several threads.
TEST(BuildMpqArchive, EveryGameFormatReadsBackAsWritten) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("good.zip"), {ZipFixtureEntry::file("a.txt", pattern(20000, 3)),
                                           ZipFixtureEntry::file("music/theme.mp3", pattern(9000, 4)),
                                           ZipFixtureEntry::file("empty.txt", ""),
                                           ZipFixtureEntry::file("big.bin", pattern(2300000, 6))});
  for (const convert::GameFormatName& known : convert::gameFormatNames()) {
    for (const bool attributes : {false, true}) {
      SCOPED_TRACE(std::string(known.name) + (attributes ? " with (attributes)" : ""));
      convert::BuildSettings settings;
      settings.format = {known.format, attributes};
      Build build = openZip(dir.file("good.zip"));
      buildInto(build, dir.file("new.mpq"), true, settings);
      EXPECT_EQ(build.outcome.result(), 4);
      EXPECT_TRUE(build.outcome.notVerified.empty());
      ASSERT_GE(build.reports.size(), 2u);
      EXPECT_EQ(build.reports[build.reports.size() - 2], Report::verifyingOf(4));
    }
  }
}

// The outcome holds a record per file entry: for each file added, the compression, the block flags and
// the size in the archive as StormLib reads them; for each skipped, its place among the skipped; and
// the archive's hash table size, in every game format.
TEST(BuildMpqArchive, EveryEntryHasARecordThatAgreesWithTheArchive) {
  testing::ScratchDir dir;
  ZipFixtureEntry damaged = ZipFixtureEntry::file("bad.txt", "its checksum is wrong");
  damaged.crc = ~testing::crc32Of(damaged.content);
  testing::writeZip(
      dir.file("mixed.zip"),
      {ZipFixtureEntry::file("a.txt", pattern(20000, 3)), ZipFixtureEntry::file("(listfile)", "reserved"),
       damaged, ZipFixtureEntry::file("intro.smk", pattern(9000, 4)), ZipFixtureEntry::file("A.TXT", "taken"),
       ZipFixtureEntry::file("sound.wav", pattern(5000, 5))});
  const std::vector<std::string> archivedNames = {"a.txt", "", "", "intro.smk", "", "sound.wav"};
  const std::vector<std::int32_t> skippedIndex = {-1, 0, 1, -1, 2, -1};
  for (const convert::GameFormatName& known : convert::gameFormatNames()) {
    SCOPED_TRACE(known.name);
    convert::BuildSettings settings;
    settings.format.game = known.format;
    Build build = openZip(dir.file("mixed.zip"));
    buildInto(build, dir.file("mixed.mpq"), true, settings);
    ASSERT_EQ(build.outcome.result(), 3);
    EXPECT_TRUE(build.outcome.verified);
    testing::StormArchive archive(dir.file("mixed.mpq"));
    ASSERT_TRUE(archive.isOpen());
    EXPECT_EQ(static_cast<std::uint32_t>(build.outcome.hashTableSize), archive.hashTableSize());
    ASSERT_EQ(build.outcome.entries.size(), archivedNames.size());
    for (std::size_t i = 0; i < archivedNames.size(); ++i) {
      SCOPED_TRACE(i);
      const convert::EntryRecord& record = build.outcome.entries[i];
      EXPECT_EQ(record.skippedIndex, skippedIndex[i]);
      if (archivedNames[i].empty()) {
        EXPECT_EQ(record.fate, convert::EntryRecord::Fate::Skipped);
        continue;
      }
      ASSERT_EQ(record.fate, convert::EntryRecord::Fate::Added);
      const auto info = archive.fileInfo(archivedNames[i]);
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(record.blockFlags, info->flags);
      EXPECT_TRUE(record.sizeInArchiveKnown);
      EXPECT_EQ(record.sizeInArchive, info->compressedSize);
      const std::uint32_t method = info->flags & 0x300;
      const convert::FileCompression expected = method == 0x100 ? convert::FileCompression::Implode
                                                : method == 0   ? convert::FileCompression::Stored
                                                : known.format == convert::GameFormat::Classic ||
                                                        known.format == convert::GameFormat::War3Map ||
                                                        known.format == convert::GameFormat::Wow
                                                    ? convert::FileCompression::Zlib
                                                    : convert::FileCompression::Pkware;
      EXPECT_EQ(record.compression, expected);
    }
  }
}

// A build that ends before it reaches the entries has no records and no hash table.
TEST(BuildMpqArchive, ABuildRefusedBeforeItBeganHasNoRecords) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("one.zip"), {ZipFixtureEntry::file("a.txt", "a")});
  Build build = openZip(dir.file("one.zip"));
  buildInto(build, dir.file("no") / "such" / "x.mpq");
  EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(convert::BuildError::ArchiveNotCreated));
  EXPECT_TRUE(build.outcome.entries.empty());
  EXPECT_EQ(build.outcome.hashTableSize, 0);
  EXPECT_FALSE(build.outcome.verified);
}

// A sink that tells, once it has committed, that the archive could not take the owner of the file it
// replaced, as the file sink tells it to a user who may not give a file away.
class OwnerRefusingSink final : public mpq::ArchiveSink {
 public:
  OwnerRefusingSink(std::unique_ptr<mpq::ArchiveSink> inner, int* ownerNotKept)
      : m_inner(std::move(inner)), m_ownerNotKept(ownerNotKept) {}
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return m_inner->writeAt(offset, bytes);
  }
  bool readBack(const std::function<void(const mpq::ArchiveBytes&)>& use) override {
    return m_inner->readBack(use);
  }
  bool commit() override {
    if (!m_inner->commit()) return false;
    if (m_ownerNotKept != nullptr) *m_ownerNotKept = EPERM;
    return true;
  }

 private:
  std::unique_ptr<mpq::ArchiveSink> m_inner;
  int* m_ownerNotKept;
};

// The build carries up what the sink told of the owner, for the front end to warn of; an archive whose
// owner was kept has nothing to tell.
TEST(BuildMpqArchive, AnOwnerTheSinkCouldNotKeepIsInTheOutcome) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("one.zip"), {ZipFixtureEntry::file("a.txt", "a")});
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  convert::BuildSettings refusing;
  refusing.sinkFactory = [](const char* path,
                            const mpq::SinkOptions& options) -> std::unique_ptr<mpq::ArchiveSink> {
    auto inner = mpq::createFileSink(path, options);
    if (!inner) return nullptr;
    return std::make_unique<OwnerRefusingSink>(std::move(inner), options.ownerNotKept);
  };
  Build build = openZip(dir.file("one.zip"));
  buildInto(build, dir.file("old.mpq"), true, refusing);
  EXPECT_EQ(build.outcome.result(), 1);
  EXPECT_EQ(build.outcome.ownerNotKept, EPERM);
  EXPECT_EQ(testing::archiveDifferences(dir.file("old.mpq"), {{"a.txt", "a"}}), std::vector<std::string>{});

  // The file sink itself, replacing a file of the same owner.
  buildInto(build, dir.file("old.mpq"));
  EXPECT_EQ(build.outcome.result(), 1);
  EXPECT_EQ(build.outcome.ownerNotKept, 0);
}

// The hash table is sized from the file entries themselves, the caller's count of them not asked for:
// three files and the "(listfile)" fill a table of four slots, every one of them taken.
TEST(BuildMpqArchive, TheHashTableIsSizedForEveryFileEntry) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("three.zip"), {ZipFixtureEntry::file("a", "1"), ZipFixtureEntry::file("b", "2"),
                                            ZipFixtureEntry::file("c", "3")});
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  Build build = openZip(dir.file("three.zip"));
  buildInto(build, dir.file("old.mpq"));
  EXPECT_EQ(build.outcome.error, std::nullopt);
  EXPECT_EQ(build.outcome.filesAdded, 3);
  EXPECT_EQ(build.outcome.hashTableSize, 4);
  expectArchiveHolds(dir.file("old.mpq"), {{"a", "1"}, {"b", "2"}, {"c", "3"}}, 4);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"old.mpq", "three.zip"}));
}

TEST(BuildMpqArchive, ReplacesAnExistingArchiveOnlyWhenComplete) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("good.zip"), {ZipFixtureEntry::file("a.txt", "new content")});
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  const Build build = convertZip(dir.file("good.zip"), dir.file("old.mpq"));
  EXPECT_EQ(build.outcome.result(), 1);
  expectArchiveHolds(dir.file("old.mpq"), {{"a.txt", "new content"}}, 2);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"good.zip", "old.mpq"}));
}

using testing::RawZipEntry;
using testing::RawZipOptions;
using testing::Zip64Fields;

struct RawZipCase {
  const char* what;
  RawZipOptions options;
};

TEST(BuildMpqArchive, Zip64AndStubbedArchivesConvertByteForByte) {
  const RawZipCase cases[] = {
      {"sizes in ZIP64 extra fields, as zip -fz writes them", {Zip64Fields::SizesLikeZipFz, false, {}, ""}},
      {"every size and offset in ZIP64 fields, and ZIP64 end records",
       {Zip64Fields::Everything, true, {}, ""}},
      {"the same behind a self-extractor's stub",
       {Zip64Fields::Everything, true, {}, std::string(3000, 'x')}},
      {"a classic ZIP behind a stub", {Zip64Fields::None, false, {}, "MZ"}},
      {"an end record that counts 1 of the 4 entries", {Zip64Fields::None, false, 1, ""}},
  };
  const std::string text = pattern(70000, 4);
  const std::string binary = pattern(5000, 5);
  const std::vector<RawZipEntry> entries = {
      {"a.txt", text, testing::kDeflated, {}, {}},
      {"dir/b.bin", binary, testing::kStored, {}, {}},
      {"dir/", "", testing::kStored, {}, {}},
      {"c.txt", "the last one", testing::kDeflated, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    testing::writeBytes(dir.file("zip64.zip"), testing::rawZip(entries, c.options));
    const Build build = convertZip(dir.file("zip64.zip"), dir.file("zip64.mpq"));
    EXPECT_EQ(build.fileCount, 3);
    EXPECT_EQ(build.outcome.result(), 3);
    EXPECT_TRUE(build.outcome.skipped.empty());
    expectArchiveHolds(dir.file("zip64.mpq"),
                       {{"a.txt", text}, {"dir\\b.bin", binary}, {"c.txt", "the last one"}},
                       convert::HashTableSizeFor(3 + 1));
  }
}

TEST(BuildMpqArchive, EntriesOverlappingAnEarlierEntrysDataAreSkippedUnread) {
  // Catalogue records over one local header, as a non-recursive ZIP bomb has them: only the first is
  // read, however many records point at the data.
  const std::string bomb = std::string(1 << 20, 'B');
  const std::vector<RawZipEntry> entries = {
      {"bomb0.bin", bomb, testing::kDeflated, {}, {}},
      {"bomb1.bin", "", testing::kDeflated, {}, 0},
      {"plain.txt", "an ordinary file", testing::kStored, {}, {}},
      {"bomb2.bin", "", testing::kDeflated, {}, 0},
      {"copy.txt", "", testing::kStored, {}, 2},
      {"bombs.bin", "", testing::kDeflated, {}, 0},
  };
  testing::ScratchDir dir;
  testing::writeBytes(dir.file("bomb.zip"), testing::rawZip(entries));
  const Build build = convertZip(dir.file("bomb.zip"), dir.file("bomb.mpq"));

  EXPECT_EQ(build.outcome.result(), 2);
  std::vector<std::pair<std::int32_t, SkipReason>> skips;
  for (const auto& s : build.outcome.skipped) skips.emplace_back(s.index, s.reason);
  EXPECT_EQ(skips, (std::vector<std::pair<std::int32_t, SkipReason>>{{1, SkipReason::OverlapsAnother},
                                                                     {3, SkipReason::OverlapsAnother},
                                                                     {4, SkipReason::OverlapsAnother},
                                                                     {5, SkipReason::OverlapsAnother}}));
  EXPECT_STREQ(convert::describe(SkipReason::OverlapsAnother), "its data overlaps another entry's");
  expectArchiveHolds(dir.file("bomb.mpq"), {{"bomb0.bin", bomb}, {"plain.txt", "an ordinary file"}},
                     convert::HashTableSizeFor(6 + 1));
}

// A first entry whose catalogue record states too large a compressed size, running into the local
// header of the entry after it or past the file's end, costs the entries after it nothing: they are added
// byte for byte, as unzip extracts them. A deflated one whose stream ends where it should is added too.
TEST(BuildMpqArchive, ACompressedSizeThatLiesCostsNoOtherEntryItsPlace) {
  struct LieCase {
    const char* what;
    std::uint16_t method;
    std::uint32_t statedSize;  // 0: the true size and 10 bytes
    bool firstAdded;
  };
  const LieCase cases[] = {
      {"deflated, far too large", testing::kDeflated, 100000000, false},
      {"deflated, 10 bytes too large", testing::kDeflated, 0, true},
      {"stored, far too large", testing::kStored, 100000000, false},
      {"stored, 10 bytes too large", testing::kStored, 0, false},
  };
  const std::string a = pattern(5000, 1);
  const std::string b = pattern(3000, 2);
  const std::string c = "the third entry, stored";
  for (const LieCase& lie : cases) {
    SCOPED_TRACE(lie.what);
    testing::ScratchDir dir;
    testing::writeZip(dir.file("lie.zip"),
                      {ZipFixtureEntry::file("a.bin", a, lie.method), ZipFixtureEntry::file("b.bin", b),
                       ZipFixtureEntry::file("c.txt", c, testing::kStored)});
    std::string image = testing::readBytes(dir.file("lie.zip"));
    const std::size_t sizeField = testing::locateRecords(image).centralHeaders.at(0) + 20;
    std::uint32_t trueSize = 0;
    for (int i = 3; i >= 0; --i) trueSize = trueSize << 8 | static_cast<unsigned char>(image[sizeField + i]);
    testing::putLe32(image, sizeField, lie.statedSize != 0 ? lie.statedSize : trueSize + 10);
    testing::writeBytes(dir.file("lie.zip"), image);

    const Build build = convertZip(dir.file("lie.zip"), dir.file("lie.mpq"));
    testing::ArchivedFiles files = {{"b.bin", b}, {"c.txt", c}};
    std::vector<std::pair<std::int32_t, SkipReason>> expectedSkips;
    if (lie.firstAdded) {
      files.insert(files.begin(), {"a.bin", a});
    } else {
      expectedSkips.emplace_back(0, SkipReason::Damaged);
    }
    EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(files.size()));
    std::vector<std::pair<std::int32_t, SkipReason>> skips;
    for (const auto& skipped : build.outcome.skipped) skips.emplace_back(skipped.index, skipped.reason);
    EXPECT_EQ(skips, expectedSkips);
    expectArchiveHolds(dir.file("lie.mpq"), files, convert::HashTableSizeFor(3 + 1));
  }
}

// An overlapped ZIP bomb: the first entry's deflate stream quotes the second entry's local header in a
// stored block and goes on with the second entry's data, so both inflate the same kernel. Whichever
// order the catalogue lists them in, one is added and the other is refused, having read no more than
// the gap before the bytes the first one used.
TEST(BuildMpqArchive, AnOverlappedBombIsRefusedInEitherOrder) {
  const auto le = [](std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  struct BombEntry {
    std::string name;
    std::string content;
    std::size_t compressedSize = 0;
    std::size_t offset = 0;
  };
  const auto localHeader = [&](const BombEntry& part) {
    return le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) +
           le(testing::crc32Of(part.content), 4) + le(part.compressedSize, 4) + le(part.content.size(), 4) +
           le(part.name.size(), 2) + le(0, 2) + part.name;
  };
  const std::string kernel = pattern(200000, 5);
  const std::string deflatedKernel = testing::deflateRaw(kernel);
  BombEntry inner{"inner.bin", kernel, deflatedKernel.size(), 0};
  const std::string innerHeader = localHeader({inner.name, kernel, deflatedKernel.size(), 0});
  const std::string quote =
      std::string(1, '\0') + le(innerHeader.size(), 2) + le(~innerHeader.size() & 0xFFFF, 2);
  BombEntry outer{"outer.bin", innerHeader + kernel,
                  quote.size() + innerHeader.size() + deflatedKernel.size(), 0};
  const std::string outerHeader = localHeader(outer);
  inner.offset = outerHeader.size() + quote.size();
  const std::string body = outerHeader + quote + innerHeader + deflatedKernel;

  for (const bool outerFirst : {true, false}) {
    SCOPED_TRACE(outerFirst ? "outer entry first" : "inner entry first");
    const std::vector<const BombEntry*> order = outerFirst ? std::vector<const BombEntry*>{&outer, &inner}
                                                           : std::vector<const BombEntry*>{&inner, &outer};
    std::string directory;
    for (const BombEntry* part : order) {
      directory += le(0x02014b50, 4) + le(20, 2) + localHeader(*part).substr(4, 26) + le(0, 2) + le(0, 2) +
                   le(0, 2) + le(0, 4) + le(part->offset, 4) + part->name;
    }
    const std::string image = body + directory + le(0x06054b50, 4) + le(0, 4) + le(2, 2) + le(2, 2) +
                              le(directory.size(), 4) + le(body.size(), 4) + le(0, 2);
    testing::ScratchDir dir;
    testing::writeBytes(dir.file("overlap.zip"), image);
    const Build build = convertZip(dir.file("overlap.zip"), dir.file("overlap.mpq"));

    EXPECT_EQ(build.outcome.result(), 1);
    std::vector<std::pair<std::int32_t, SkipReason>> skips;
    for (const auto& skipped : build.outcome.skipped) skips.emplace_back(skipped.index, skipped.reason);
    EXPECT_EQ(skips, (std::vector<std::pair<std::int32_t, SkipReason>>{{1, SkipReason::OverlapsAnother}}));
    expectArchiveHolds(dir.file("overlap.mpq"), {{order[0]->name, order[0]->content}},
                       convert::HashTableSizeFor(2 + 1));
  }
}

TEST(BuildMpqArchive, AFileWhoseTrimmedNameEndsInASlashIsReportedNotDropped) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("notes.zip"), {ZipFixtureEntry::folder("notes/"),
                                            ZipFixtureEntry::file("notes/ ", "a file for every other reader"),
                                            ZipFixtureEntry::file("notes/a.txt", "kept")});
  const Build build = convertZip(dir.file("notes.zip"), dir.file("notes.mpq"));
  EXPECT_EQ(build.fileCount, 2);
  EXPECT_EQ(build.outcome.result(), 1);
  ASSERT_EQ(build.outcome.skipped.size(), 1u);
  EXPECT_EQ(build.outcome.skipped[0].index, 0);
  EXPECT_EQ(build.outcome.skipped[0].entryName, u"notes/");
  EXPECT_EQ(build.outcome.skipped[0].reason, SkipReason::FolderName);
  expectArchiveHolds(dir.file("notes.mpq"), {{"notes\\a.txt", "kept"}}, convert::HashTableSizeFor(2 + 1));
}

TEST(BuildMpqArchive, NamesWithoutAFileNameOrHoldingANulAreRefused) {
  struct NameCase {
    std::string stored;
    std::u16string shown;  // as the catalogue lists it
    SkipReason reason;
  };
  const NameCase cases[] = {
      {"dir\\", u"dir\\", SkipReason::FolderName},
      {"maps/dir\\ ", u"maps/dir\\", SkipReason::FolderName},
      {"\\", u"\\", SkipReason::FolderName},
      {std::string("nul\0x", 5), u"nul x", SkipReason::NulInName},
      {std::string("end.txt\0", 8), u"end.txt", SkipReason::NulInName},
      {std::string("\0start.txt", 10), u"start.txt", SkipReason::NulInName},
  };
  std::vector<ZipFixtureEntry> fixture;
  for (const auto& c : cases) fixture.push_back(ZipFixtureEntry::file(c.stored, "refused"));
  // Beside them, the names they would otherwise have taken or come near.
  fixture.push_back(ZipFixtureEntry::file("dir\\a.txt", "kept"));
  fixture.push_back(ZipFixtureEntry::file("nul x", "kept too"));
  testing::ScratchDir dir;
  testing::writeZip(dir.file("names.zip"), fixture);
  const Build build = convertZip(dir.file("names.zip"), dir.file("names.mpq"));

  EXPECT_EQ(build.fileCount, static_cast<std::int32_t>(std::size(cases)) + 2);
  EXPECT_EQ(build.outcome.result(), 2);
  ASSERT_EQ(build.outcome.skipped.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(build.outcome.skipped[i].index, static_cast<std::int32_t>(i));
    EXPECT_EQ(build.outcome.skipped[i].entryName, cases[i].shown);
    EXPECT_EQ(build.outcome.skipped[i].reason, cases[i].reason);
  }
  EXPECT_STREQ(convert::describe(SkipReason::NulInName), "its name holds a NUL byte");
  expectArchiveHolds(dir.file("names.mpq"), {{"dir\\a.txt", "kept"}, {"nul x", "kept too"}},
                     convert::HashTableSizeFor(static_cast<std::int32_t>(std::size(cases)) + 2 + 1));
}

TEST(BuildMpqArchive, ANameTakenTwiceNamesTheEarlierEntry) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("names.zip"), {ZipFixtureEntry::file("dir/x.txt", "first"),
                                            ZipFixtureEntry::file("dir\\x.txt", "second"),
                                            ZipFixtureEntry::file("DIR/X.TXT", "third")});
  const Build build = convertZip(dir.file("names.zip"), dir.file("names.mpq"));
  EXPECT_EQ(build.outcome.result(), 1);
  ASSERT_EQ(build.outcome.skipped.size(), 2u);
  for (const auto& skipped : build.outcome.skipped) {
    SCOPED_TRACE(platform::toNarrow(skipped.entryName));
    EXPECT_EQ(skipped.reason, SkipReason::DuplicateName);
    EXPECT_EQ(skipped.clashesWith, u"dir/x.txt");
  }
  EXPECT_STREQ(convert::describe(SkipReason::DuplicateName),
               "an earlier file has the same name in the archive");
  expectArchiveHolds(dir.file("names.mpq"), {{"dir\\x.txt", "first"}}, convert::HashTableSizeFor(3 + 1));
}

TEST(BuildMpqArchive, ANameIsTakenOnlyByAFileThatWasAdded) {
  testing::ScratchDir dir;
  ZipFixtureEntry badCrc = ZipFixtureEntry::file("x.txt", "checksum will not match");
  badCrc.crc = ~testing::crc32Of(badCrc.content);
  testing::writeZip(dir.file("names.zip"), {ZipFixtureEntry::file("a.txt", "first"), badCrc,
                                            ZipFixtureEntry::file("X.TXT", "takes the name"),
                                            ZipFixtureEntry::file("x.txt", "too late")});
  const Build build = convertZip(dir.file("names.zip"), dir.file("names.mpq"));
  EXPECT_EQ(build.outcome.result(), 2);
  ASSERT_EQ(build.outcome.skipped.size(), 2u);
  EXPECT_EQ(build.outcome.skipped[0].reason, SkipReason::ChecksumMismatch);
  EXPECT_EQ(build.outcome.skipped[1].index, 3);
  EXPECT_EQ(build.outcome.skipped[1].reason, SkipReason::DuplicateName);
  EXPECT_EQ(build.outcome.skipped[1].clashesWith, u"X.TXT");
  expectArchiveHolds(dir.file("names.mpq"), {{"a.txt", "first"}, {"X.TXT", "takes the name"}},
                     convert::HashTableSizeFor(4 + 1));
}

// Writes `entries` as a ZIP, converts it over an earlier archive and, when the first entry is reported,
// cuts the ZIP `cutPast` bytes after the local header of entry `cutEntry`: the build must stop as the
// ZIP being unreadable, and leave the earlier archive and the folder as they were.
void expectCutStopsTheBuild(const std::vector<ZipFixtureEntry>& entries, std::size_t cutEntry,
                            std::size_t cutPast) {
  testing::ScratchDir dir;
  testing::writeZip(dir.file("cut.zip"), entries);
  const auto layout = testing::locateRecords(testing::readBytes(dir.file("cut.zip")));
  testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
  const auto before = dir.entries();

  Build build = openZip(dir.file("cut.zip"));
  bool cut = false;
  build.outcome = convert::BuildMpqArchive({
      .zipPath = build.zipPath,
      .fileEntries = build.fileEntries,
      .mpqPath = platform::fromNarrow(dir.file("old.mpq").string()),
      .mayReplace = true,
      .progress =
          [&](const convert::Progress&) {
            if (cut) return;
            cut = true;
            ASSERT_EQ(::truncate(dir.file("cut.zip").c_str(),
                                 static_cast<off_t>(layout.localHeaders[cutEntry] + cutPast)),
                      0);
          },
  });
  EXPECT_TRUE(cut);
  EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(convert::BuildError::ZipUnreadable));
  EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
  EXPECT_EQ(dir.entries(), before);
}

TEST(BuildMpqArchive, AZipCutWhileItIsReadStopsTheBuildAndKeepsTheOldArchive) {
  // Each entry is larger than the read-ahead, so the third is read only after the first is added; its
  // data goes, and the catalogue with it.
  const std::size_t size = std::size_t{5} << 20;
  expectCutStopsTheBuild({ZipFixtureEntry::file("a.bin", pattern(size, 1), testing::kStored),
                          ZipFixtureEntry::file("b.bin", pattern(size, 2), testing::kStored),
                          ZipFixtureEntry::file("c.bin", pattern(size, 3), testing::kStored)},
                         2, 100);
}

TEST(BuildMpqArchive, AZipOfSmallEntriesCutWhileItIsReadStopsTheBuild) {
  // Small entries come through the stretches read ahead of them; 16 MiB of them is far more than the
  // reading thread holds ready, so most are still to be read when the ZIP is cut.
  std::vector<ZipFixtureEntry> entries;
  for (unsigned i = 0; i < 1024; ++i) {
    entries.push_back(ZipFixtureEntry::file("f" + std::to_string(i), pattern(16384, i), testing::kStored));
  }
  expectCutStopsTheBuild(entries, 768, 10);
}

}  // namespace
}  // namespace ferrule

namespace ferrule {
namespace {

// Every report of a build, as the build gave it.
std::vector<convert::Progress> everyReport(Build& build, const fs::path& mpqPath,
                                           const convert::BuildSettings& settings = {},
                                           const std::function<void(const convert::Progress&)>& also = {}) {
  std::vector<convert::Progress> reports;
  build.outcome = convert::BuildMpqArchive({
      .zipPath = build.zipPath,
      .fileEntries = build.fileEntries,
      .mpqPath = platform::fromNarrow(mpqPath.string()),
      .mayReplace = true,
      .progress =
          [&](const convert::Progress& p) {
            reports.push_back(p);
            if (also) also(p);
          },
      .settings = settings,
  });
  return reports;
}

// The bytes of a stage move within a large file, never back and never past the stage's work; a ZIP whose
// entries are all skipped moves them too; the read-back counts the bytes of the files added; Done has
// every byte done. Reports of bytes alone repeat the entry they are within.
TEST(BuildMpqArchive, ReportsTheBytesDoneWithinEachStage) {
  testing::ScratchDir dir;
  const std::string large = pattern(3 << 20, 7);
  testing::writeZip(dir.file("big.zip"), {ZipFixtureEntry::file("small.txt", "small"),
                                          ZipFixtureEntry::file("large.bin", large, testing::kStored),
                                          ZipFixtureEntry::file("LARGE.BIN", large, testing::kStored)});
  Build build = openZip(dir.file("big.zip"));
  const std::vector<convert::Progress> reports = everyReport(build, dir.file("big.mpq"));
  ASSERT_EQ(build.outcome.result(), 2);
  const std::uint64_t total = 5 + 2 * large.size();
  std::uint64_t last = 0;
  convert::Progress::Stage stage = convert::Progress::Stage::Adding;
  int withinLarge = 0;
  int whileVerifying = 0;
  for (const convert::Progress& p : reports) {
    if (p.stage != stage) last = 0;
    stage = p.stage;
    EXPECT_LE(p.bytesDone, p.bytesToDo);
    EXPECT_GE(p.bytesDone, last);
    last = p.bytesDone;
    EXPECT_EQ(p.bytesTotal, total);
    if (p.stage == convert::Progress::Stage::Adding) {
      EXPECT_EQ(p.bytesToDo, total);
      if (p.bytesOnly && p.archivedName == u"large.bin") {
        ++withinLarge;
        EXPECT_EQ(p.index, 1);
      }
    } else if (p.stage == convert::Progress::Stage::Verifying) {
      EXPECT_EQ(p.bytesToDo, 5 + large.size());  // the second copy was skipped
      if (p.bytesOnly) ++whileVerifying;
    }
  }
  // 3 MiB in reports every 256 KiB, within the large file and the skipped copy.
  EXPECT_GE(withinLarge, 8);
  EXPECT_GE(whileVerifying, 1);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().stage, convert::Progress::Stage::Done);
  EXPECT_EQ(reports.back().bytesDone, total);
  EXPECT_EQ(reports.back().bytesToDo, total);

  // Every entry skipped: their bytes are done all the same.
  testing::writeZip(dir.file("skipped.zip"), {ZipFixtureEntry::file("(listfile)", pattern(1 << 20, 1)),
                                              ZipFixtureEntry::file("(attributes)", pattern(1 << 20, 2))});
  Build skipped = openZip(dir.file("skipped.zip"));
  const std::vector<convert::Progress> skippedReports = everyReport(skipped, dir.file("skipped.mpq"));
  EXPECT_EQ(skipped.outcome.result(), 0);
  std::vector<std::uint64_t> addingBytes;
  for (const convert::Progress& p : skippedReports) {
    if (p.stage == convert::Progress::Stage::Adding) addingBytes.push_back(p.bytesDone);
  }
  EXPECT_EQ(addingBytes, (std::vector<std::uint64_t>{std::uint64_t{1} << 20, std::uint64_t{2} << 20}));
}

// A stop, requested before the build, between entries, within a large file or while the archive is
// read back, ends the build with Cancelled: the earlier archive is unchanged and nothing is left behind.
TEST(BuildMpqArchive, ACancelLeavesTheOldArchiveAndNoTemporaryFile) {
  testing::ScratchDir dir;
  writeLargeZipBesideEarlierArchive(dir);
  const auto before = dir.entries();
  struct Case {
    const char* when;
    std::function<bool(const convert::Progress&)> cancelsAt;
  };
  const std::vector<Case> cases = {
      {"before the build", nullptr},
      {"at the second entry", [](const convert::Progress& p) { return !p.bytesOnly && p.index == 1; }},
      {"within the large file",
       [](const convert::Progress& p) {
         return p.bytesOnly && p.stage == convert::Progress::Stage::Adding && p.archivedName == u"large.bin";
       }},
      {"while reading back",
       [](const convert::Progress& p) { return p.stage == convert::Progress::Stage::Verifying; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    std::stop_source stop;
    if (c.cancelsAt == nullptr) stop.request_stop();
    convert::BuildSettings settings;
    settings.stop = stop.get_token();
    Build build = openZip(dir.file("big.zip"));
    bool cancelled = stop.stop_requested();
    bool laterEntryReported = false;
    const auto reports = everyReport(build, dir.file("old.mpq"), settings, [&](const convert::Progress& p) {
      if (cancelled && p.archivedName == u"z.txt") laterEntryReported = true;
      if (!cancelled && c.cancelsAt(p)) cancelled = stop.request_stop();
    });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(convert::BuildError::Cancelled));
    EXPECT_FALSE(laterEntryReported);
    EXPECT_TRUE(reports.empty() || reports.back().stage != convert::Progress::Stage::Done);
    EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
    EXPECT_EQ(dir.entries(), before);
  }
}

// Whatever unforeseen is thrown inside the build, here by the caller's own progress sink at the first
// entry, within a large file or while the archive is read back, ends it with Internal and the text of
// what was thrown: the earlier archive is unchanged and nothing is left behind.
TEST(BuildMpqArchive, AnUnforeseenExceptionEndsTheBuildAsInternalWithItsText) {
  {
    const convert::BuildRequest request;
    static_assert(noexcept(convert::BuildMpqArchive(request)));
  }
  testing::ScratchDir dir;
  writeLargeZipBesideEarlierArchive(dir);
  const auto before = dir.entries();
  struct Case {
    const char* when;
    std::function<bool(const convert::Progress&)> throwsAt;
  };
  const std::vector<Case> cases = {
      {"at the first entry", [](const convert::Progress& p) { return !p.bytesOnly && p.index == 0; }},
      {"within the large file",
       [](const convert::Progress& p) {
         return p.bytesOnly && p.stage == convert::Progress::Stage::Adding && p.archivedName == u"large.bin";
       }},
      {"while reading back",
       [](const convert::Progress& p) { return p.stage == convert::Progress::Stage::Verifying; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Build build = openZip(dir.file("big.zip"));
    bool thrown = false;
    everyReport(build, dir.file("old.mpq"), {}, [&](const convert::Progress& p) {
      if (!thrown && c.throwsAt(p)) {
        thrown = true;
        throw std::runtime_error("the sink broke");
      }
    });
    EXPECT_TRUE(thrown);
    EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(convert::BuildError::Internal));
    EXPECT_EQ(build.outcome.internalError, "the sink broke");
    EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
    EXPECT_EQ(dir.entries(), before);
  }
}

// The caller's mayTakeName is asked once, on the build's thread, when the archive is complete (and read
// back, when asked for) and not yet under the target's name: the earlier archive is still there, the new
// one beside it. Refused, the build ends with Cancelled, the earlier archive unchanged and nothing left
// behind; agreed, the archive takes its name. An archive that does not read back as written never asks.
TEST(BuildMpqArchive, TheArchiveTakesItsNameOnlyWhenTheCallerAgrees) {
  struct Case {
    const char* what;
    bool verify;
    bool agrees;
    bool changed;  // a byte of the archive changed before it is read back
  };
  const Case cases[] = {
      {"read back, agreed", true, true, false},          {"read back, refused", true, false, false},
      {"not read back, agreed", false, true, false},     {"not read back, refused", false, false, false},
      {"read back and found changed", true, true, true},
  };
  const std::string a = pattern(200000, 1);
  const std::string b = pattern(200000, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    testing::writeZip(dir.file("good.zip"),
                      {ZipFixtureEntry::file("a.txt", a), ZipFixtureEntry::file("b.txt", b)});
    testing::writeBytes(dir.file("old.mpq"), "the user's earlier archive");
    const auto before = dir.entries();
    Build build = openZip(dir.file("good.zip"));
    convert::BuildSettings settings;
    settings.verify = c.verify;
    if (c.changed) settings.sinkFactory = testing::changedBeforeReadBack(dir.path(), 300, false);
    int asked = 0;
    const std::thread::id caller = std::this_thread::get_id();
    settings.mayTakeName = [&] {
      ++asked;
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
      EXPECT_EQ(dir.entries().size(), before.size() + 1);
      // The read-back, when asked for, has been reported; the end has not.
      EXPECT_FALSE(build.reports.empty());
      if (!build.reports.empty()) {
        EXPECT_EQ(build.reports.back().verifying, c.verify);
        EXPECT_FALSE(build.reports.back().done);
      }
      return c.agrees;
    };
    buildInto(build, dir.file("old.mpq"), true, settings);
    if (c.changed) {
      EXPECT_EQ(asked, 0);
      EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(convert::BuildError::NotVerified));
    } else {
      EXPECT_EQ(asked, 1);
    }
    if (c.agrees && !c.changed) {
      EXPECT_EQ(build.outcome.result(), 2);
      EXPECT_EQ(testing::archiveDifferences(dir.file("old.mpq"), {{"a.txt", a}, {"b.txt", b}}),
                std::vector<std::string>{});
      ASSERT_FALSE(build.reports.empty());
      EXPECT_TRUE(build.reports.back().done);
    } else {
      if (!c.changed) {
        EXPECT_EQ(build.outcome.result(), static_cast<std::int32_t>(convert::BuildError::Cancelled));
      }
      EXPECT_EQ(testing::readBytes(dir.file("old.mpq")), "the user's earlier archive");
      EXPECT_EQ(dir.entries(), before);
      EXPECT_TRUE(build.reports.empty() || !build.reports.back().done);
    }
  }
}

}  // namespace
}  // namespace ferrule
