#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli_runner.h"
#include "storm/storm_oracle.h"
#include "zip/scratch_dir.h"
#include "zip/zip_fixture.h"

namespace {

namespace fixture = ferrule::testing;
using fixture::ZipFixtureEntry;
namespace fs = std::filesystem;

// A ZIP of two files and a folder, and the archive ferrule-convert makes of it.
struct ConvertCli : ::testing::Test {
  fixture::ScratchDir dir;
  fs::path zip = dir.file("pack.zip");
  fs::path mpq = dir.file("pack.mpq");

  void SetUp() override {
    fixture::writeZip(zip, {ZipFixtureEntry::file("readme.txt", "hello"), ZipFixtureEntry::folder("maps/"),
                            ZipFixtureEntry::file("maps/a.txt", std::string(9000, 'a'), fixture::kStored)});
  }

  void expectConverted(const fs::path& path) {
    ferrule::test::StormArchive archive(path);
    ASSERT_TRUE(archive.isOpen());
    const auto readme = archive.readFile("readme.txt");
    const auto map = archive.readFile("maps\\a.txt");
    ASSERT_TRUE(readme && map);
    EXPECT_EQ(std::string(readme->begin(), readme->end()), "hello");
    EXPECT_EQ(map->size(), 9000u);
  }
};

TEST_F(ConvertCli, WritesTheArchiveBesideItsZipUnderTheProposedName) {
  const auto r = fixture::runConvert({zip.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2 files were added to " + mpq.string() + "\n");
  // Not a terminal: one plain line per file.
  EXPECT_EQ(r.err, "adding readme.txt (1/2)\nadding maps\\a.txt (2/2)\n");
  expectConverted(mpq);
}

TEST_F(ConvertCli, QuietShowsNoProgress) {
  const auto r = fixture::runConvert({"--quiet", zip.string(), "-o", dir.file("out.mpq").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectConverted(dir.file("out.mpq"));
}

TEST_F(ConvertCli, AnExistingArchiveIsReplacedOnlyWithForce) {
  fixture::writeBytes(mpq, "earlier archive");
  auto r = fixture::runConvert({"-q", zip.string()});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "ferrule-convert: " + mpq.string() + " already exists; give --force to replace it\n");
  EXPECT_EQ(fixture::readBytes(mpq), "earlier archive");

  r = fixture::runConvert({"-q", "--force", zip.string()});
  EXPECT_EQ(r.status, 0);
  expectConverted(mpq);

  r = fixture::runConvert({"-q", "--force", zip.string(), "-o", zip.string()});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(fixture::readBytes(zip).substr(0, 2), "MP");
}

TEST_F(ConvertCli, SkippedEntriesAreNamedWithTheirReason) {
  ZipFixtureEntry badCrc = ZipFixtureEntry::file("bad\x1b.txt", "checksum will not match");
  badCrc.crc = ~fixture::crc32Of(badCrc.content);
  fixture::writeZip(zip, {ZipFixtureEntry::file("dir/good.txt", "fine"), badCrc,
                          ZipFixtureEntry::file("DIR\\GOOD.TXT", ""), ZipFixtureEntry::file("notes/ ", "")});
  const auto r = fixture::runConvert({"-q", zip.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "1 files were added to " + mpq.string() + "\n3 of 4 files were skipped\n");
  EXPECT_EQ(
      r.err,
      "skipped: bad?.txt: damaged data (checksum does not match)\n"
      "skipped: DIR\\GOOD.TXT: an earlier file has the same name in the archive: dir/good.txt\n"
      "skipped: notes/: its name ends in \"/\" once trimmed, which is no valid file name in the archive\n");
}

TEST_F(ConvertCli, EachFailureHasItsOwnStatus) {
  fixture::writeBytes(dir.file("text.zip"), "not an archive");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"missing ZIP",
       {dir.file("gone.zip").string()},
       3,
       "ferrule-convert: " + dir.file("gone.zip").string() + ": the ZIP file does not exist\n"},
      {"not a ZIP",
       {dir.file("text.zip").string()},
       4,
       "ferrule-convert: " + dir.file("text.zip").string() +
           ": ERROR: Opened the ZIP but didn't found valid files on it.\n"},
      {"no folder for the archive",
       {zip.string(), "-o", dir.file("none/x.mpq").string()},
       6,
       "ferrule-convert: " + dir.file("none/x.mpq").string() + ": the MPQ archive cannot be created there\n"},
      {"a folder in the archive's place",
       {zip.string(), "-o", dir.path().string()},
       6,
       "ferrule-convert: " + dir.path().string() + ": the MPQ archive cannot be created there\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto arguments = c.arguments;
    arguments.insert(arguments.begin(), "-q");
    const auto r = fixture::runConvert(arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ConvertCli, SeveralZipsAreEachConvertedAndTheWorstStatusWins) {
  fixture::writeZip(dir.file("second.zip"), {ZipFixtureEntry::file("b.txt", "b")});
  const auto r = fixture::runConvert(
      {"-q", zip.string(), dir.file("gone.zip").string(), dir.file("second.zip").string()});
  EXPECT_EQ(r.status, 3);
  expectConverted(mpq);
  EXPECT_TRUE(fs::exists(dir.file("second.mpq")));
}

}  // namespace
