/*
 * openZipFileEntries lists a ZIP into a vector of its file entries, dropping folder entries and
 * keeping catalogue order, and returns a status with the count. The tests build ZIPs, empty and
 * text files, folders, links and a pipe in a scratch folder and check the status each path gives.
 * They also check that a failed open leaves the caller's vector as it was.
 */
#include "frontend/zip_file_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ferrule/narrow_text.h"
#include "scratch/scratch_dir.h"
#include "zip/zip_fixture.h"

namespace ferrule::frontend {
namespace {

using testing::ZipFixtureEntry;

// Names in entry order, so results compare as one vector.
std::vector<std::u16string> namesOf(const std::vector<zip::ZipEntry>& entries) {
  std::vector<std::u16string> names;
  for (const zip::ZipEntry& entry : entries) names.push_back(entry.EntryName);
  return names;
}

TEST(OpenZipFileEntries, KeepsTheFileEntriesOnly) {
  const testing::ScratchDir dir;
  testing::writeZip(dir.file("pack.zip"),
                    {ZipFixtureEntry::folder("docs/"), ZipFixtureEntry::file("docs/a.txt", "a"),
                     ZipFixtureEntry::file("b.txt", "b")});
  std::u16string path = platform::fromNarrow(dir.file("pack.zip").string());
  std::vector<zip::ZipEntry> files;
  // The folder entry docs/ is dropped; the two files keep their order.
  const ZipOpenResult opened = openZipFileEntries(path, files);
  EXPECT_EQ(opened.status, ZipOpenStatus::Opened);
  EXPECT_EQ(opened.fileCount, 2);
  EXPECT_EQ(namesOf(files), (std::vector<std::u16string>{u"docs/a.txt", u"b.txt"}));

  // A ZIP of folders only still opens, with count 0, and replaces the earlier entries with none;
  // this is told apart from NoEntries below.
  testing::writeZip(dir.file("folders.zip"),
                    {ZipFixtureEntry::folder("a/"), ZipFixtureEntry::folder("a/b/")});
  path = platform::fromNarrow(dir.file("folders.zip").string());
  const ZipOpenResult folders = openZipFileEntries(path, files);
  EXPECT_EQ(folders.status, ZipOpenStatus::Opened);
  EXPECT_EQ(folders.fileCount, 0);
  EXPECT_TRUE(files.empty());
}

// Each failure is told by what stands at the path, and leaves the file entries of an earlier ZIP as they
// were.
TEST(OpenZipFileEntries, AFailureSaysWhatStandsThereAndKeepsTheEarlierEntries) {
  const testing::ScratchDir dir;
  testing::writeZip(dir.file("good.zip"), {ZipFixtureEntry::file("kept.txt", "k")});
  testing::writeBytes(dir.file("empty.zip"), "");
  testing::writeBytes(dir.file("text.zip"), "not an archive\n");
  std::filesystem::create_directory(dir.file("folder.zip"));
  // Links are judged by their targets: a link to a folder is Folder, and a link to nothing is
  // Missing.
  std::filesystem::create_directory_symlink(dir.file("folder.zip"), dir.file("link-to-folder.zip"));
  std::filesystem::create_symlink(dir.file("missing.zip"), dir.file("dangling.zip"));
  ASSERT_EQ(::mkfifo(dir.file("pipe.zip").c_str(), 0600), 0);

  // Behind a stub, as a self-extracting archive has one, a catalogue without entries is read, and told
  // apart from a file that is no ZIP.
  testing::writeZip(dir.file("no-entries.zip"), {}, "only a comment");
  // Reads the written ZIP back and writes it again with "stub" in front.
  testing::writeBytes(dir.file("no-entries.zip"), "stub" + testing::readBytes(dir.file("no-entries.zip")));

  struct Case {
    const char* name;
    ZipOpenStatus status;
  };
  const Case cases[] = {
      {"missing.zip", ZipOpenStatus::Missing}, {"dangling.zip", ZipOpenStatus::Missing},
      {"folder.zip", ZipOpenStatus::Folder},   {"link-to-folder.zip", ZipOpenStatus::Folder},
      {"pipe.zip", ZipOpenStatus::NotAFile},   {"empty.zip", ZipOpenStatus::Unreadable},
      {"text.zip", ZipOpenStatus::Unreadable}, {"no-entries.zip", ZipOpenStatus::NoEntries},
  };
  const std::vector<std::u16string> earlier{u"kept.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first fills files from good.zip, so the failed open after it can be checked for
    // leaving kept.txt in place.
    std::u16string good = platform::fromNarrow(dir.file("good.zip").string());
    std::vector<zip::ZipEntry> files;
    ASSERT_EQ(openZipFileEntries(good, files).status, ZipOpenStatus::Opened);

    std::u16string path = platform::fromNarrow(dir.file(c.name).string());
    const ZipOpenResult opened = openZipFileEntries(path, files);
    EXPECT_EQ(opened.status, c.status);
    // Every failure reports a count of 0.
    EXPECT_EQ(opened.fileCount, 0);
    EXPECT_EQ(namesOf(files), earlier);
  }
  // An empty path counts as Missing.
  std::u16string noPath;
  std::vector<zip::ZipEntry> files;
  EXPECT_EQ(openZipFileEntries(noPath, files).status, ZipOpenStatus::Missing);
}

}  // namespace
}  // namespace ferrule::frontend
