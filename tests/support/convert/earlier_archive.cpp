/*
 * Sets up and checks a conversion that replaces an earlier archive. The constructor writes the ZIP
 * and "old.mpq" into a scratch folder and records the folder's entries. request and build run the
 * conversion with the caller's settings, and the two expect methods check an outcome afterwards.
 * The second restores "old.mpq", so one fixture serves run after run, one per failure point.
 */
#include "convert/earlier_archive.h"

#include <gtest/gtest.h>

#include "ferrule/narrow_text.h"
#include "storm/storm_oracle.h"
#include "zip/file_entries.h"
#include "zip/zip_fixture.h"

namespace ferrule::testing {
namespace {

constexpr char kEarlier[] = "the user's earlier archive";

}  // namespace

ConversionOverEarlierArchive::ConversionOverEarlierArchive() {
  writeZip(m_dir.file("a.zip"), {ZipFixtureEntry::file("a.txt", std::string(20000, 'a')),
                                 ZipFixtureEntry::file("b.txt", "b", kStored)});
  writeBytes(m_dir.file("old.mpq"), kEarlier);
  m_zipPath = platform::fromNarrow(m_dir.file("a.zip").string());
  m_mpqPath = platform::fromNarrow(m_dir.file("old.mpq").string());
  m_files = fileEntriesOf(m_dir.file("a.zip"));
  EXPECT_EQ(m_files.size(), 2u);
  // Taken after every file is written, so a temporary file or folder that a failed build leaves
  // behind shows up in the comparison after an out-of-memory build.
  m_before = m_dir.entries();
}

convert::BuildRequest ConversionOverEarlierArchive::request(const convert::BuildSettings& settings) const {
  return {.zipPath = m_zipPath,
          .fileEntries = m_files,
          .mpqPath = m_mpqPath,
          .mayReplace = true,
          .settings = settings};
}

convert::BuildOutcome ConversionOverEarlierArchive::build(const convert::BuildSettings& settings) const {
  return convert::BuildMpqArchive(request(settings));
}

void ConversionOverEarlierArchive::expectOutOfMemoryAndAllAsItWas(
    const convert::BuildOutcome& outcome) const {
  EXPECT_EQ(outcome.result(), static_cast<std::int32_t>(convert::BuildError::OutOfMemory));
  EXPECT_EQ(readBytes(m_dir.file("old.mpq")), kEarlier);
  EXPECT_EQ(m_dir.entries(), m_before);
}

void ConversionOverEarlierArchive::expectWholeArchiveThenPutBack(const convert::BuildOutcome& outcome) const {
  EXPECT_EQ(outcome.result(), 2);
  if (const StormArchive archive(m_dir.file("old.mpq")); archive.isOpen()) {
    EXPECT_EQ(archive.verifyArchive(), 0u);
    EXPECT_TRUE(archive.readFile("a.txt") == std::vector<std::uint8_t>(20000, 'a'));
  } else {
    ADD_FAILURE() << "StormLib cannot open the archive: " << archive.openError();
  }
  // Restores the user's bytes, so the next run starts from the folder that m_before recorded.
  writeBytes(m_dir.file("old.mpq"), kEarlier);
}

}  // namespace ferrule::testing
