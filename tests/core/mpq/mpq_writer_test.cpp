// The writer class behind the archive builder: bytes before the MPQ header move nothing inside it, its
// output is pinned where no library's version can change it, it keeps the archive within the format's
// size limit, and a file given in pieces, or given up, leaves the archive as a whole one would.

#include "mpq/mpq_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mpq/md5.h"
#include "mpq/mpq_test_sinks.h"
#include "mpq_test_data.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"

namespace ferrule::mpq {
namespace {

constexpr std::uint32_t kFileFlags = kFileCompress | kFileEncrypted;
constexpr std::uint32_t kAdjustedFlags = kFileCompress | kFileEncrypted | kFileAdjustKey;

// A zlib file at level 9 with the given block flags.
FileOptions zlibFile(std::uint32_t flags) { return {flags, Compression::Zlib, 9, 0}; }

struct Added {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t flags;
};

// Files of many sizes and kinds, with adjusted keys among them, so that some keys are known only once
// the files before are written.
std::vector<Added> mixedFiles() {
  std::vector<Added> files;
  const Content kinds[] = {Content::Text, Content::Noise, Content::Zeros};
  for (std::uint32_t i = 0; i < 60; ++i) {
    const std::size_t size = (i * 7919u) % 40000u + (i % 5 == 0 ? 0 : 1);
    files.push_back({"dir" + std::to_string(i % 4) + "\\file" + std::to_string(i) + ".bin",
                     makeContent(kinds[i % 3], i % 11 == 0 ? 0 : size, i),
                     i % 3 == 1 ? kAdjustedFlags : kFileFlags});
  }
  return files;
}

// With `options`, every file is stored so; without, as a zlib file of its own flags.
std::vector<std::uint8_t> writeInMemory(const std::vector<Added>& files, unsigned workerThreads,
                                        std::uint32_t hashTableSize = 128,
                                        const std::optional<FileOptions>& options = std::nullopt) {
  const auto memory = std::make_shared<testing::MemoryArchive>();
  auto writer =
      ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), hashTableSize, {workerThreads});
  EXPECT_TRUE(writer);
  for (const Added& file : files) {
    EXPECT_EQ(writer->addFile(file.bytes.data(), file.bytes.size(), file.name,
                              options.value_or(zlibFile(file.flags))),
              AddResult::Added);
  }
  EXPECT_TRUE(writer->close());
  EXPECT_TRUE(memory->committed);
  return memory->bytes;
}

// Bytes before the MPQ header (a Warcraft III map's header) come first, and the archive after them is
// byte for byte the one written without them: every position, and the size limit, counts from the MPQ
// header. Leading bytes of a length readers would not step over are refused.
TEST(MpqWriter, LeadingBytesComeFirstAndMoveNothingInside) {
  const std::vector<Added> files = mixedFiles();
  const std::vector<std::uint8_t> plain = writeInMemory(files, 2);
  WriterOptions options{2};
  options.leadingBytes.assign(512, 0xA5);
  const auto memory = std::make_shared<testing::MemoryArchive>();
  auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 128, options);
  ASSERT_TRUE(writer);
  for (const Added& file : files) {
    ASSERT_EQ(writer->addFile(file.bytes.data(), file.bytes.size(), file.name, zlibFile(file.flags)),
              AddResult::Added);
  }
  ASSERT_TRUE(writer->close());
  ASSERT_EQ(memory->bytes.size(), 512 + plain.size());
  EXPECT_TRUE(
      std::all_of(memory->bytes.begin(), memory->bytes.begin() + 512, [](auto b) { return b == 0xA5; }));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), memory->bytes.begin() + 512));

  // A stored file takes exactly its size, so an archive can be made to fill the largest exactly: the
  // header, the file and the tables of one slot each. Counted from offset 0 it would not fit.
  const std::vector<std::uint8_t> data(1000, 7);
  WriterOptions full{1};
  full.leadingBytes.assign(1024, 0);
  full.maxArchiveSize = kHeaderSize + data.size() + 2 * kTableEntrySize;
  auto exact = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 1, full);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->addFile(data.data(), data.size(), "stored.bin", {0, Compression::None, 0, 0}),
            AddResult::Added);
  EXPECT_TRUE(exact->close());

  for (const std::size_t length : {1u, 100u, 511u, 513u}) {
    WriterOptions odd{1};
    odd.leadingBytes.assign(length, 0);
    EXPECT_FALSE(ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 128, odd)) << length;
  }
}

TEST(MpqWriter, ArchivesWithoutDeflateKeepTheirBytes) {
  // Files stored as they are, encrypted or not, and zlib files at level 0, whose sectors never shrink
  // and so are stored raw behind a sector offset table: no library's version changes a byte of these,
  // so the whole archive is pinned, its layout, its tables, its keys and its "(attributes)". Byte
  // identity of deflate's output is checked against a reference build instead (tests/cli/same_archives.py).
  const FileOptions kinds[] = {
      {0, Compression::None, 0, 0},
      {kFileEncrypted, Compression::None, 0, 0},
      {kFileEncrypted | kFileAdjustKey, Compression::None, 0, 0},
      {kFileCompress, Compression::Zlib, 0, 0},
      {kFileCompress | kFileEncrypted, Compression::Zlib, 0, 0},
      {kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 0, 0},
  };
  WriterOptions options;
  options.workerThreads = 3;
  options.attributes = kAttributesAll;
  options.attributesFile = {kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 0, 0};
  const auto memory = std::make_shared<testing::MemoryArchive>();
  auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 128, options);
  ASSERT_TRUE(writer);
  const Content contents[] = {Content::Text, Content::Noise, Content::Zeros};
  for (std::uint32_t i = 0; i < 36; ++i) {
    const std::size_t size = (i * 7919u) % 30000u + (i % 5 == 0 ? 0 : 1);
    const std::vector<std::uint8_t> bytes = makeContent(contents[i % 3], i % 11 == 0 ? 0 : size, i);
    FileOptions file = kinds[i % 6];
    file.fileTime = fileTimeFromUnixSeconds(1'000'000'000 + std::int64_t{i} * 3600);
    ASSERT_EQ(writer->addFile(bytes.data(), bytes.size(), "pinned\\file" + std::to_string(i) + ".bin", file),
              AddResult::Added);
  }
  ASSERT_TRUE(writer->close());
  EXPECT_EQ(memory->bytes.size(), 450349u);
  const Md5Digest digest = md5Of(memory->bytes);
  const Md5Digest recorded = {0x7a, 0x29, 0x15, 0xb0, 0x46, 0x29, 0x70, 0xfc,
                              0xed, 0x20, 0xb6, 0x80, 0x0d, 0x35, 0x29, 0xa2};
  EXPECT_TRUE(digest == recorded);
}

TEST(MpqWriter, RefusesAFileThatWouldPassTheArchiveLimit) {
  // Room for the header, two files of 8 KiB stored raw, and tables of four slots and three blocks,
  // less 8 KiB. The first file shrinks to almost nothing, so the second fits, but only once the
  // first one's real size is known.
  const std::vector<std::uint8_t> zeros = makeContent(Content::Zeros, 8192, 1);
  const std::vector<std::uint8_t> noise = makeContent(Content::Noise, 8192, 2);
  const std::uint64_t rawStored = 4 * 3 + 8192;
  const std::uint64_t limit = kHeaderSize + 2 * rawStored + 16 * (4 + 3) - 8000;

  const testing::ScratchDir folder;
  const auto path = folder.path() / "limit.mpq";
  auto writer = ArchiveWriter::create(createFileSink(path.c_str(), SinkOptions{true}), 4, {2, limit});
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->addFile(zeros.data(), zeros.size(), "zeros.bin", zlibFile(kFileFlags)), AddResult::Added);
  EXPECT_EQ(writer->addFile(noise.data(), noise.size(), "noise.bin", zlibFile(kFileFlags)), AddResult::Added);
  EXPECT_EQ(writer->addFile(noise.data(), 1000, "more.bin", zlibFile(kFileFlags)), AddResult::ArchiveFull);
  EXPECT_EQ(writer->addFile(nullptr, 0, "empty.bin", zlibFile(kAdjustedFlags)), AddResult::Added);
  EXPECT_TRUE(writer->close());
  EXPECT_LE(std::filesystem::file_size(path), limit);

  const testing::StormArchive archive(path);
  ASSERT_TRUE(archive.isOpen());
  EXPECT_EQ(archive.defectFlags(), 0u);
  EXPECT_TRUE(archive.readFile("zeros.bin") == zeros);
  EXPECT_TRUE(archive.readFile("noise.bin") == noise);
  EXPECT_TRUE(archive.readFile("empty.bin") == std::vector<std::uint8_t>{});
  EXPECT_FALSE(archive.hasFile("more.bin"));
}

// A stop requested while a file is handed over ends it before its next sector, with Stopped, and every
// call after it; the archive is never committed. One never requested changes nothing.
TEST(MpqWriter, AStopEndsTheFileBetweenSectorsAndTheArchiveWithIt) {
  const std::vector<std::uint8_t> large = makeContent(Content::Text, 20 * kSectorSize, 1);
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    const auto memory = std::make_shared<testing::MemoryArchive>();
    std::stop_source stop;
    WriterOptions options;
    options.workerThreads = 2;
    options.stop = stop.get_token();
    auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 4, options);
    ASSERT_TRUE(writer);
    std::size_t handedOver = 0;
    writer->setSectorHandedOver([&](std::size_t) {
      if (++handedOver == 3 && stopped) stop.request_stop();
    });
    EXPECT_EQ(writer->addFile(large.data(), large.size(), "large.txt", zlibFile(kFileFlags)),
              stopped ? AddResult::Stopped : AddResult::Added);
    EXPECT_EQ(handedOver, stopped ? 3u : 20u);
    const std::uint8_t byte = 1;
    EXPECT_EQ(writer->addFile(&byte, 1, "late.bin", zlibFile(kFileFlags)),
              stopped ? AddResult::Stopped : AddResult::Added);
    EXPECT_EQ(writer->close(), !stopped);
    EXPECT_EQ(writer->stopped(), stopped);
    EXPECT_EQ(memory->committed, !stopped);
  }
}

TEST(MpqWriter, NothingIsAddedOnceClosed) {
  auto writer = ArchiveWriter::create(
      std::make_unique<testing::MemorySink>(std::make_shared<testing::MemoryArchive>()), 4, {1});
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->close());
  const std::uint8_t byte = 1;
  EXPECT_EQ(writer->addFile(&byte, 1, "late.bin", zlibFile(kFileFlags)), AddResult::Closed);
  EXPECT_FALSE(writer->close());
}

// Every kind of file the writer stores, with "(attributes)" whose sums come from the bytes.
const FileOptions kEveryKind[] = {
    {kFileCompress, Compression::Zlib, 9, 0},
    {kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 6, 0},
    {kFileCompress | kFileEncrypted, Compression::Pkware, 0, 0},
    {kFileImplode | kFileEncrypted | kFileAdjustKey, Compression::Pkware, 0, 0},
    {0, Compression::None, 0, 0},
    {kFileEncrypted | kFileAdjustKey, Compression::None, 0, 0},
};

WriterOptions withAttributes() {
  WriterOptions options;
  options.workerThreads = 2;
  options.attributes = kAttributesAll;
  return options;
}

// Adds `bytes` through beginFile, addPiece with pieces of `piece` bytes (the last one shorter), endFile.
AddResult addInPieces(ArchiveWriter& writer, const Added& file, const FileOptions& options,
                      std::size_t piece) {
  if (const AddResult begun = writer.beginFile(file.name, file.bytes.size(), options);
      begun != AddResult::Added) {
    return begun;
  }
  for (std::size_t at = 0; at < file.bytes.size(); at += piece) {
    const std::size_t length = std::min(piece, file.bytes.size() - at);
    if (const AddResult handed = writer.addPiece(std::span(file.bytes).subspan(at, length));
        handed != AddResult::Added) {
      return handed;
    }
  }
  return writer.endFile();
}

// Writes `files` with options.attributes, each of kind kEveryKind[i % 6]; those whose index is in
// `inPieces` go in pieces of `piece` bytes.
std::vector<std::uint8_t> writeEveryKind(const std::vector<Added>& files, std::size_t piece,
                                         const std::function<bool(std::size_t)>& inPieces) {
  const auto memory = std::make_shared<testing::MemoryArchive>();
  auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 128, withAttributes());
  EXPECT_TRUE(writer);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileOptions& options = kEveryKind[i % std::size(kEveryKind)];
    const Added& file = files[i];
    EXPECT_EQ(inPieces(i) ? addInPieces(*writer, file, options, piece)
                          : writer->addFile(file.bytes.data(), file.bytes.size(), file.name, options),
              AddResult::Added)
        << file.name;
  }
  EXPECT_TRUE(writer->close());
  return memory->bytes;
}

// However a file's bytes are cut into pieces, the archive is byte for byte the one addFile makes of them
// whole: every kind of file, with its sums in "(attributes)", whether the sectors fall inside a piece,
// across pieces or a byte at a time.
TEST(MpqWriter, AFileGivenInPiecesIsWrittenAsAWholeOneIs) {
  const std::vector<Added> files = mixedFiles();
  const std::vector<std::uint8_t> whole = writeEveryKind(files, 0, [](std::size_t) { return false; });
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{1000}, std::size_t{kSectorSize - 1}, std::size_t{kSectorSize},
        std::size_t{kSectorSize + 1}, std::size_t{3 * kSectorSize + 17}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    // Every file in pieces, and every other one among whole ones.
    EXPECT_TRUE(writeEveryKind(files, piece, [](std::size_t) { return true; }) == whole);
    EXPECT_TRUE(writeEveryKind(files, piece, [](std::size_t i) { return i % 2 == 1; }) == whole);
  }
}

// A time given at a file's end takes the place of the one its options gave at its beginning, in its
// "(attributes)" record: the archive is byte for byte the one addFile makes with that time. Without one,
// the options' time stays.
TEST(MpqWriter, ATimeGivenAtTheEndIsTheOneTheRecordKeeps) {
  const Added file{"timed.txt", makeContent(Content::Text, 5 * kSectorSize + 3, 4), 0};
  const std::uint64_t early = fileTimeFromUnixSeconds(1'000'000'000);
  const std::uint64_t late = fileTimeFromUnixSeconds(1'600'000'000);
  const auto write = [&](std::uint64_t optionsTime, std::optional<std::uint64_t> endTime, bool inPieces) {
    const auto memory = std::make_shared<testing::MemoryArchive>();
    auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 16, withAttributes());
    EXPECT_TRUE(writer);
    FileOptions options = zlibFile(kFileFlags);
    options.fileTime = optionsTime;
    if (inPieces) {
      EXPECT_EQ(writer->beginFile(file.name, file.bytes.size(), options), AddResult::Added);
      EXPECT_EQ(writer->addPiece(file.bytes), AddResult::Added);
      EXPECT_EQ(writer->endFile(endTime), AddResult::Added);
    } else {
      EXPECT_EQ(writer->addFile(file.bytes.data(), file.bytes.size(), file.name, options), AddResult::Added);
    }
    EXPECT_TRUE(writer->close());
    return memory->bytes;
  };
  struct Case {
    std::uint64_t optionsTime;
    std::optional<std::uint64_t> endTime;
    std::uint64_t kept;
  };
  const Case cases[] = {{0, late, late}, {early, late, late}, {early, std::nullopt, early}, {late, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.optionsTime) + " then " +
                 (c.endTime ? std::to_string(*c.endTime) : "none"));
    EXPECT_TRUE(write(c.optionsTime, c.endTime, true) == write(c.kept, std::nullopt, false));
  }
  EXPECT_FALSE(write(early, std::nullopt, false) == write(late, std::nullopt, false));
}

// A file given up, wherever it was, leaves the archive as if it had never been begun: byte for byte the
// archive without it, the files after it at the place it would have taken (one whose key depends on
// that place among them), and none of its bytes past the end. Through a file on disk too, which
// StormLib then reads.
TEST(MpqWriter, AFileGivenUpLeavesTheArchiveAsIfNeverBegun) {
  const Added before{"before.txt", makeContent(Content::Text, 30 * kSectorSize + 5, 1), 0};
  const Added givenUp{"given-up.bin", makeContent(Content::Noise, 40 * kSectorSize + 9, 2), 0};
  const Added after{"after.txt", makeContent(Content::Text, 3 * kSectorSize + 1, 3), 0};
  const FileOptions adjusted = {kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 9, 0};
  const auto write = [&](ArchiveWriter& writer, std::optional<std::size_t> givenUpAfter) {
    EXPECT_EQ(writer.addFile(before.bytes.data(), before.bytes.size(), before.name, adjusted),
              AddResult::Added);
    if (givenUpAfter) {
      EXPECT_EQ(writer.beginFile(givenUp.name, givenUp.bytes.size(), adjusted), AddResult::Added);
      if (*givenUpAfter > 0) {
        EXPECT_EQ(writer.addPiece(std::span(givenUp.bytes).first(*givenUpAfter)), AddResult::Added);
      }
      writer.abandonFile();
      EXPECT_FALSE(writer.fileBegun());
    }
    EXPECT_EQ(writer.addFile(after.bytes.data(), after.bytes.size(), after.name, adjusted), AddResult::Added);
    EXPECT_TRUE(writer.close());
  };
  const auto memory = std::make_shared<testing::MemoryArchive>();
  auto plainWriter =
      ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 8, withAttributes());
  ASSERT_TRUE(plainWriter);
  write(*plainWriter, std::nullopt);
  const std::vector<std::uint8_t>& expected = memory->bytes;

  const testing::ScratchDir folder;
  for (const std::size_t givenUpAfter : {std::size_t{0}, std::size_t{100}, std::size_t{7 * kSectorSize},
                                         givenUp.bytes.size() - 1, givenUp.bytes.size()}) {
    SCOPED_TRACE(givenUpAfter);
    const auto inMemory = std::make_shared<testing::MemoryArchive>();
    auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(inMemory), 8, withAttributes());
    ASSERT_TRUE(writer);
    write(*writer, givenUpAfter);
    EXPECT_TRUE(inMemory->bytes == expected);

    const auto path = folder.path() / ("given-up-" + std::to_string(givenUpAfter) + ".mpq");
    auto onDisk = ArchiveWriter::create(createFileSink(path.c_str(), SinkOptions{}), 8, withAttributes());
    ASSERT_TRUE(onDisk);
    write(*onDisk, givenUpAfter);
    EXPECT_TRUE(testing::bytesOfFile(path) == expected);
    const testing::StormArchive archive(path);
    ASSERT_TRUE(archive.isOpen());
    EXPECT_EQ(archive.defectFlags(), 0u);
    EXPECT_TRUE(archive.readFile(after.name) == after.bytes);
    EXPECT_FALSE(archive.hasFile(givenUp.name));
  }
}

// Pieces out of turn are refused, and change nothing: the archive still closes with what was added.
TEST(MpqWriter, PiecesOutOfTurnAreRefused) {
  const auto memory = std::make_shared<testing::MemoryArchive>();
  auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 8, {1});
  ASSERT_TRUE(writer);
  const std::vector<std::uint8_t> bytes = makeContent(Content::Text, 5000, 1);
  const FileOptions options = zlibFile(kFileFlags);
  EXPECT_EQ(writer->addPiece(bytes), AddResult::InvalidArguments);
  EXPECT_EQ(writer->endFile(), AddResult::InvalidArguments);
  ASSERT_EQ(writer->beginFile("a.txt", 4000, options), AddResult::Added);
  EXPECT_EQ(writer->beginFile("b.txt", 10, options), AddResult::InvalidArguments);
  EXPECT_EQ(writer->addFile(bytes.data(), 10, "c.txt", options), AddResult::InvalidArguments);
  EXPECT_EQ(writer->addPiece(bytes), AddResult::InvalidArguments);  // more than its size
  EXPECT_EQ(writer->addPiece(std::span(bytes).first(3999)), AddResult::Added);
  EXPECT_EQ(writer->endFile(), AddResult::InvalidArguments);  // one byte short
  EXPECT_EQ(writer->addPiece(std::span(bytes).subspan(3999, 1)), AddResult::Added);
  EXPECT_EQ(writer->endFile(), AddResult::Added);
  EXPECT_TRUE(writer->close());
  EXPECT_EQ(memory->bytes,
            writeInMemory({{"a.txt", std::vector(bytes.begin(), bytes.begin() + 4000), 0}}, 1, 8, options));
}

}  // namespace
}  // namespace ferrule::mpq
