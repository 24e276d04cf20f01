// Our reader against archives of every kind written by our writer and by StormLib, and against damaged
// archives, each of which must give its typed result; and our explode against a known answer.

#include "mpq/mpq_reader.h"

#include <StormLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_bytes.h"
#include "mpq/mpq_crypto.h"
#include "mpq/mpq_test_sinks.h"
#include "mpq/pkware_explode.h"
#include "mpq/pkware_implode.h"
#include "mpq_test_data.h"
#include "scratch/scratch_dir.h"

namespace ferrule::mpq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The stream decodes to the known text only into an output of exactly that length. The remaining
// calls each show which status a particular damage produces.
TEST(PkwareExplode, DecodesTheKnownAnswerAndNamesWhatItCannot) {
  const Bytes stream = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8f, 0x80, 0x7f};
  const std::string expected = "AIAIAIAIAIAIA";
  // The output buffer is sized to the expected text, because explode fills exactly the span it is
  // given.
  Bytes out(expected.size());
  ASSERT_EQ(explode(stream, out), ExplodeResult::Ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);

  // One byte short and one byte over both give OutputMismatch. The caller must therefore know the
  // exact unpacked size before exploding, and a stream that decodes cleanly into the wrong size is
  // still refused.
  Bytes small(expected.size() - 1);
  EXPECT_EQ(explode(stream, small), ExplodeResult::OutputMismatch);
  Bytes large(expected.size() + 1);
  EXPECT_EQ(explode(stream, large), ExplodeResult::OutputMismatch);
  // Dropping only the last byte gives Truncated rather than a shorter output.
  EXPECT_EQ(explode(Bytes(stream.begin(), stream.end() - 1), out), ExplodeResult::Truncated);
  // Each three-byte stream is judged by its header bytes alone. A first byte of 1 is reported as
  // AsciiNotSupported, and a second byte of 7 as BadHeader, not as a truncation.
  EXPECT_EQ(explode(Bytes{0x01, 0x04, 0x00}, out), ExplodeResult::AsciiNotSupported);
  EXPECT_EQ(explode(Bytes{0x00, 0x07, 0x00}, out), ExplodeResult::BadHeader);
  // A copy of 3 bytes from 1 back as the first symbol reaches before the start.
  EXPECT_EQ(explode(Bytes{0x00, 0x04, 0x1F, 0x00}, out), ExplodeResult::BadDistance);
}

// Every stream our imploder makes, in each window, explodes back to its input: text, runs of every
// length (every length code and its extra bits), copies from every distance, and noise stored as
// literals. Cut anywhere short of its end, a stream is told as truncated or as the wrong length, never
// decoded.
TEST(PkwareExplode, DecodesWhatOurImploderMakesAndNothingCutFromIt) {
  // Built from a fixed seed, so every run implodes the same inputs and a failure repeats exactly.
  std::vector<Bytes> inputs;
  std::uint32_t state = 12345;
  // A linear congruential step. The comma expression stores the new state and returns only its
  // upper 16 bits.
  const auto random = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
  Bytes text;
  // Words are "unit" plus a number from 0 to 299, ending in ".\r\n" about one time in seven and in
  // a space otherwise. The last word may overshoot, so the text is cut back to exactly
  // kMaxImplodeInput bytes.
  while (text.size() < kMaxImplodeInput) {
    const std::string word = "unit" + std::to_string(random() % 300) + (random() % 7 == 0 ? ".\r\n" : " ");
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(kMaxImplodeInput);
  inputs.push_back(text);
  // Run lengths go 2, 9, 16, … up to 597, since 604 passes 600. Each chunk is one random byte
  // followed by `run` copies of another, so the runs are usually split by a differing byte. A
  // chunk is added only while it stays under kMaxImplodeInput.
  for (std::size_t run = 2; run <= 600; run += 7) {
    Bytes runs;
    while (runs.size() + run + 1 < kMaxImplodeInput) {
      runs.push_back(static_cast<std::uint8_t>(random()));
      runs.insert(runs.end(), run, static_cast<std::uint8_t>(random()));
    }
    inputs.push_back(runs);
  }
  // After the first `distance` bytes, each byte repeats the one exactly `distance` back seven
  // times in eight and is fresh otherwise. Matches at that distance are therefore common but
  // broken.
  for (std::size_t distance : {1u, 2u, 3u, 17u, 64u, 255u, 511u, 1000u, 2047u, 3000u, 4095u}) {
    Bytes far(kMaxImplodeInput);
    for (std::size_t i = 0; i < far.size(); ++i) {
      far[i] = i >= distance && random() % 8 != 0 ? far[i - distance] : static_cast<std::uint8_t>(random());
    }
    inputs.push_back(far);
  }
  Bytes noise(kMaxImplodeInput);
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random());
  inputs.push_back(noise);
  // A single byte is the shortest input given to the imploder.
  inputs.push_back(Bytes{42});

  Imploder imploder;
  // The buffer has room for twice the input plus 64 bytes, so noise stored as literals still fits.
  // A returned length of 0 is taken as failure.
  Bytes stream(2 * kMaxImplodeInput + 64);
  for (const Bytes& input : inputs) {
    for (const ImplodeDictionary dictionary :
         {ImplodeDictionary::Size1K, ImplodeDictionary::Size2K, ImplodeDictionary::Size4K}) {
      const std::size_t length = imploder.implode(input, stream, dictionary);
      ASSERT_NE(length, 0u);
      Bytes out(input.size());
      // Only the produced length is given to explode, and the output is sized to the input, so Ok
      // here means an exact round trip.
      ASSERT_EQ(explode(std::span(stream).first(length), out), ExplodeResult::Ok);
      ASSERT_EQ(out, input);
      // Some 40 cuts over the stream, and each of its last bytes.
      for (std::size_t cut = 2; cut < length;
           cut += cut + 8 < length ? std::max<std::size_t>(1, length / 32) : 1) {
        // The output still has the full input size. A cut stream must therefore stop short, either
        // as Truncated or as a decode that ends at the wrong length; Ok would mean bytes were
        // invented.
        const ExplodeResult result = explode(std::span(stream).first(cut), out);
        ASSERT_TRUE(result == ExplodeResult::Truncated || result == ExplodeResult::OutputMismatch)
            << "cut at " << cut << " of " << length;
      }
    }
  }
}

// A label for SCOPED_TRACE and the FileOptions that every file of one archive is written with.
struct Kind {
  const char* name;
  FileOptions options;
};

// Covers stored, per-sector zlib, per-sector PKWARE mask and whole-file implode, each plain and
// encrypted. In the adjusted kinds the key also depends on where the file lies and its size, as
// adjustFileKey takes both.
const Kind kKinds[] = {
    {"stored", {0, Compression::None, 9, 0}},
    {"stored-encrypted", {kFileEncrypted, Compression::None, 9, 0}},
    {"zlib", {kFileCompress, Compression::Zlib, 9, 0}},
    {"zlib-encrypted-adjusted", {kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 6, 0}},
    {"pkware-mask", {kFileCompress, Compression::Pkware, 9, 0}},
    {"pkware-mask-encrypted", {kFileCompress | kFileEncrypted, Compression::Pkware, 9, 0}},
    {"implode", {kFileImplode, Compression::Pkware, 9, 0}},
    {"implode-encrypted-adjusted",
     {kFileImplode | kFileEncrypted | kFileAdjustKey, Compression::Pkware, 9, 0}},
};

// Contents whose sectors shrink (text, zeros), do not (noise), or mix both, and the shortest ones.
std::vector<std::pair<std::string, Bytes>> contents() {
  // Order matters: index 2 is the text file, which later tests look up in upper case and read
  // twice. The mixed file is 4096 text bytes, 4096 noise bytes and 301 zeros, 8493 bytes in all.
  std::vector<std::pair<std::string, Bytes>> all;
  all.push_back({"data\\empty.bin", {}});
  all.push_back({"data\\one.bin", {0x41}});
  all.push_back({"data\\text.txt", makeContent(Content::Text, 10000, 1)});
  all.push_back({"data\\noise.bin", makeContent(Content::Noise, 5000, 2)});
  all.push_back({"Zeros.bin", makeContent(Content::Zeros, 4096, 3)});
  Bytes mixed = makeContent(Content::Text, 4096, 4);
  const Bytes noise = makeContent(Content::Noise, 4096, 5);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.insert(mixed.end(), 301, 0);
  all.push_back({"data\\sub\\Mixed.bin", mixed});
  return all;
}

// An archive our writer made in memory of `files`, all stored with `options`, with a "(listfile)".
Bytes writeArchive(const std::vector<std::pair<std::string, Bytes>>& files, const FileOptions& options) {
  // The MemoryArchive is shared with the sink, so the written bytes outlive the builder.
  auto memory = std::make_shared<testing::MemoryArchive>();
  ArchiveBuilder builder;
  ArchiveSettings settings;
  // One worker thread keeps the build deterministic for each kind.
  settings.expectedFiles = files.size();
  settings.workerThreads = 1;
  // The listfile is always zlib-compressed, encrypted and key-adjusted, so every archive reads it
  // through those paths whatever the files' kind.
  settings.listFile = FileOptions{kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 9, 0};
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
  // A failing step is recorded and the bytes are still returned.
  EXPECT_EQ(builder.open(std::make_unique<testing::MemorySink>(memory), settings).result,
            OpenOutcome::Result::Opened);
  for (const auto& [name, bytes] : files)
    EXPECT_EQ(builder.add(name, bytes, options).result, AddResult::Added);
  EXPECT_EQ(builder.close().result, CloseOutcome::Result::Completed);
  return memory->bytes;
}

std::string listfileOf(const std::vector<std::pair<std::string, Bytes>>& files) {
  // Names in the given order, each ending in CRLF including the last. The readers' tests demand
  // the writer's listfile match this string byte for byte.
  std::string listfile;
  for (const auto& file : files) listfile += file.first + "\r\n";
  return listfile;
}

TEST(MpqReader, ReadsEveryKindOurWriterWritesByName) {
  const auto files = contents();
  for (const Kind& kind : kKinds) {
    for (const bool stub : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (stub ? " behind a 512-byte stub" : ""));
      Bytes archive = writeArchive(files, kind.options);
      // 512 bytes of 0x5A are put before the archive with no table rewritten. The file still reads
      // back, so the reader finds the header at a 512-byte step and takes table offsets from the
      // header.
      if (stub) archive.insert(archive.begin(), 512, 0x5A);
      MpqReader reader;
      ASSERT_EQ(reader.open(archive), ReadStatus::Ok);
      EXPECT_EQ(reader.headerOffset(), stub ? 512u : 0u);
      for (const auto& [name, bytes] : files) {
        const ReadResult read = reader.read(name);
        ASSERT_EQ(read.status, ReadStatus::Ok) << name;
        EXPECT_EQ(read.bytes, bytes) << name;
      }
      // Looked up as the games do: case ignored.
      EXPECT_EQ(reader.read("DATA\\TEXT.TXT").bytes, files[2].second);
      // The listfile is read by name like any other file.
      const ReadResult listfile = reader.read(kListFileName);
      ASSERT_EQ(listfile.status, ReadStatus::Ok);
      EXPECT_EQ(std::string(listfile.bytes.begin(), listfile.bytes.end()), listfileOf(files));
      // A forward slash makes a different name, so lookup ignores case but not the separator.
      EXPECT_EQ(reader.read("data/text.txt").status, ReadStatus::NotFound);
      EXPECT_EQ(reader.read("missing.txt").status, ReadStatus::NotFound);
      for (const auto& file : files) EXPECT_TRUE(reader.holds(file.first)) << file.first;
      EXPECT_TRUE(reader.holds("DATA\\TEXT.TXT"));
      EXPECT_FALSE(reader.holds("data/text.txt"));
      EXPECT_FALSE(reader.holds("missing.txt"));
    }
  }
}

// A file read in pieces comes a stretch at a time, in order, with its size, and no more once the caller
// has had enough.
TEST(MpqReader, HandsAFileOverAStretchAtATime) {
  // 5<<19 is 2,621,440 bytes, so the file is 2,621,563 bytes. With pieces of at most 1 MiB, three
  // pieces means two full MiB and 524,411 bytes.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"large.txt", makeContent(Content::Text, (5 << 19) + 123, 7)}};
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Bytes archive = writeArchive(files, kind.options);
    MpqReader reader;
    ASSERT_EQ(reader.open(archive), ReadStatus::Ok);
    Bytes joined;
    std::size_t pieces = 0;
    // Receives the whole file's size with every piece and returns whether to go on. The cap of 100
    // is never reached.
    const auto all = [&](std::uint64_t fileSize, std::span<const std::uint8_t> piece) {
      EXPECT_EQ(fileSize, files[0].second.size());
      EXPECT_LE(piece.size(), std::size_t{1} << 20);
      joined.insert(joined.end(), piece.begin(), piece.end());
      return ++pieces < 100;
    };
    ASSERT_EQ(reader.readInPieces("large.txt", kMaxFileSize, all).status, ReadStatus::Ok);
    EXPECT_EQ(joined, files[0].second);
    EXPECT_EQ(pieces, 3u);
    pieces = 0;
    // Returning false after the first piece ends the reading, and the status is still Ok, not
    // Stopped.
    const auto first = [&](std::uint64_t, std::span<const std::uint8_t>) { return ++pieces < 1; };
    ASSERT_EQ(reader.readInPieces("large.txt", kMaxFileSize, first).status, ReadStatus::Ok);
    EXPECT_EQ(pieces, 1u);
    EXPECT_EQ(reader.readInPieces("missing.txt", kMaxFileSize, all).status, ReadStatus::NotFound);
  }
}

// A stop the caller requests ends the reading of a compressed file before its next sector; one left clear
// changes nothing.
TEST(MpqReader, StopsReadingWhenTheCallerSaysSo) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"large.txt", makeContent(Content::Text, 40000, 6)}};
  for (const Kind& kind : kKinds) {
    // Stored files are skipped because they are read in one copy, so there is no sector boundary
    // at which to stop.
    if ((kind.options.flags & (kFileCompress | kFileImplode)) == 0) continue;  // read in one copy
    SCOPED_TRACE(kind.name);
    const Bytes archive = writeArchive(files, kind.options);
    MpqReader reader;
    ASSERT_EQ(reader.open(archive), ReadStatus::Ok);
    std::stop_source stop;
    // A token that is never stopped leaves the result unchanged.
    const ReadResult whole = reader.read("large.txt", kMaxFileSize, stop.get_token());
    ASSERT_EQ(whole.status, ReadStatus::Ok);
    EXPECT_EQ(whole.bytes, files[0].second);
    // The stop is requested before the read starts, so the read ends before its first sector and
    // reports Stopped.
    stop.request_stop();
    EXPECT_EQ(reader.read("large.txt", kMaxFileSize, stop.get_token()).status, ReadStatus::Stopped);
  }
}

// Files found with one scratch after readAhead() read their blocks at once: each reads back whole, in the
// archive's order; one found a second time, whose bytes in the window served it already, is read again on
// its own; a window past the archive's end is refused and files are read on their own.
TEST(MpqReader, ReadsSmallFilesFromTheBytesReadAhead) {
  const auto files = contents();
  // find() resolves the name and sector count using the shared scratch. readSectors then decodes
  // sectors 0 up to sectorCount into a buffer of the file's stated size. The empty file gets a
  // zero-size buffer.
  const auto readBack = [](const MpqReader& reader, std::string_view name, MpqReader::Scratch& scratch) {
    MpqReader::FoundFile file;
    EXPECT_EQ(reader.find(name, kMaxFileSize, file, &scratch), ReadStatus::Ok) << name;
    Bytes bytes(file.block.fileSize);
    EXPECT_EQ(reader.readSectors(file, 0, file.sectorCount, bytes, scratch).status, ReadStatus::Ok) << name;
    return bytes;
  };
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Bytes archive = writeArchive(files, kind.options);
    MpqReader reader;
    ASSERT_EQ(reader.open(archive), ReadStatus::Ok);
    // The span runs from the lowest block offset to the highest offset plus stored size. It is
    // widened to 64 bits so the sum cannot wrap.
    std::uint64_t begin = archive.size();
    std::uint64_t end = 0;
    for (const BlockEntry& block : reader.blocks()) {
      begin = std::min<std::uint64_t>(begin, block.offset);
      end = std::max<std::uint64_t>(end, std::uint64_t{block.offset} + block.storedSize);
    }
    MpqReader::Scratch scratch;
    ASSERT_TRUE(reader.readAhead(begin, end - begin, scratch));
    for (const auto& [name, bytes] : files) EXPECT_EQ(readBack(reader, name, scratch), bytes) << name;
    // The text file's bytes in the window have already been served once, so this second find must
    // fall back to its own read and still match.
    EXPECT_EQ(readBack(reader, files[2].first, scratch), files[2].second);
    // The window runs past the archive's end because begin is past the header, so it is refused.
    // The reads that follow must work with no window.
    EXPECT_FALSE(reader.readAhead(begin, archive.size(), scratch));
    for (const auto& [name, bytes] : files) EXPECT_EQ(readBack(reader, name, scratch), bytes) << name;
  }
}

Bytes readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the file unformatted to its end. A file that fails to open gives empty bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(MpqReader, ReadsArchivesStormLibWrote) {
  struct StormKind {
    const char* name;
    DWORD flags;
    DWORD compression;
    // Junk in the file before StormLib creates the archive, which it then starts at the next 512-byte step.
    bool stub = false;
  };
  // StormLib's own flag and compression constants, so the archives come from its writer rather
  // than ours.
  const StormKind kinds[] = {
      {"zlib", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_ZLIB},
      {"zlib-encrypted-adjusted", MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY,
       MPQ_COMPRESSION_ZLIB},
      {"pkware", MPQ_FILE_COMPRESS, MPQ_COMPRESSION_PKWARE},
      {"pkware-encrypted", MPQ_FILE_COMPRESS | MPQ_FILE_ENCRYPTED, MPQ_COMPRESSION_PKWARE},
      {"implode", MPQ_FILE_IMPLODE, MPQ_COMPRESSION_PKWARE},
      {"implode-encrypted-adjusted", MPQ_FILE_IMPLODE | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY,
       MPQ_COMPRESSION_PKWARE},
      {"implode-encrypted-adjusted-stub", MPQ_FILE_IMPLODE | MPQ_FILE_ENCRYPTED | MPQ_FILE_FIX_KEY,
       MPQ_COMPRESSION_PKWARE, true},
      {"stored-encrypted", MPQ_FILE_ENCRYPTED, 0},
      // The sector offset table then has one more entry, where the sectors' checksums follow them.
      {"zlib-sector-crc", MPQ_FILE_COMPRESS | MPQ_FILE_SECTOR_CRC, MPQ_COMPRESSION_ZLIB},
  };
  // The same six contents as the tests of our writer.
  const auto files = contents();
  testing::ScratchDir scratch;
  for (const StormKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::filesystem::path path = scratch.file(std::string(kind.name) + ".mpq");
    // 30 bytes of 'J' are written first. StormLib then starts the archive at 512, which
    // headerOffset must report.
    if (kind.stub) std::ofstream(path, std::ios::binary) << std::string(30, 'J');
    HANDLE mpq = nullptr;
    // The version 1 format with a listfile. The table is sized a few entries past the six files to
    // leave room for the listfile.
    ASSERT_TRUE(SFileCreateArchive(path.c_str(), MPQ_CREATE_LISTFILE | MPQ_CREATE_ARCHIVE_V1,
                                   static_cast<DWORD>(files.size() + 4), &mpq));
    for (const auto& [name, bytes] : files) {
      HANDLE file = nullptr;
      ASSERT_TRUE(
          SFileCreateFile(mpq, name.c_str(), 0, static_cast<DWORD>(bytes.size()), 0, kind.flags, &file));
      // An empty file gets no write call. It is created with size 0 and finished directly.
      if (!bytes.empty()) {
        ASSERT_TRUE(SFileWriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), kind.compression));
      }
      ASSERT_TRUE(SFileFinishFile(file));
    }
    ASSERT_TRUE(SFileCloseArchive(mpq));
    const Bytes archive = readWhole(path);
    MpqReader reader;
    ASSERT_EQ(reader.open(archive), ReadStatus::Ok);
    EXPECT_EQ(reader.headerOffset(), kind.stub ? 512u : 0u);
    // Requires at least one block to carry every flag of the kind, so the reader really met those
    // flags rather than a plainer layout.
    EXPECT_TRUE(std::any_of(reader.blocks().begin(), reader.blocks().end(), [&](const BlockEntry& block) {
      return (block.flags & kind.flags) == kind.flags;
    }));
    for (const auto& [name, bytes] : files) {
      const ReadResult read = reader.read(name);
      ASSERT_EQ(read.status, ReadStatus::Ok) << name;
      EXPECT_EQ(read.bytes, bytes) << name;
    }
    // StormLib's listfile must be readable too, though its text is not compared.
    EXPECT_EQ(reader.read(kListFileName).status, ReadStatus::Ok);
  }
}

// The damaged archives start from one zlib file of three sectors, neither encrypted nor listed, so its
// sector offset table and sectors lie in the archive as they are.
constexpr char kName[] = "war3map.j";
// With the sector size this gives the three sectors the offset table describes.
constexpr std::size_t kTextSize = 10000;

Bytes baseArchive() {
  auto memory = std::make_shared<testing::MemoryArchive>();
  ArchiveBuilder builder;
  ArchiveSettings settings;
  // A hash table of 4 slots keeps the tables small. The default FileOptions give the plain zlib
  // file, and no listfile is set.
  settings.hashTableSize = 4;
  EXPECT_EQ(builder.open(std::make_unique<testing::MemorySink>(memory), settings).result,
            OpenOutcome::Result::Opened);
  EXPECT_EQ(builder.add(kName, makeContent(Content::Text, kTextSize, 7), FileOptions{}).result,
            AddResult::Added);
  EXPECT_EQ(builder.close().result, CloseOutcome::Result::Completed);
  return memory->bytes;
}

// Rewrites table `words` (the header field of its offset, of its count) with `edit` on its plain words.
void editTable(Bytes& archive, std::size_t offsetField, std::size_t countField, std::uint32_t key,
               const std::function<void(std::vector<std::uint32_t>&)>& edit) {
  // Offsets are used as absolute positions in `archive`. That holds only while the header sits at
  // 0, as it does in baseArchive.
  const std::uint32_t offset = loadLe32(archive.data() + offsetField);
  const std::uint32_t count = loadLe32(archive.data() + countField);
  std::span<std::uint8_t> table(archive.data() + offset, count * kTableEntrySize);
  // The table is decrypted in place, edited as little-endian words, then encrypted again with the
  // same key, so the reader sees a properly keyed table.
  decryptBlock(table, key);
  std::vector<std::uint32_t> words(table.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = loadLe32(table.data() + 4 * i);
  edit(words);
  for (std::size_t i = 0; i < words.size(); ++i) storeLe32(table.data() + 4 * i, words[i]);
  encryptBlock(table, key);
}

void editBlock(Bytes& archive, std::size_t word, std::uint32_t value) {
  // The block table's offset is at 0x14 and its count at 0x1C. By the damage cases, word 0 of the
  // first block is its offset, word 1 its stored size, word 2 its stated size and word 3 its
  // flags.
  editTable(archive, 0x14, 0x1C, kBlockTableKey,
            [&](std::vector<std::uint32_t>& words) { words[word] = value; });
}

// Where the file's data starts (its sector offset table), read from the first block.
std::uint32_t fileOffset(const Bytes& archive) {
  // Opens a fresh reader on the current bytes. Damage that changes the first block's offset or
  // flags must therefore come after this call.
  MpqReader reader;
  EXPECT_EQ(reader.open(archive), ReadStatus::Ok);
  return reader.blocks()[0].offset;
}

// A sparse file a gigabyte long whose header claims a hash table of 2^26 slots over 4 KiB of data: the
// reader asks for the table a piece at a time and stops at the first piece of zeros, never holding the
// table the header claims.
TEST(MpqReader, HoldsNoMoreTableThanTheArchiveReallyHas) {
  class Sparse final : public ArchiveBytes {
   public:
    explicit Sparse(Bytes data) : m_data(std::move(data)) {}
    // 16<<26 is 2^30, so the archive claims the 32-byte header plus exactly 1 GiB, all but 4 KiB
    // of it zeros.
    std::uint64_t size() const override { return 32 + (std::uint64_t{16} << 26); }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
      // Ranges outside the claimed size fail. Inside it, bytes past m_data read as zeros, like the
      // holes of a sparse file.
      if (!holdsRange(offset, out.size())) return false;
      largestRead = std::max<std::uint64_t>(largestRead, out.size());
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = offset + i < m_data.size() ? m_data[static_cast<std::size_t>(offset + i)] : 0;
      return true;
    }
    // Mutable because readAt is const. It records the largest single read, so the test can bound
    // what the reader buffered.
    mutable std::uint64_t largestRead = 0;

   private:
    Bytes m_data;
  };
  Bytes data(32 + 4096, 0x5A);
  storeLe32(data.data(), kArchiveSignature);
  storeLe32(data.data() + 0x04, 32);
  storeLe32(data.data() + 0x08, static_cast<std::uint32_t>(32 + (std::uint64_t{16} << 26)));
  // The high half of this word holds the sector shift, which is the byte the damaged-archive case
  // at 0x0E overwrites.
  storeLe32(data.data() + 0x0C, 3u << 16);  // sectors of 4 KiB
  // The hash table has 2^26 entries of 16 bytes starting at 32, so it ends exactly where the empty
  // block table begins.
  storeLe32(data.data() + 0x10, 32);        // hash table
  storeLe32(data.data() + 0x14, static_cast<std::uint32_t>(32 + (std::uint64_t{16} << 26)));  // blocks
  storeLe32(data.data() + 0x18, 1u << 26);
  storeLe32(data.data() + 0x1C, 0);
  const Sparse sparse(std::move(data));
  MpqReader reader;
  // The first 4096 table bytes are 0x5A and the rest are zeros. The reader must reject the archive
  // on reaching the zeros, after reading no more than 64 KiB at once.
  EXPECT_EQ(reader.open(sparse), ReadStatus::TableOutOfArchive);
  EXPECT_LE(sparse.largestRead, std::uint64_t{64} << 10);
}

TEST(MpqReader, NamesWhatIsWrongWithADamagedArchive) {
  // Each case damages a fresh base archive, then states the expected result of open(). When that
  // is Ok, it also states the read's status, the compression mask, and the sector named in the
  // result.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    ReadStatus open;
    ReadStatus read;  // when open() is Ok
    std::uint8_t method = 0;
    std::uint64_t maxSize = kMaxFileSize;
    std::uint32_t sector = 0;  // the sector the result names
  };
  const std::uint32_t sector0 = 16;  // after the offset table of 3 sectors + end
  const Case cases[] = {
      {"intact", [](Bytes&) {}, ReadStatus::Ok, ReadStatus::Ok},
      {"no signature anywhere", [](Bytes& a) { a[0] = 'X'; }, ReadStatus::NoHeader, ReadStatus::Ok},
      {"header off the 512-byte steps", [](Bytes& a) { a.insert(a.begin(), 100, 0); }, ReadStatus::NoHeader,
       ReadStatus::Ok},
      {"no empty slot, deleted ones around the file's",
       [](Bytes& a) {
         // Word 3 of each 16-byte hash slot is the block index. Every empty slot is turned into
         // another marker, so no empty slot can end a probe, yet the file must still be found.
         editTable(a, 0x10, 0x18, kHashTableKey, [](std::vector<std::uint32_t>& words) {
           for (std::size_t slot = 0; slot < words.size() / 4; ++slot) {
             if (words[4 * slot + 3] == kHashSlotEmpty) words[4 * slot + 3] = 0xFFFFFFFE;
           }
         });
       },
       ReadStatus::Ok, ReadStatus::Ok},
      {"header cut", [](Bytes& a) { a.resize(20); }, ReadStatus::BadHeader, ReadStatus::Ok},
      {"empty", [](Bytes& a) { a.clear(); }, ReadStatus::NoHeader, ReadStatus::Ok},
      {"hash table size not a power of two", [](Bytes& a) { storeLe32(a.data() + 0x18, 3); },
       ReadStatus::BadHeader, ReadStatus::Ok},
      {"sector shift out of range", [](Bytes& a) { a[0x0E] = 40; }, ReadStatus::BadHeader, ReadStatus::Ok},
      {"hash table past the end",
       [](Bytes& a) { storeLe32(a.data() + 0x10, static_cast<std::uint32_t>(a.size())); },
       ReadStatus::TableOutOfArchive, ReadStatus::Ok},
      {"block count past the end", [](Bytes& a) { storeLe32(a.data() + 0x1C, 0x10000000); },
       ReadStatus::TableOutOfArchive, ReadStatus::Ok},
      {"hash table offset wrapping", [](Bytes& a) { storeLe32(a.data() + 0x10, 0xFFFFFFF0); },
       ReadStatus::TableOutOfArchive, ReadStatus::Ok},
      {"archive cut before its tables", [](Bytes& a) { a.resize(a.size() - 8); },
       ReadStatus::TableOutOfArchive, ReadStatus::Ok},
      {"hash table of zeros, as a hole of a sparse file reads",
       [](Bytes& a) {
         // The hash table's offset is at 0x10 and its slot count at 0x18, at 16 bytes a slot.
         std::fill_n(a.begin() + loadLe32(a.data() + 0x10), 16 * loadLe32(a.data() + 0x18), std::uint8_t{0});
       },
       ReadStatus::TableOutOfArchive, ReadStatus::Ok},
      {"slot pointing past the block table",
       [](Bytes& a) {
         // Every used slot points at block 9, past the one-entry block table, which the read
         // reports as BadBlockIndex.
         editTable(a, 0x10, 0x18, kHashTableKey, [](std::vector<std::uint32_t>& words) {
           for (std::size_t slot = 0; slot < words.size() / 4; ++slot) {
             if (words[4 * slot + 3] != kHashSlotEmpty) words[4 * slot + 3] = 9;
           }
         });
       },
       ReadStatus::Ok, ReadStatus::BadBlockIndex},
      {"only a non-neutral locale",
       [](Bytes& a) {
         // Word 2 of the slot is its locale. A file present only under another locale must still
         // be read by name.
         editTable(a, 0x10, 0x18, kHashTableKey, [](std::vector<std::uint32_t>& words) {
           for (std::size_t slot = 0; slot < words.size() / 4; ++slot) {
             if (words[4 * slot + 3] != kHashSlotEmpty) words[4 * slot + 2] = 0x0409;
           }
         });
       },
       ReadStatus::Ok, ReadStatus::Ok},
      {"block not marked as existing", [](Bytes& a) { editBlock(a, 3, kFileCompress); }, ReadStatus::Ok,
       ReadStatus::NotFound},
      {"single-unit block", [](Bytes& a) { editBlock(a, 3, kFileExists | kFileCompress | 0x01000000); },
       ReadStatus::Ok, ReadStatus::UnsupportedFlags},
      {"block past the end", [](Bytes& a) { editBlock(a, 1, static_cast<std::uint32_t>(a.size())); },
       ReadStatus::Ok, ReadStatus::FileOutOfArchive},
      {"block offset wrapping", [](Bytes& a) { editBlock(a, 0, 0xFFFFFFFF); }, ReadStatus::Ok,
       ReadStatus::FileOutOfArchive},
      {"stated size far above the sectors", [](Bytes& a) { editBlock(a, 2, 0x7FFFFFFF); }, ReadStatus::Ok,
       ReadStatus::DamagedSectorTable},
      {"stated size above the caller's limit", [](Bytes&) {}, ReadStatus::Ok, ReadStatus::FileTooLarge, 0,
       kTextSize - 1},
      {"sector offset past the block", [](Bytes& a) { storeLe32(a.data() + fileOffset(a) + 4, 0x7FFFFFFF); },
       ReadStatus::Ok, ReadStatus::DamagedSectorTable},
      {"sector offsets running backwards", [](Bytes& a) { storeLe32(a.data() + fileOffset(a) + 4, 8); },
       ReadStatus::Ok, ReadStatus::DamagedSectorTable},
      {"sector longer than a sector",
       [](Bytes& a) { storeLe32(a.data() + fileOffset(a) + 4, 16 + kSectorSize + 1); }, ReadStatus::Ok,
       ReadStatus::DamagedSectorTable},
      {"sector with a changed byte", [&](Bytes& a) { a[fileOffset(a) + sector0 + 40] ^= 0x55; },
       ReadStatus::Ok, ReadStatus::DamagedSector},
      {"Huffman mask", [&](Bytes& a) { a[fileOffset(a) + sector0] = 0x01; }, ReadStatus::Ok,
       ReadStatus::MethodNotSupported, 0x01},
      {"bzip2 mask", [&](Bytes& a) { a[fileOffset(a) + sector0] = 0x10; }, ReadStatus::Ok,
       ReadStatus::MethodNotSupported, 0x10},
      {"LZMA mask", [&](Bytes& a) { a[fileOffset(a) + sector0] = 0x12; }, ReadStatus::Ok,
       ReadStatus::MethodNotSupported, 0x12},
      {"ADPCM and zlib mask", [&](Bytes& a) { a[fileOffset(a) + sector0] = 0x42; }, ReadStatus::Ok,
       ReadStatus::MethodNotSupported, 0x42},
      {"changed byte in the second sector",
       [](Bytes& a) {
         // Word 1 of the sector offset table is where sector 1 starts. The flipped byte lies 40
         // bytes into that sector, so the result names sector 1.
         const std::uint32_t at = fileOffset(a);
         a[at + loadLe32(a.data() + at + 4) + 40] ^= 0x55;
       },
       ReadStatus::Ok, ReadStatus::DamagedSector, 0, kMaxFileSize, 1},
      {"coded-literal DCL stream",
       [](Bytes& a) {
         // With the block marked imploded, a first sector byte of 1 is the header that explode
         // reports as AsciiNotSupported.
         editBlock(a, 3, kFileExists | kFileImplode);
         a[fileOffset(a) + sector0] = 0x01;
       },
       ReadStatus::Ok, ReadStatus::ImplodeAsciiNotSupported},
      {"implode flag on zlib sectors", [](Bytes& a) { editBlock(a, 3, kFileExists | kFileImplode); },
       ReadStatus::Ok, ReadStatus::DamagedSector},
  };
  // Each case starts from a newly built archive, so no damage carries over between cases.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Bytes archive = baseArchive();
    test.damage(archive);
    MpqReader reader;
    ASSERT_EQ(reader.open(archive), test.open);
    // After a failed open the reader holds no archive, so any read reports NoHeader.
    if (test.open != ReadStatus::Ok) {
      EXPECT_EQ(reader.read(kName).status, ReadStatus::NoHeader);
      continue;
    }
    const ReadResult read = reader.read(kName, test.maxSize);
    EXPECT_EQ(read.status, test.read);
    // method and sector stay 0 except in the cases that set them.
    EXPECT_EQ(read.method, test.method);
    EXPECT_EQ(read.sector, test.sector);
    if (test.read == ReadStatus::Ok) {
      EXPECT_EQ(read.bytes, makeContent(Content::Text, kTextSize, 7));
    } else {
      // A failed read hands back no partial bytes.
      EXPECT_TRUE(read.bytes.empty());
    }
  }
}

}  // namespace
}  // namespace ferrule::mpq
