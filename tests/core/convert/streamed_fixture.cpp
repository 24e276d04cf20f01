/*
 * Builds the sources the streamed-entry tests share and the check that streaming changes nothing.
 * noisyText gives repeatable bytes of a chosen size; mixedEntries, the overlapping raw ZIP and the
 * folder copy each hold entries that are sound, lying, damaged, duplicated, reserved or stored,
 * some above 1 MiB and some below. convertWith builds from a copy of a request at a chosen stream
 * threshold. described turns a build or check outcome into text, so two runs compare with one
 * string equality. Each expect*StreamsAsWhole writes its source into a fresh ScratchDir and hands
 * it to expectStreamingChangesNothing.
 */
#include "streamed_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "convert/folder_file_source.h"
#include "ferrule/file_source.h"
#include "ferrule/narrow_text.h"
#include "scratch/scratch_dir.h"
#include "zip/file_entries.h"

namespace ferrule::testing {

namespace fs = std::filesystem;
using convert::SkipReason;

namespace {

// Sets only the entry's crc field and leaves its content alone, so a value unlike the content's
// checksum makes the entry lie about it; after-large.bin and twice.txt are expected to be left out
// with ChecksumMismatch.
ZipFixtureEntry withCrc(ZipFixtureEntry entry, std::uint32_t crc) {
  entry.crc = crc;
  return entry;
}

// Sets only the declared uncompressed size; with the 300000-byte medium text, 1000 claims less and
// 300500 claims more, and both are expected to be left out as Damaged.
ZipFixtureEntry withSize(ZipFixtureEntry entry, std::uint32_t size) {
  entry.uncompressedSize = size;
  return entry;
}

ZipFixtureEntry withStream(ZipFixtureEntry entry, std::string stream) {
  entry.data = std::move(stream);
  return entry;
}

// XORs the middle byte of the raw deflate stream with 0x5A, so a 1000-byte stream has byte 500
// changed. The stream no longer inflates to `text`, and bad-stream.bin is expected to be left out
// with ChecksumMismatch.
std::string damagedStreamOf(const std::string& text) {
  std::string stream = deflateRaw(text);
  stream[stream.size() / 2] ^= 0x5A;
  return stream;
}

// Only `source` is set and it is a pointer, so the FileSource must outlive every use of the
// request.
convert::BuildRequest sourceRequest(const convert::FileSource& source) {
  convert::BuildRequest request;
  request.source = &source;
  return request;
}

// A raw entry is deflated unless `method` says otherwise; its other fields keep their defaults
// until the caller sets them.
RawZipEntry raw(std::string name, std::string bytes, std::uint16_t method = kDeflated) {
  RawZipEntry entry;
  entry.name = std::move(name);
  entry.content = std::move(bytes);
  entry.method = method;
  return entry;
}

}  // namespace

// A 32-bit linear congruential step, wrapping on overflow, drives each byte. Every 97th byte takes
// the state's top 8 bits, so any byte value appears; every other byte is one of 'a' to 'h' from
// the top 3 bits. With seed 1 the first state is 1015568748, and 1015568748 >> 24 is 60. The same
// size and seed always give the same text.
std::string noisyText(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<char>(i % 97 == 0 ? (seed >> 24) : 'a' + (seed >> 27) % 8);
  }
  return out;
}

// Several sizes lie above kMiB (units\large.bin, after-large.bin, Dup.TXT, stored.bin, and
// sound.wav at 1500000). At a 1 MiB threshold these stream while the rest are read whole. Each
// call rebuilds the same list.
std::vector<ZipFixtureEntry> mixedEntries() {
  const std::string w3i = readBytes(fs::path(FERRULE_WAR3MAP_MAPS) / "tft-v25-jurassic-park.w3i");
  const std::string wts = readBytes(fs::path(FERRULE_WAR3MAP_MAPS) / "tft-v25-jurassic-park.wts");
  const std::string large = noisyText(2 * kMiB + 4567, 1);
  const std::string medium = noisyText(300000, 2);
  // twice.txt lies about its checksum, so the later TWICE.TXT takes the name. dup.txt comes before
  // Dup.TXT, which is expected to be left out as DuplicateName. (listfile) is expected as
  // ReservedName.
  return {
      ZipFixtureEntry::file("war3map.w3i", w3i),
      ZipFixtureEntry::file("units\\large.bin", large),
      withCrc(ZipFixtureEntry::file("after-large.bin", noisyText(kMiB + 77, 3)), 12345),
      withStream(ZipFixtureEntry::file("bad-stream.bin", medium), damagedStreamOf(medium)),
      withCrc(ZipFixtureEntry::file("twice.txt", medium), ~crc32Of(medium)),
      ZipFixtureEntry::file("TWICE.TXT", "the second of the name, added in the first's place"),
      ZipFixtureEntry::file("dup.txt", "the first of the name"),
      ZipFixtureEntry::file("Dup.TXT", noisyText(kMiB + 3, 4)),
      ZipFixtureEntry::file("(listfile)", "a name of the archive's own"),
      ZipFixtureEntry::file("empty.dat", ""),
      ZipFixtureEntry::file("stored.bin", noisyText(kMiB + 999, 5), kStored),
      withSize(ZipFixtureEntry::file("claims-less.bin", medium), 1000),
      withSize(ZipFixtureEntry::file("claims-more.bin", medium), 300500),
      ZipFixtureEntry::file("war3map.wts", wts),
      ZipFixtureEntry::file("sound.wav", noisyText(1500000, 6)),
      ZipFixtureEntry::file("last.txt", "the last"),
  };
}

// Each named game format without "(attributes)", then Classic and War3Map with it.
std::vector<convert::ArchiveFormat> everyFormat() {
  std::vector<convert::ArchiveFormat> formats;
  for (const convert::GameFormatName& known : convert::gameFormatNames())
    formats.push_back({known.format, false});
  formats.push_back({convert::GameFormat::Classic, true});
  formats.push_back({convert::GameFormat::War3Map, true});
  return formats;
}

// Enums are written as numbers and every entry record and skipped entry gets a line of its own, so
// any field that differs between two builds changes the text.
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

// The same for a check: each file's verdict, offset, sizes, damage and sector appear, so checks
// compare by their text.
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

// The span is stored, not copied, so `entries` must outlive the request.
convert::BuildRequest zipRequest(const std::u16string& zipPath, std::span<const zip::ZipEntry> entries) {
  convert::BuildRequest request;
  request.zipPath = zipPath;
  request.fileEntries = entries;
  return request;
}

// The request is copied, so one base serves every format and threshold. A `streamedFrom` of
// UINT64_MAX streams nothing, and 0 streams every entry. mayReplace lets the same target file be
// rebuilt on each run.
convert::BuildOutcome convertWith(const convert::BuildRequest& base, const fs::path& mpq,
                                  const convert::ArchiveFormat& format, std::uint64_t streamedFrom,
                                  const convert::ProgressSink& progress, std::stop_token stop) {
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

namespace {

constexpr std::uint64_t kThresholds[] = {0, kMiB};

// Converts `source` (a ZIP's request, or a folder's) whole and streamed in each of `formats`, and checks
// the archives made against it both ways: everything must be the same.
void expectStreamingChangesNothing(const convert::BuildRequest& base, const convert::FileSource& source,
                                   const ScratchDir& dir, std::span<const convert::ArchiveFormat> formats) {
  // Each format builds whole once, and then once at each threshold in kThresholds, 0 and 1 MiB.
  for (const convert::ArchiveFormat& format : formats) {
    SCOPED_TRACE(std::string(convert::gameFormatName(format.game).name) +
                 (format.attributes ? " +attributes" : ""));
    const convert::BuildOutcome whole = convertWith(base, dir.file("whole.mpq"), format, UINT64_MAX);
    // The whole build must add at least one file, or later equalities would compare empty results.
    ASSERT_GE(whole.result(), 1) << described(whole);
    const std::string wholeBytes = readBytes(dir.file("whole.mpq"));
    const convert::CheckOutcome wholeCheck =
        convert::checkArchiveBytes(source, ArchiveInMemory(wholeBytes), UINT64_MAX);
    // The whole archive must agree with its source before it can stand as the reference: each file
    // matches, or was left out, or lost its name to a duplicate.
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
      // A plain true/false, so a mismatch does not print megabytes of archive bytes.
      EXPECT_TRUE(readBytes(dir.file("streamed.mpq")) == wholeBytes);
      // The archive checked is always the whole build's; only the way the source is read changes
      // with the threshold.
      EXPECT_EQ(described(convert::checkArchiveBytes(source, ArchiveInMemory(wholeBytes), threshold)),
                described(wholeCheck));
    }
  }
}

}  // namespace

void expectMixedZipStreamsAsWhole(std::span<const convert::ArchiveFormat> formats) {
  ScratchDir dir;
  writeZip(dir.file("mixed.zip"), mixedEntries());
  const std::vector<zip::ZipEntry> entries = fileEntriesOf(dir.file("mixed.zip"));
  // Every written entry must be listed, so none is dropped before conversion.
  ASSERT_EQ(entries.size(), mixedEntries().size());
  const std::u16string zipPath = platform::fromNarrow(dir.file("mixed.zip").string());
  const std::unique_ptr<convert::FileSource> source = convert::zipFileSource(zipPath, entries);
  expectStreamingChangesNothing(zipRequest(zipPath, entries), *source, dir, formats);
}

void expectOverlappingZipStreamsAsWhole(std::span<const convert::ArchiveFormat> formats) {
  ScratchDir dir;
  const std::string large = noisyText(2 * kMiB + 11, 7);
  // again.bin is given no bytes of its own and points at entry 0's data, which is first.bin's.
  RawZipEntry shared = raw("again.bin", {});
  shared.sharesDataOf = 0;
  RawZipEntry claiming = raw("claims.bin", noisyText(400000, 8));
  // claims.bin holds 400000 bytes but declares 3 MiB.
  claiming.claimedSize = 3 * kMiB;
  RawZipEntry storedShare = raw("stored-again.bin", {});
  // Index 3 is stored.bin, so stored-again.bin shares stored data.
  storedShare.sharesDataOf = 3;
  writeBytes(dir.file("overlap.zip"), rawZip({raw("first.bin", large), shared, claiming,
                                              raw("stored.bin", noisyText(kMiB + 5, 9), kStored), storedShare,
                                              raw("last.txt", "last")}));
  const std::vector<zip::ZipEntry> entries = fileEntriesOf(dir.file("overlap.zip"));
  ASSERT_EQ(entries.size(), 6u);
  const std::u16string zipPath = platform::fromNarrow(dir.file("overlap.zip").string());
  const std::unique_ptr<convert::FileSource> source = convert::zipFileSource(zipPath, entries);
  expectStreamingChangesNothing(zipRequest(zipPath, entries), *source, dir, formats);
}

void expectFolderStreamsAsWhole(std::span<const convert::ArchiveFormat> formats) {
  ScratchDir dir;
  const fs::path folder = dir.file("tree");
  fs::create_directories(folder);
  for (const ZipFixtureEntry& entry : mixedEntries()) {
    // Entries whose checksum, stream or size was altered lie only inside a ZIP, so they are left
    // out of the folder. Dup.TXT and TWICE.TXT differ from an earlier name only by case, and
    // units\large.bin is written under a real subfolder below.
    if (entry.crc || entry.data || entry.uncompressedSize || entry.name == "Dup.TXT" ||
        entry.name == "TWICE.TXT" || entry.name == "units\\large.bin")
      continue;
    writeBytes(folder / entry.name, entry.content);
  }
  fs::create_directories(folder / "units");
  // Same size and seed as in mixedEntries, so it is the same content.
  writeBytes(folder / "units" / "large.bin", noisyText(2 * kMiB + 4567, 1));
  // Empty hooks; the listing owns its source, which lives until the test ends.
  const convert::FolderListing listing =
      convert::listFolderWithHooks(platform::fromNarrow(folder.string()), {}, {});
  ASSERT_EQ(listing.error, convert::FolderListError::None);
  expectStreamingChangesNothing(sourceRequest(*listing.source), *listing.source, dir, formats);
}

}  // namespace ferrule::testing
