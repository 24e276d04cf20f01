// An entry added or compared a piece at a time, as every entry of a size past the stream threshold is,
// gives what it gives read whole, with the reading thread handing the pieces over: the same archive and
// outcome, the same --check verdicts, and a stop within a streamed file ends the build cleanly. The
// threshold is lowered so that small fixtures stream: to 0, where every entry streams, and to 1 MiB, where
// streamed and whole entries take turns. These run in one format; streamed_formats_test runs the same
// sources in every other one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/check_archive.h"
#include "ferrule/convert.h"
#include "ferrule/file_source.h"
#include "ferrule/game_format.h"
#include "ferrule/narrow_text.h"
#include "scratch/scratch_dir.h"
#include "storm/archive_holds.h"
#include "streamed_fixture.h"
#include "zip/file_entries.h"
#include "zip/zip_fixture.h"

namespace {

using namespace ferrule;
namespace fixture = ferrule::testing;
using convert::SkipReason;
using fixture::ArchiveInMemory;
using fixture::convertWith;
using fixture::described;
using fixture::kMiB;
using fixture::noisyText;
using fixture::ZipFixtureEntry;
using fixture::zipRequest;

constexpr convert::ArchiveFormat kClassic[] = {{convert::GameFormat::Classic, false}};

TEST(StreamedEntries, AZipGivesTheSameArchiveOutcomeAndCheckStreamedAsWhole) {
  fixture::expectMixedZipStreamsAsWhole(kClassic);
}

TEST(StreamedEntries, AZipWhoseEntriesOverlapGivesTheSameOutcomeStreamedAsWhole) {
  fixture::expectOverlappingZipStreamsAsWhole(kClassic);
}

TEST(StreamedEntries, AFolderGivesTheSameArchiveOutcomeAndCheckStreamedAsWhole) {
  fixture::expectFolderStreamsAsWhole(kClassic);
}

// What is damaged and what lies is left out for the same reasons streamed, and the map header is read
// from the map's files streamed too.
TEST(StreamedEntries, DamagedAndLyingEntriesAreLeftOutStreamedAndTheMapHeaderRead) {
  fixture::ScratchDir dir;
  fixture::writeZip(dir.file("mixed.zip"), fixture::mixedEntries());
  const std::vector<zip::ZipEntry> entries = fixture::fileEntriesOf(dir.file("mixed.zip"));
  const std::u16string zipPath = platform::fromNarrow(dir.file("mixed.zip").string());
  const convert::BuildOutcome outcome = convertWith(zipRequest(zipPath, entries), dir.file("streamed.mpq"),
                                                    {convert::GameFormat::War3Map, false}, 0);
  std::vector<std::pair<std::string, SkipReason>> skipped;
  for (const convert::SkippedEntry& entry : outcome.skipped)
    skipped.emplace_back(platform::toNarrow(entry.entryName), entry.reason);
  const std::vector<std::pair<std::string, SkipReason>> expected = {
      {"after-large.bin", SkipReason::ChecksumMismatch}, {"bad-stream.bin", SkipReason::ChecksumMismatch},
      {"twice.txt", SkipReason::ChecksumMismatch},       {"Dup.TXT", SkipReason::DuplicateName},
      {"(listfile)", SkipReason::ReservedName},          {"claims-less.bin", SkipReason::Damaged},
      {"claims-more.bin", SkipReason::Damaged},
  };
  EXPECT_EQ(skipped, expected);
  // The map header was read from the map's files, streamed too.
  EXPECT_EQ(outcome.mapHeaderNote, "");
  EXPECT_EQ(fixture::readBytes(dir.file("streamed.mpq")).substr(0, 4), "HM3W");
  ASSERT_EQ(convertWith(zipRequest(zipPath, entries), dir.file("streamed.mpq"), {}, 0).result(),
            outcome.result());
  fixture::ArchivedFiles files;
  for (const ZipFixtureEntry& entry : fixture::mixedEntries()) {
    const bool left = std::ranges::any_of(expected, [&](const auto& e) { return e.first == entry.name; });
    if (!left) files.emplace_back(entry.name, entry.content);
  }
  EXPECT_EQ(fixture::archiveDifferences(dir.file("streamed.mpq"), files), std::vector<std::string>{});
}

// --check of an archive that is not what the source holds finds the same first difference either way:
// a byte changed far into a large file, a file cut short, a file longer in the archive.
TEST(StreamedEntries, CheckFindsTheSameDifferencesStreamedAsWhole) {
  fixture::ScratchDir dir;
  const std::string large = noisyText(2 * kMiB + 300, 10);
  const std::string medium = noisyText(kMiB + 10, 11);
  fixture::writeZip(dir.file("archived.zip"),
                    {ZipFixtureEntry::file("large.bin", large), ZipFixtureEntry::file("medium.bin", medium),
                     ZipFixtureEntry::file("small.txt", "small")});
  const std::vector<zip::ZipEntry> archived = fixture::fileEntriesOf(dir.file("archived.zip"));
  ASSERT_EQ(convertWith(zipRequest(platform::fromNarrow(dir.file("archived.zip").string()), archived),
                        dir.file("archive.mpq"), {}, UINT64_MAX)
                .result(),
            3);
  const ArchiveInMemory archive(fixture::readBytes(dir.file("archive.mpq")));
  std::string changed = large;
  changed[kMiB + 12345] ^= 1;
  fixture::writeZip(dir.file("source.zip"), {ZipFixtureEntry::file("large.bin", changed),
                                             ZipFixtureEntry::file("medium.bin", medium.substr(0, 5000)),
                                             ZipFixtureEntry::file("small.txt", "small and more")});
  const std::vector<zip::ZipEntry> entries = fixture::fileEntriesOf(dir.file("source.zip"));
  const std::unique_ptr<convert::FileSource> source =
      convert::zipFileSource(platform::fromNarrow(dir.file("source.zip").string()), entries);
  const convert::CheckOutcome whole = convert::checkArchiveBytes(*source, archive, UINT64_MAX);
  ASSERT_EQ(whole.files.size(), 3u);
  EXPECT_EQ(whole.files[0].verdict, convert::FileVerdict::Differs);
  EXPECT_EQ(whole.files[0].offset, kMiB + 12345);
  EXPECT_EQ(whole.files[1].verdict, convert::FileVerdict::Differs);
  EXPECT_EQ(whole.files[1].offset, 5000u);
  EXPECT_EQ(whole.files[2].verdict, convert::FileVerdict::Differs);
  for (const std::uint64_t threshold : {std::uint64_t{0}, kMiB}) {
    SCOPED_TRACE("streamed from " + std::to_string(threshold));
    EXPECT_EQ(described(convert::checkArchiveBytes(*source, archive, threshold)), described(whole));
  }
}

// A stop requested while a streamed file is added ends the build as Cancelled, the file at the target
// as it was and nothing left beside it; the bytes done move within the file until then.
TEST(StreamedEntries, AStopWithinAStreamedFileEndsTheBuildLeavingNothing) {
  fixture::ScratchDir dir;
  fixture::writeZip(dir.file("large.zip"), {ZipFixtureEntry::file("a.txt", "a"),
                                            ZipFixtureEntry::file("large.bin", noisyText(4 * kMiB, 12))});
  const std::vector<zip::ZipEntry> entries = fixture::fileEntriesOf(dir.file("large.zip"));
  fixture::writeBytes(dir.file("large.mpq"), "the earlier archive");
  const auto before = dir.entries();
  std::stop_source stop;
  std::uint64_t lastDone = 0;
  const convert::BuildOutcome outcome = convertWith(
      zipRequest(platform::fromNarrow(dir.file("large.zip").string()), entries), dir.file("large.mpq"), {}, 0,
      [&](const convert::Progress& progress) {
        lastDone = progress.bytesDone;
        if (progress.bytesOnly && progress.bytesDone > kMiB) stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(outcome.error, convert::BuildError::Cancelled);
  EXPECT_GT(lastDone, kMiB);
  EXPECT_LT(lastDone, 4 * kMiB);
  EXPECT_EQ(fixture::readBytes(dir.file("large.mpq")), "the earlier archive");
  EXPECT_EQ(dir.entries(), before);
}

}  // namespace
