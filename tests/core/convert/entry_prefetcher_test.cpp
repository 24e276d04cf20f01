// What reading an overlapped ZIP bomb costs when its checksums are wrong: every entry's data is found
// damaged, so none takes the bytes it used, and each nested local header would inflate the same kernel
// again.

#include "convert/entry_prefetcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <span>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "convert/zip_file_source.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_catalogue.h"
#include "scratch/scratch_dir.h"
#include "zip/zip_entry_reader.h"
#include "zip/zip_fixture.h"

namespace {

using namespace ferrule;
namespace fixture = ferrule::testing;

std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A ZIP of `levels` deflated entries nested as an overlapped bomb has them: entry k's stream quotes the
// local header of entry k + 1 in a stored block and goes on with entry k + 1's stream, down to the
// deflated kernel that ends them all. Every entry states a CRC-32 of 0, so every one is found damaged
// once inflated. The catalogue lists them outermost first.
std::string nestedBombWithWrongChecksums(const std::string& kernel, int levels) {
  const std::string deflatedKernel = fixture::deflateRaw(kernel);
  std::vector<std::string> headers(levels);
  std::vector<std::uint64_t> compressed(levels);
  std::vector<std::uint64_t> uncompressed(levels);
  const auto nameOf = [](int k) { return "level" + std::to_string(k) + ".bin"; };
  const auto localHeader = [&](int k) {
    return le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + le(0, 4) + le(compressed[k], 4) +
           le(uncompressed[k], 4) + le(nameOf(k).size(), 2) + le(0, 2) + nameOf(k);
  };
  // From the innermost out, since each header's sizes cover every level inside it.
  for (int k = levels - 1; k >= 0; --k) {
    if (k == levels - 1) {
      compressed[k] = deflatedKernel.size();
      uncompressed[k] = kernel.size();
    } else {
      const std::uint64_t quoted = headers[k + 1].size();
      compressed[k] = 5 + quoted + compressed[k + 1];
      uncompressed[k] = quoted + uncompressed[k + 1];
    }
    headers[k] = localHeader(k);
  }
  std::string body = headers[0];
  std::vector<std::uint64_t> offsets(levels);
  for (int k = 1; k < levels; ++k) {
    body += std::string(1, '\0') + le(headers[k].size(), 2) + le(~headers[k].size() & 0xFFFF, 2);
    offsets[k] = body.size();
    body += headers[k];
  }
  body += deflatedKernel;
  std::string directory;
  for (int k = 0; k < levels; ++k) {
    directory += le(0x02014b50, 4) + le(20, 2) + headers[k].substr(4, 26) + le(0, 2) + le(0, 2) + le(0, 2) +
                 le(0, 4) + le(offsets[k], 4) + nameOf(k);
  }
  return body + directory + le(0x06054b50, 4) + le(0, 4) + le(levels, 2) + le(levels, 2) +
         le(directory.size(), 4) + le(body.size(), 4) + le(0, 2);
}

// How the reading of one entry ended, and why it was left out.
struct Fetched {
  convert::EntryReadEnd end;
  convert::SkipReason skip;
  friend bool operator==(const Fetched&, const Fetched&) = default;
};

TEST(EntryPrefetcher, DamagedDataIsInflatedAgainOnlyWithinItsBudget) {
  const std::string kernel(100000, 'k');
  constexpr int kLevels = 8;
  fixture::ScratchDir dir;
  fixture::writeBytes(dir.file("bomb.zip"), nestedBombWithWrongChecksums(kernel, kLevels));
  std::u16string path = platform::fromNarrow(dir.file("bomb.zip").string());
  std::vector<zip::ZipEntry> entries;
  ASSERT_EQ(zip::ListZipEntries(path, entries), kLevels);

  struct Case {
    const char* what;
    std::uint64_t wastedAtMost;
    int damagedBeforeRefusing;
  };
  // Each level inflates a little over 100,000 bytes: a budget of 250,000 is spent after three.
  const Case cases[] = {{"a budget for three levels", 250000, 3}, {"a budget for all", 1u << 30, kLevels}};
  // Read whole, and streamed a piece at a time: the budget is spent alike.
  for (const std::uint64_t streamedFrom : {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{0}})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (streamedFrom == 0 ? ", streamed" : ", whole"));
      std::vector<std::size_t> toRead;
      for (std::size_t k = 0; k < entries.size(); ++k) toRead.push_back(k);
      const convert::ZipFileSource source(path, entries, c.wastedAtMost);
      convert::EntryPrefetcher prefetcher(source.startReading(false, false), source, toRead,
                                          std::uint64_t{1} << 31, 1 << 20, false, streamedFrom);
      std::vector<Fetched> fetched;
      std::vector<Fetched> expected;
      for (int k = 0; k < kLevels; ++k) {
        convert::FetchedEntry entry = prefetcher.next();
        EXPECT_EQ(entry.streamed, streamedFrom == 0);
        if (entry.streamed) entry.result = prefetcher.finishStream(nullptr, {});
        fetched.push_back({entry.result.end, entry.result.skip});
        expected.push_back(
            k < c.damagedBeforeRefusing
                ? Fetched{convert::EntryReadEnd::Skipped, convert::SkipReason::ChecksumMismatch}
                : Fetched{convert::EntryReadEnd::Skipped, convert::SkipReason::OverlapsAnother});
      }
      EXPECT_EQ(fetched, expected);
    }
}

// Entries from the threshold up come streamed, their pieces in order and none larger than the ZIP
// reader's, while the entries around them come whole, in order; a streamed entry gathered from its pieces
// is its content.
TEST(EntryPrefetcher, LargeEntriesComeInPiecesAndTheOthersWhole) {
  const auto content = [](std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>('a' + (seed >> 28));
    }
    return out;
  };
  const std::vector<std::string> contents = {content(1000, 1), content(3 * (1 << 20) + 5, 2), content(10, 3),
                                             content(2 * (1 << 20), 4), content(70000, 5)};
  std::vector<fixture::ZipFixtureEntry> zipped;
  for (std::size_t k = 0; k < contents.size(); ++k)
    zipped.push_back(fixture::ZipFixtureEntry::file("f" + std::to_string(k), contents[k],
                                                    k == 3 ? fixture::kStored : fixture::kDeflated));
  fixture::ScratchDir dir;
  fixture::writeZip(dir.file("mixed.zip"), zipped);
  std::u16string path = platform::fromNarrow(dir.file("mixed.zip").string());
  std::vector<zip::ZipEntry> entries;
  ASSERT_EQ(zip::ListZipEntries(path, entries), 5);
  const convert::ZipFileSource source(path, entries);
  // A read-ahead smaller than a piece: the reading thread waits on the queue and on the caller.
  convert::EntryPrefetcher prefetcher(source.startReading(false, false), source, {0, 1, 2, 3, 4},
                                      std::uint64_t{1} << 31, 4096, false, std::uint64_t{1} << 20);
  for (std::size_t k = 0; k < contents.size(); ++k) {
    SCOPED_TRACE(k);
    convert::FetchedEntry entry = prefetcher.next();
    const bool large = contents[k].size() >= (1u << 20);
    ASSERT_EQ(entry.streamed, large);
    if (large) {
      std::string gathered;
      std::span<const std::uint8_t> piece;
      convert::EntryReadResult ended;
      std::size_t pieces = 0;
      while (prefetcher.nextPiece(piece, ended, {}) == convert::StreamStep::Piece) {
        EXPECT_LE(piece.size(), zip::ZipEntryReader::kPieceSize);
        gathered.append(piece.begin(), piece.end());
        ++pieces;
      }
      EXPECT_GE(pieces, contents[k].size() / zip::ZipEntryReader::kPieceSize);
      entry.result = ended;
      EXPECT_TRUE(gathered == contents[k]);
    } else {
      EXPECT_TRUE(std::string(entry.data.begin(), entry.data.end()) == contents[k]);
    }
    EXPECT_EQ(entry.result.end, convert::EntryReadEnd::Read);
  }
}

// What reading an entry gave: its status, where its stream ended, whether its bytes were the content.
struct Read {
  zip::EntryReadStatus status;
  std::uint64_t usedEnd;
  bool sameContent;
  friend bool operator==(const Read&, const Read&) = default;
  friend void PrintTo(const Read& r, std::ostream* out) {
    *out << "status " << static_cast<int>(r.status) << ", used to " << r.usedEnd
         << (r.sameContent ? ", the content" : ", other bytes");
  }
};

// A large deflated entry read so that it can be stopped (inflated piece by piece) gives what it gives
// inflated whole: the same bytes and the same end of its stream, and the same verdict on a stream cut at
// the caller's limit or damaged; once its stop is requested it ends as Stopped.
TEST(ZipEntryReader, ALargeEntryReadStoppablyGivesWhatItGivesWhole) {
  std::string content(zip::ZipEntryReader::kStoppableFrom + 12345, '\0');
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < content.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    content[i] = static_cast<char>(i % 4096 == 0 ? (state >> 24) : 'a' + (i / 64) % 26);
  }
  fixture::ScratchDir dir;
  fixture::writeZip(dir.file("large.zip"), {fixture::ZipFixtureEntry::file("large.bin", content)});
  const std::string sound = fixture::readBytes(dir.file("large.zip"));
  std::u16string path = platform::fromNarrow(dir.file("large.zip").string());
  std::vector<zip::ZipEntry> entries;
  ASSERT_EQ(zip::ListZipEntries(path, entries), 1);

  const auto read = [&](const std::string& zipBytes, bool cutHalfWay, const std::stop_token& stop) {
    fixture::writeBytes(dir.file("read.zip"), zipBytes);
    zip::ZipEntryReader reader(dir.file("read.zip").string());
    zip::EntryLocation where;
    EXPECT_EQ(reader.locate(entries[0], where), zip::EntryReadStatus::Ok);
    const std::uint64_t limit = cutHalfWay ? where.dataStart + (where.dataEnd() - where.dataStart) / 2
                                           : std::numeric_limits<std::uint64_t>::max();
    platform::FileBuffer data;
    std::uint64_t usedEnd = 0;
    const zip::EntryReadStatus status =
        reader.readEntry(where, std::uint64_t{1} << 31, limit, data, usedEnd, stop);
    return Read{status, status == zip::EntryReadStatus::Ok ? usedEnd : 0,
                std::string(data.begin(), data.end()) == content};
  };
  std::string damaged = sound;
  zip::EntryLocation where;
  {
    zip::ZipEntryReader reader(dir.file("large.zip").string());
    ASSERT_EQ(reader.locate(entries[0], where), zip::EntryReadStatus::Ok);
  }
  damaged[where.dataStart + (where.dataEnd() - where.dataStart) / 3] ^= 0x5A;

  std::stop_source neverStopped;
  for (const auto& [what, bytes, cut] :
       {std::tuple{"sound", sound, false}, std::tuple{"cut at its limit", sound, true},
        std::tuple{"damaged", damaged, false}}) {
    SCOPED_TRACE(what);
    const Read whole = read(bytes, cut, {});
    EXPECT_EQ(read(bytes, cut, neverStopped.get_token()), whole);
    const std::string name = what;
    if (name == "sound") {
      EXPECT_EQ(whole.status, zip::EntryReadStatus::Ok);
      EXPECT_TRUE(whole.sameContent);
    } else {
      EXPECT_EQ(whole.status,
                name == "damaged" ? zip::EntryReadStatus::Damaged : zip::EntryReadStatus::RunsIntoLimit);
    }
  }
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(read(sound, false, stopped.get_token()).status, zip::EntryReadStatus::Stopped);
}

}  // namespace
