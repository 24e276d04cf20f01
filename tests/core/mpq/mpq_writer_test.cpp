// The writer class behind the archive operations: its output depends on nothing but what was added,
// and it keeps the archive within the format's size limit.

#include "mpq/mpq_writer.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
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

std::vector<std::uint8_t> writeInMemory(const std::vector<Added>& files, unsigned workerThreads) {
  const auto memory = std::make_shared<testing::MemoryArchive>();
  auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 128, {workerThreads});
  EXPECT_TRUE(writer);
  for (const Added& file : files) {
    EXPECT_EQ(
        writer->addFile(file.bytes.data(), file.bytes.size(), file.name, file.flags, kCompressionZlib, 9),
        AddResult::Added);
  }
  EXPECT_TRUE(writer->close());
  EXPECT_TRUE(memory->committed);
  return memory->bytes;
}

TEST(MpqWriter, SameFilesGiveTheSameBytesWhateverTheThreads) {
  const std::vector<Added> files = mixedFiles();
  const std::vector<std::uint8_t> oneThread = writeInMemory(files, 1);
  EXPECT_TRUE(oneThread == writeInMemory(files, 1));
  EXPECT_TRUE(oneThread == writeInMemory(files, 2));
  EXPECT_TRUE(oneThread == writeInMemory(files, 5));

  const testing::ScratchDir folder;
  const auto path = folder.path() / "mixed.mpq";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(oneThread.data()),
              static_cast<std::streamsize>(oneThread.size()));
  }
  const testing::StormArchive archive(path);
  ASSERT_TRUE(archive.isOpen());
  EXPECT_EQ(archive.defectFlags(), 0u);
  for (const Added& file : files) {
    EXPECT_TRUE(archive.readFile(file.name) == file.bytes) << file.name;
  }
}

TEST(MpqWriter, ZlibArchivesKeepTheirBytes) {
  // Deflate's output belongs to the library's version, so the archive is compared only with the
  // versions it was recorded with: zlib and libdeflate of Debian 12.
  if (std::string_view(ZLIB_VERSION) != "1.2.13" || std::string_view(LIBDEFLATE_VERSION_STRING) != "1.14") {
    GTEST_SKIP() << "recorded with zlib 1.2.13 and libdeflate 1.14";
  }
  const auto memory = std::make_shared<testing::MemoryArchive>();
  auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 128, {3});
  ASSERT_TRUE(writer);
  const Content kinds[] = {Content::Text, Content::Noise, Content::Zeros};
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::size_t size = (i * 7919u) % 30000u + (i % 5 == 0 ? 0 : 1);
    const std::vector<std::uint8_t> bytes = makeContent(kinds[i % 3], i % 11 == 0 ? 0 : size, i);
    const std::uint32_t flags =
        kFileCompress | (i % 3 != 0 ? kFileEncrypted : 0) | (i % 3 == 1 ? kFileAdjustKey : 0);
    ASSERT_EQ(writer->addFile(bytes.data(), bytes.size(), "pinned\\file" + std::to_string(i) + ".bin", flags,
                              kCompressionZlib, static_cast<int>(i % 10)),
              AddResult::Added);
  }
  ASSERT_TRUE(writer->close());
  EXPECT_EQ(memory->bytes.size(), 213770u);
  const Md5Digest digest = md5Of(memory->bytes);
  const Md5Digest recorded = {0xee, 0x50, 0x50, 0x06, 0xb8, 0xd1, 0xfa, 0xcb,
                              0xb4, 0x1d, 0xce, 0x91, 0x28, 0x34, 0x83, 0xc0};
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
  EXPECT_EQ(writer->addFile(zeros.data(), zeros.size(), "zeros.bin", kFileFlags, kCompressionZlib, 9),
            AddResult::Added);
  EXPECT_EQ(writer->addFile(noise.data(), noise.size(), "noise.bin", kFileFlags, kCompressionZlib, 9),
            AddResult::Added);
  EXPECT_EQ(writer->addFile(noise.data(), 1000, "more.bin", kFileFlags, kCompressionZlib, 9),
            AddResult::ArchiveFull);
  EXPECT_EQ(writer->addFile(nullptr, 0, "empty.bin", kAdjustedFlags, kCompressionZlib, 9), AddResult::Added);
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

TEST(MpqWriter, NothingIsAddedOnceClosed) {
  auto writer = ArchiveWriter::create(
      std::make_unique<testing::MemorySink>(std::make_shared<testing::MemoryArchive>()), 4, {1});
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->close());
  const std::uint8_t byte = 1;
  EXPECT_EQ(writer->addFile(&byte, 1, "late.bin", kFileFlags, kCompressionZlib, 9), AddResult::Closed);
  EXPECT_FALSE(writer->close());
}

}  // namespace
}  // namespace ferrule::mpq
