// An entry read a piece at a time gives what it gives read whole: the same content, the same end of its
// stream and the same verdict on every kind of damage, with no piece past the size the catalogue gives.

#include "zip/zip_entry_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "scratch/scratch_dir.h"
#include "zip/zip_fixture.h"

namespace {

using namespace ferrule;
namespace fixture = ferrule::testing;
using zip::EntryReadStatus;

// Text with a byte of noise every 4 KiB: it deflates to a stream of several pieces and inflates to
// several more.
std::string largeContent(std::size_t size, std::uint32_t seed) {
  // Every byte steps the seed once, so the noise bytes depend on the seed and on how far into the
  // text they fall. The byte at each multiple of 4096 is the seed's top byte. The others run
  // through the letters a to z, moving on every 64 bytes: i = 1 to 63 give 'a', i = 64 gives 'b',
  // and after 26 × 64 = 1664 bytes the letters start again at 'a'.
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    content[i] = static_cast<char>(i % 4096 == 0 ? (seed >> 24) : 'a' + (i / 64) % 26);
  }
  return content;
}

// Every byte is the top byte of the next seed of a linear congruential step, so the content barely
// compresses and is the same for the same seed.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string content(size, '\0');
  for (char& byte : content) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return content;
}

// What one way of reading an entry gives, compared as a whole by the defaulted ==. usedEnd and
// content only mean something with Ok, so the test zeroes them on any other status, and two
// readings that fail at different points still compare equal.
struct Verdict {
  EntryReadStatus status = EntryReadStatus::Ok;
  std::uint64_t usedEnd = 0;  // with Ok
  std::string content;        // with Ok
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// gtest finds this by argument-dependent lookup and uses it to print a Verdict when EXPECT_EQ
// fails; it prints the content's size rather than its bytes, which run to several pieces.
void PrintTo(const Verdict& verdict, std::ostream* out) {
  *out << "status " << static_cast<int>(verdict.status) << ", used to " << verdict.usedEnd << ", "
       << verdict.content.size() << " bytes";
}

TEST(ZipEntryReader, AnEntryReadInPiecesGivesWhatItGivesWhole) {
  // Three whole pieces and part of a fourth for the text, two and 99 bytes for the noise, so every
  // reading crosses piece boundaries and ends on a partial piece.
  const std::string text = largeContent(3 * zip::ZipEntryReader::kPieceSize + 12345, 7);
  const std::string random = noise(2 * zip::ZipEntryReader::kPieceSize + 99, 9);
  // One flipped byte a third of the way in: the stored stream is no longer the one deflated from
  // text, while the entry built from it keeps text's CRC and size.
  std::string damagedStream = fixture::deflateRaw(text);
  damagedStream[damagedStream.size() / 3] ^= 0x5A;
  // Both helpers take the entry by value and change one field of the copy; ~crc32Of(text) differs
  // from the true CRC in every bit.
  const auto withCrc = [](fixture::ZipFixtureEntry entry, std::uint32_t crc) {
    entry.crc = crc;
    return entry;
  };
  const auto withSize = [](fixture::ZipFixtureEntry entry, std::uint32_t size) {
    entry.uncompressedSize = size;
    return entry;
  };
  // Built from text first so the catalogue carries text's size and CRC, then its stored bytes are
  // swapped for the damaged stream.
  fixture::ZipFixtureEntry damaged = fixture::ZipFixtureEntry::file("damaged.txt", text);
  damaged.data = damagedStream;
  const std::vector<fixture::ZipFixtureEntry> entries = {
      fixture::ZipFixtureEntry::file("text.txt", text),
      fixture::ZipFixtureEntry::file("noise.bin", random),
      fixture::ZipFixtureEntry::file("stored.bin", random, fixture::kStored),
      fixture::ZipFixtureEntry::file("empty.txt", ""),
      fixture::ZipFixtureEntry::file("empty-stored.txt", "", fixture::kStored),
      withCrc(fixture::ZipFixtureEntry::file("wrong-crc.txt", text), ~fixture::crc32Of(text)),
      withCrc(fixture::ZipFixtureEntry::file("wrong-crc.bin", random, fixture::kStored), 1),
      damaged,
      // Sizes that lie: the stream gives more than the catalogue says, or less.
      withSize(fixture::ZipFixtureEntry::file("shorter.txt", text),
               static_cast<std::uint32_t>(text.size() / 2)),
      withSize(fixture::ZipFixtureEntry::file("longer.txt", text),
               static_cast<std::uint32_t>(text.size() + 5)),
  };
  const fixture::ScratchDir dir;
  fixture::writeZip(dir.file("pieces.zip"), entries);
  std::u16string path = platform::fromNarrow(dir.file("pieces.zip").string());
  std::vector<zip::ZipEntry> listed;
  // The count must match every fixture entry, the empty ones included; listed is then read in
  // catalogue order.
  ASSERT_EQ(zip::ListZipEntries(path, listed), static_cast<std::int32_t>(entries.size()));

  zip::ZipEntryReader reader(dir.file("pieces.zip").string());
  ASSERT_TRUE(reader.isOpen());
  std::set<EntryReadStatus> seen;
  for (const zip::ZipEntry& entry : listed) {
    zip::EntryLocation where;
    // locate gives dataStart and compressedSize, which the cut limit below is built from.
    ASSERT_EQ(reader.locate(entry, where), EntryReadStatus::Ok);
    // Whole, in pieces, and cut at a limit half way through the stored bytes.
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(platform::toNarrow(entry.EntryName) + (cut ? ", cut half way" : ""));
      // With dataStart 30 and compressedSize 1000, the limit is 530, half way through the stored
      // bytes; uncut, the largest uint64 sets no limit.
      const std::uint64_t limit =
          cut ? where.dataStart + where.compressedSize / 2 : std::numeric_limits<std::uint64_t>::max();
      platform::FileBuffer data;
      Verdict whole;
      // The same two bounds go to both readings, so they differ only in how the content is handed
      // over.
      whole.status = reader.readEntry(where, std::uint64_t{1} << 31, limit, data, whole.usedEnd);
      if (whole.status == EntryReadStatus::Ok) {
        whole.content.assign(data.begin(), data.end());
      } else {
        whole.usedEnd = 0;
      }

      Verdict inPieces;
      std::size_t largest = 0;
      inPieces.status = reader.readEntryInPieces(
          where, std::uint64_t{1} << 31, limit,
          [&](std::span<const unsigned char> piece) {
            largest = std::max(largest, piece.size());
            inPieces.content.append(piece.begin(), piece.end());
            return true;
          },
          inPieces.usedEnd);
      EXPECT_LE(largest, zip::ZipEntryReader::kPieceSize);
      // Checked before a failed reading's content is dropped, so even shorter.txt, whose stream
      // gives twice the catalogue's size, may never hand more than the catalogue says.
      EXPECT_LE(inPieces.content.size(), entry.uncompressedSize);
      // A failed reading may already have handed pieces; they are dropped so that only the status
      // is compared with the whole reading.
      if (inPieces.status != EntryReadStatus::Ok) {
        inPieces.usedEnd = 0;
        inPieces.content.clear();
      }
      EXPECT_EQ(inPieces, whole);
      seen.insert(whole.status);
    }
  }
  // The entries reach every verdict a reading can give on the data.
  EXPECT_EQ(seen, (std::set{EntryReadStatus::Ok, EntryReadStatus::Damaged, EntryReadStatus::ChecksumMismatch,
                            EntryReadStatus::RunsIntoLimit}));
}

// A caller that wants no more pieces, or a stop requested, ends the reading as Stopped.
TEST(ZipEntryReader, AReadingInPiecesStopsWhenAsked) {
  // Three whole pieces, so there is always a third piece the caller can refuse.
  const std::string text = largeContent(3 * zip::ZipEntryReader::kPieceSize, 3);
  const fixture::ScratchDir dir;
  fixture::writeZip(dir.file("stop.zip"),
                    {fixture::ZipFixtureEntry::file("text.txt", text),
                     fixture::ZipFixtureEntry::file("stored.txt", text, fixture::kStored)});
  std::u16string path = platform::fromNarrow(dir.file("stop.zip").string());
  std::vector<zip::ZipEntry> listed;
  ASSERT_EQ(zip::ListZipEntries(path, listed), 2);
  zip::ZipEntryReader reader(dir.file("stop.zip").string());
  for (const zip::ZipEntry& entry : listed) {
    SCOPED_TRACE(platform::toNarrow(entry.EntryName));
    zip::EntryLocation where;
    ASSERT_EQ(reader.locate(entry, where), EntryReadStatus::Ok);
    std::uint64_t usedEnd = 0;
    int handed = 0;
    // The first call makes handed 1 and returns true; the second makes it 2 and returns false, so
    // exactly two pieces are handed.
    EXPECT_EQ(reader.readEntryInPieces(
                  where, UINT64_MAX, UINT64_MAX, [&](std::span<const unsigned char>) { return ++handed < 2; },
                  usedEnd),
              EntryReadStatus::Stopped);
    EXPECT_EQ(handed, 2);
    // Here the callback asks for more while requesting a stop, so the reader must see the token
    // itself; usedEnd is reused from the reading above.
    std::stop_source stop;
    EXPECT_EQ(reader.readEntryInPieces(
                  where, UINT64_MAX, UINT64_MAX,
                  [&](std::span<const unsigned char>) {
                    stop.request_stop();
                    return true;
                  },
                  usedEnd, stop.get_token()),
              EntryReadStatus::Stopped);
  }
}

}  // namespace
