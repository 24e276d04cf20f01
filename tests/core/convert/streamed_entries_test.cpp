// An entry added or compared a piece at a time, as every entry of a size past the stream threshold is,
// gives what it gives read whole: the same archive, byte for byte, the same outcome and skip reasons, the
// same map header and the same --check verdicts, from a ZIP and from a folder, in every format. The
// threshold is lowered so that small fixtures stream: to 0, where every entry streams, and to 1 MiB,
// where streamed and whole entries take turns.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "convert/archive_under_check.h"
#include "convert/build_limits.h"
#include "convert/folder_file_source.h"
#include "ferrule/check_archive.h"
#include "ferrule/convert.h"
#include "ferrule/file_source.h"
#include "ferrule/game_format.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "scratch/scratch_dir.h"
#include "storm/archive_holds.h"
#include "zip/file_entries.h"
#include "zip/zip_fixture.h"

namespace {

using namespace ferrule;
namespace fixture = ferrule::testing;
namespace fs = std::filesystem;
using convert::SkipReason;
using fixture::ZipFixtureEntry;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Text with some noise in it: it compresses, but not to nothing.
std::string content(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<char>(i % 97 == 0 ? (seed >> 24) : 'a' + (seed >> 27) % 8);
  }
  return out;
}

ZipFixtureEntry withCrc(ZipFixtureEntry entry, std::uint32_t crc) {
  entry.crc = crc;
  return entry;
}

ZipFixtureEntry withSize(ZipFixtureEntry entry, std::uint32_t size) {
  entry.uncompressedSize = size;
  return entry;
}

ZipFixtureEntry withStream(ZipFixtureEntry entry, std::string stream) {
  entry.data = std::move(stream);
  return entry;
}

std::string damagedStreamOf(const std::string& text) {
  std::string stream = fixture::deflateRaw(text);
  stream[stream.size() / 2] ^= 0x5A;
  return stream;
}

// The files of a map and around them every kind of entry a conversion meets, sound and damaged: large
// ones that span several pieces, one damaged right after a sound large one, names taken twice (the
// first left out as damaged, or added), sizes that lie either way, an empty file, a stored one.
std::vector<ZipFixtureEntry> mixedEntries() {
  const std::string w3i = fixture::readBytes(fs::path(FERRULE_WAR3MAP_MAPS) / "tft-v25-jurassic-park.w3i");
  const std::string wts = fixture::readBytes(fs::path(FERRULE_WAR3MAP_MAPS) / "tft-v25-jurassic-park.wts");
  const std::string large = content(2 * kMiB + 4567, 1);
  const std::string medium = content(300000, 2);
  return {
      ZipFixtureEntry::file("war3map.w3i", w3i),
      ZipFixtureEntry::file("units\\large.bin", large),
      withCrc(ZipFixtureEntry::file("after-large.bin", content(kMiB + 77, 3)), 12345),
      withStream(ZipFixtureEntry::file("bad-stream.bin", medium), damagedStreamOf(medium)),
      withCrc(ZipFixtureEntry::file("twice.txt", medium), ~fixture::crc32Of(medium)),
      ZipFixtureEntry::file("TWICE.TXT", "the second of the name, added in the first's place"),
      ZipFixtureEntry::file("dup.txt", "the first of the name"),
      ZipFixtureEntry::file("Dup.TXT", content(kMiB + 3, 4)),
      ZipFixtureEntry::file("(listfile)", "a name of the archive's own"),
      ZipFixtureEntry::file("empty.dat", ""),
      ZipFixtureEntry::file("stored.bin", content(kMiB + 999, 5), fixture::kStored),
      withSize(ZipFixtureEntry::file("claims-less.bin", medium), 1000),
      withSize(ZipFixtureEntry::file("claims-more.bin", medium), 300500),
      ZipFixtureEntry::file("war3map.wts", wts),
      ZipFixtureEntry::file("sound.wav", content(1500000, 6)),
      ZipFixtureEntry::file("last.txt", "the last"),
  };
}

std::vector<convert::ArchiveFormat> everyFormat() {
  std::vector<convert::ArchiveFormat> formats;
  for (const convert::GameFormatName& known : convert::gameFormatNames())
    formats.push_back({known.format, false});
  formats.push_back({convert::GameFormat::Classic, true});
  formats.push_back({convert::GameFormat::War3Map, true});
  return formats;
}

// Everything a build's outcome tells, as text, so that two outcomes compare in one line.
std::string described(const convert::BuildOutcome& outcome) {
  std::string text = "result " + std::to_string(outcome.result()) + ", verified " +
                     std::to_string(outcome.verified) + ", map header note \"" + outcome.mapHeaderNote +
                     "\", changed \"" + platform::toNarrow(outcome.changedFile) + "\"\n";
  for (std::size_t i = 0; i < outcome.entries.size(); ++i) {
    const convert::EntryRecord& record = outcome.entries[i];
    text += std::to_string(i) + ": fate " + std::to_string(static_cast<int>(record.fate)) + ", compression " +
            std::to_string(static_cast<int>(record.compression)) + ", flags " +
            std::to_string(record.blockFlags) + ", in archive " + std::to_string(record.sizeInArchive) +
            ", crc " + std::to_string(record.crc32) + ", skipped " + std::to_string(record.skippedIndex) +
            "\n";
  }
  for (const convert::SkippedEntry& skipped : outcome.skipped) {
    text += "skipped " + std::to_string(skipped.index) + " " + platform::toNarrow(skipped.entryName) + ": " +
            convert::reasonCode(skipped.reason) + ", clashes with \"" +
            platform::toNarrow(skipped.clashesWith) + "\", system " + std::to_string(skipped.systemError) +
            "\n";
  }
  return text;
}

std::string described(const convert::CheckOutcome& outcome) {
  std::string text = "error " + std::to_string(static_cast<int>(outcome.error)) + ", listfile missing " +
                     std::to_string(outcome.listFileMissing) + "\n";
  for (const convert::FileCheck& file : outcome.files) {
    text += platform::toNarrow(file.archivedName) + ": verdict " +
            std::to_string(static_cast<int>(file.verdict)) + ", at " + std::to_string(file.offset) +
            ", sizes " + std::to_string(file.zipSize) + "/" + std::to_string(file.archiveSize) + ", damage " +
            std::to_string(static_cast<int>(file.damage)) + ", sector " + std::to_string(file.sector) +
            ", reason " + convert::reasonCode(file.reason) + ", clashes with \"" +
            platform::toNarrow(file.clashesWith) + "\"\n";
  }
  return text;
}

convert::BuildRequest zipRequest(const std::u16string& zipPath, std::span<const zip::ZipEntry> entries) {
  convert::BuildRequest request;
  request.zipPath = zipPath;
  request.fileEntries = entries;
  return request;
}

convert::BuildRequest sourceRequest(const convert::FileSource& source) {
  convert::BuildRequest request;
  request.source = &source;
  return request;
}

fixture::RawZipEntry raw(std::string name, std::string bytes, std::uint16_t method = fixture::kDeflated) {
  fixture::RawZipEntry entry;
  entry.name = std::move(name);
  entry.content = std::move(bytes);
  entry.method = method;
  return entry;
}

convert::BuildOutcome convertWith(const convert::BuildRequest& base, const fs::path& mpq,
                                  const convert::ArchiveFormat& format, std::uint64_t streamedFrom,
                                  const convert::ProgressSink& progress = {}, std::stop_token stop = {}) {
  convert::BuildRequest request = base;
  request.mpqPath = platform::fromNarrow(mpq.string());
  request.mayReplace = true;
  request.settings.format = format;
  request.settings.stop = stop;
  request.progress = progress;
  convert::BuildLimits limits;
  limits.streamedFrom = streamedFrom;
  return convert::buildWithLimits(request, limits);
}

// The archive's bytes as a check reads them, from memory.
class ArchiveInMemory final : public convert::ArchiveUnderCheck {
 public:
  explicit ArchiveInMemory(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::uint64_t size() const override { return m_bytes.size(); }
  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (!holdsRange(offset, out.size())) return false;
    std::copy_n(m_bytes.data() + offset, out.size(), out.data());
    return true;
  }
  int readFailure() const override { return 0; }

 private:
  std::string m_bytes;
};

constexpr std::uint64_t kThresholds[] = {0, kMiB};

// Converts `source` (a ZIP's request, or a folder's) whole and streamed in every format, and checks the
// archives made against it both ways: everything must be the same.
void expectStreamingChangesNothing(const convert::BuildRequest& base, const convert::FileSource& source,
                                   const fixture::ScratchDir& dir) {
  for (const convert::ArchiveFormat& format : everyFormat()) {
    SCOPED_TRACE(std::string(convert::gameFormatName(format.game).name) +
                 (format.attributes ? " +attributes" : ""));
    const convert::BuildOutcome whole = convertWith(base, dir.file("whole.mpq"), format, UINT64_MAX);
    ASSERT_GE(whole.result(), 1) << described(whole);
    const std::string wholeBytes = fixture::readBytes(dir.file("whole.mpq"));
    const convert::CheckOutcome wholeCheck =
        convert::checkArchiveBytes(source, ArchiveInMemory(wholeBytes), UINT64_MAX);
    for (const convert::FileCheck& file : wholeCheck.files) {
      EXPECT_TRUE(file.verdict == convert::FileVerdict::Matches ||
                  file.verdict == convert::FileVerdict::LeftOut ||
                  file.verdict == convert::FileVerdict::DuplicateName)
          << described(wholeCheck);
    }
    for (const std::uint64_t threshold : kThresholds) {
      SCOPED_TRACE("streamed from " + std::to_string(threshold));
      const convert::BuildOutcome streamed = convertWith(base, dir.file("streamed.mpq"), format, threshold);
      EXPECT_EQ(described(streamed), described(whole));
      EXPECT_TRUE(fixture::readBytes(dir.file("streamed.mpq")) == wholeBytes);
      EXPECT_EQ(described(convert::checkArchiveBytes(source, ArchiveInMemory(wholeBytes), threshold)),
                described(wholeCheck));
    }
  }
}

TEST(StreamedEntries, AZipGivesTheSameArchiveOutcomeAndCheckStreamedAsWhole) {
  fixture::ScratchDir dir;
  fixture::writeZip(dir.file("mixed.zip"), mixedEntries());
  const std::vector<zip::ZipEntry> entries = fixture::fileEntriesOf(dir.file("mixed.zip"));
  ASSERT_EQ(entries.size(), mixedEntries().size());
  const std::u16string zipPath = platform::fromNarrow(dir.file("mixed.zip").string());
  const std::unique_ptr<convert::FileSource> source = convert::zipFileSource(zipPath, entries);
  expectStreamingChangesNothing(zipRequest(zipPath, entries), *source, dir);

  // The outcome itself: what is damaged and what lies is left out for the same reasons either way.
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
  for (const ZipFixtureEntry& entry : mixedEntries()) {
    const bool left = std::ranges::any_of(expected, [&](const auto& e) { return e.first == entry.name; });
    if (!left) files.emplace_back(entry.name, entry.content);
  }
  EXPECT_EQ(fixture::archiveDifferences(dir.file("streamed.mpq"), files), std::vector<std::string>{});
}

// Catalogue records that lie about where their data is: several over one local header (the later ones
// overlap the first), sizes that claim more than the data gives.
TEST(StreamedEntries, AZipWhoseEntriesOverlapGivesTheSameOutcomeStreamedAsWhole) {
  fixture::ScratchDir dir;
  const std::string large = content(2 * kMiB + 11, 7);
  fixture::RawZipEntry shared = raw("again.bin", {});
  shared.sharesDataOf = 0;
  fixture::RawZipEntry claiming = raw("claims.bin", content(400000, 8));
  claiming.claimedSize = 3 * kMiB;
  fixture::RawZipEntry storedShare = raw("stored-again.bin", {});
  storedShare.sharesDataOf = 3;
  fixture::writeBytes(dir.file("overlap.zip"),
                      fixture::rawZip({raw("first.bin", large), shared, claiming,
                                       raw("stored.bin", content(kMiB + 5, 9), fixture::kStored), storedShare,
                                       raw("last.txt", "last")}));
  const std::vector<zip::ZipEntry> entries = fixture::fileEntriesOf(dir.file("overlap.zip"));
  ASSERT_EQ(entries.size(), 6u);
  const std::u16string zipPath = platform::fromNarrow(dir.file("overlap.zip").string());
  const std::unique_ptr<convert::FileSource> source = convert::zipFileSource(zipPath, entries);
  expectStreamingChangesNothing(zipRequest(zipPath, entries), *source, dir);
}

TEST(StreamedEntries, AFolderGivesTheSameArchiveOutcomeAndCheckStreamedAsWhole) {
  fixture::ScratchDir dir;
  const fs::path folder = dir.file("tree");
  fs::create_directories(folder);
  for (const ZipFixtureEntry& entry : mixedEntries()) {
    if (entry.crc || entry.data || entry.uncompressedSize || entry.name == "Dup.TXT" ||
        entry.name == "TWICE.TXT" || entry.name == "units\\large.bin")
      continue;
    fixture::writeBytes(folder / entry.name, entry.content);
  }
  fs::create_directories(folder / "units");
  fixture::writeBytes(folder / "units" / "large.bin", content(2 * kMiB + 4567, 1));
  const convert::FolderListing listing =
      convert::listFolderWithHooks(platform::fromNarrow(folder.string()), {}, {});
  ASSERT_EQ(listing.error, convert::FolderListError::None);
  expectStreamingChangesNothing(sourceRequest(*listing.source), *listing.source, dir);
}

// --check of an archive that is not what the source holds finds the same first difference either way:
// a byte changed far into a large file, a file cut short, a file longer in the archive.
TEST(StreamedEntries, CheckFindsTheSameDifferencesStreamedAsWhole) {
  fixture::ScratchDir dir;
  const std::string large = content(2 * kMiB + 300, 10);
  const std::string medium = content(kMiB + 10, 11);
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
  for (const std::uint64_t threshold : kThresholds) {
    SCOPED_TRACE("streamed from " + std::to_string(threshold));
    EXPECT_EQ(described(convert::checkArchiveBytes(*source, archive, threshold)), described(whole));
  }
}

// A stop requested while a streamed file is added ends the build as Cancelled, the file at the target
// as it was and nothing left beside it; the bytes done move within the file until then.
TEST(StreamedEntries, AStopWithinAStreamedFileEndsTheBuildLeavingNothing) {
  fixture::ScratchDir dir;
  fixture::writeZip(dir.file("large.zip"), {ZipFixtureEntry::file("a.txt", "a"),
                                            ZipFixtureEntry::file("large.bin", content(4 * kMiB, 12))});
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
