// Every kind of file the older games need, and "(attributes)", written by the writer and read back by
// StormLib; each sector's storage is checked on the archive's own bytes, decrypted here.

#include <StormLib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mpq/mpq_bytes.h"
#include "mpq/mpq_crypto.h"
#include "mpq/mpq_test_sinks.h"
#include "mpq/mpq_writer.h"
#include "mpq_read_back.h"
#include "mpq_test_data.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"

namespace ferrule::mpq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The flags writeArchive gives the "(listfile)", the other options left as FileOptions defaults
// them.
constexpr std::uint32_t kListfileFlags = kFileCompress | kFileEncrypted | kFileAdjustKey;

// The label becomes the folder part of each file's name, so names stay unique across kinds.
struct Kind {
  const char* name;
  FileOptions options;
};

// The kinds the games' rule sets ask for, with and without encryption and the fix key.
const Kind kKinds[] = {
    {"zlib", {kFileCompress, Compression::Zlib, 9, 0}},
    {"zlib-encrypted-fixkey", {kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 6, 0}},
    {"pkware", {kFileCompress, Compression::Pkware, 9, 0}},
    {"pkware-encrypted", {kFileCompress | kFileEncrypted, Compression::Pkware, 9, 0}},
    {"pkware-encrypted-fixkey", {kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Pkware, 9, 0}},
    {"implode", {kFileImplode, Compression::Pkware, 9, 0}},
    {"implode-encrypted", {kFileImplode | kFileEncrypted, Compression::Pkware, 9, 0}},
    {"implode-encrypted-fixkey", {kFileImplode | kFileEncrypted | kFileAdjustKey, Compression::Pkware, 9, 0}},
    {"stored", {0, Compression::None, 9, 0}},
    {"stored-encrypted", {kFileEncrypted, Compression::None, 9, 0}},
    {"stored-encrypted-fixkey", {kFileEncrypted | kFileAdjustKey, Compression::None, 9, 0}},
};

// Contents whose sectors each either shrink (text, zeros) or do not (noise), so the storage every
// sector must have is known: `compressible[i]` for sector i.
struct Sample {
  const char* name;
  Bytes bytes;
  // One entry per sector, ceil(size / kSectorSize), which expectSectorsAsTheKindSays asserts
  // before it reads any sector.
  std::vector<bool> compressible;
};

std::vector<Sample> contents() {
  std::vector<Sample> all;
  // An empty file has no sectors, so its list is empty too.
  all.push_back({"empty", {}, {}});
  // A single byte cannot shrink, so its one sector must be stored raw.
  all.push_back({"one-byte", {0x41}, {false}});
  all.push_back({"text", makeContent(Content::Text, 10000, 1), {true, true, true}});
  all.push_back({"noise", makeContent(Content::Noise, 5000, 2), {false, false}});
  all.push_back({"zeros-one-sector", makeContent(Content::Zeros, 4096, 3), {true}});
  // Text, then noise, then 300 zeros, each part meant to fill a sector of its own, so the three
  // sectors must be compressed, raw and compressed.
  Bytes mixed = makeContent(Content::Text, 4096, 4);
  const Bytes noise = makeContent(Content::Noise, 4096, 5);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  mixed.insert(mixed.end(), 300, 0);
  all.push_back({"text-noise-zeros", mixed, {true, false, true}});
  return all;
}

struct Written {
  std::string name;
  Bytes bytes;
  FileOptions options;
  // Left empty for the mixed files of SameBytesWhateverTheThreads, which are never passed to
  // expectSectorsAsTheKindSays.
  std::vector<bool> compressible;
};

// Each name in the order given, each line ended by CRLF, the "(listfile)" itself not named.
Bytes listfileOf(const std::vector<Written>& files) {
  Bytes listfile;
  for (const Written& file : files) {
    listfile.insert(listfile.end(), file.name.begin(), file.name.end());
    listfile.push_back('\r');
    listfile.push_back('\n');
  }
  return listfile;
}

// Every kind with every content, each file with its own time.
std::vector<Written> everyKind() {
  std::vector<Written> files;
  for (const Kind& kind : kKinds) {
    // contents() is called anew for each kind, so moving its bytes out below never leaves a later
    // kind an emptied sample.
    for (Sample& content : contents()) {
      FileOptions options = kind.options;
      // One hour more per file already made: files.size() is read before the push, so with 11
      // kinds of 6 contents the 13th file gets 1000000000 + 12 × 3600.
      options.fileTime = fileTimeFromUnixSeconds(1000000000 + 3600 * static_cast<std::int64_t>(files.size()));
      files.push_back({std::string(kind.name) + "\\" + content.name + ".bin", std::move(content.bytes),
                       options, std::move(content.compressible)});
    }
  }
  return files;
}

// Writes `files`, then a "(listfile)" naming them (zlib, as the conversion writes it).
Bytes writeArchive(const std::vector<Written>& files, const WriterOptions& options,
                   std::uint32_t hashTableSize) {
  const auto memory = std::make_shared<testing::MemoryArchive>();
  auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), hashTableSize, options);
  EXPECT_TRUE(writer);
  // The failed EXPECT has already marked the test; an empty archive is returned so callers fail on
  // opening rather than crash.
  if (!writer) {
    return {};
  }
  for (const Written& file : files) {
    EXPECT_EQ(writer->addFile(file.bytes.data(), file.bytes.size(), file.name, file.options),
              AddResult::Added)
        << file.name;
  }
  // The "(listfile)" is added after every file, so its block follows theirs.
  const Bytes listfile = listfileOf(files);
  EXPECT_EQ(writer->addFile(listfile.data(), listfile.size(), "(listfile)", {kListfileFlags}),
            AddResult::Added);
  EXPECT_TRUE(writer->close());
  return memory->bytes;
}

// Checks the stored block of `file` sector by sector, decrypted with the key StormLib reports.
void expectSectorsAsTheKindSays(const testing::StormArchive& archive, const Written& file) {
  const auto info = archive.fileInfo(file.name);
  // The stored bytes of the file's block as they lie in the archive, still encrypted.
  const auto stored = archive.storedBlock(file.name);
  ASSERT_TRUE(info.has_value() && stored.has_value());
  const std::uint32_t flags = file.options.flags;
  const bool encrypted = (flags & kFileEncrypted) != 0;
  // Rounds up, so a partial last sector counts and an empty file has none.
  const std::size_t sectorCount = (file.bytes.size() + kSectorSize - 1) / kSectorSize;
  ASSERT_EQ(file.compressible.size(), sectorCount);

  // Neither compressed kind: no sector offset table, and each sector is decrypted with the key
  // plus its index.
  if ((flags & (kFileCompress | kFileImplode)) == 0) {
    // Stored as it is: no sector offset table, each sector encrypted on its own.
    ASSERT_EQ(stored->size(), file.bytes.size());
    Bytes plain = *stored;
    // The encrypted test sits in the loop condition, so a plain file skips the loop; decryption
    // covers whole 4-byte words, so a tail shorter than a word stays as it is.
    for (std::size_t s = 0; encrypted && s < sectorCount; ++s) {
      const std::size_t at = s * kSectorSize;
      decryptBlock(std::span(plain).subspan(at, std::min<std::size_t>(kSectorSize, plain.size() - at)),
                   info->key + static_cast<std::uint32_t>(s));
    }
    EXPECT_TRUE(plain == file.bytes);
    return;
  }
  // A compressed kind with no data has no offset table either.
  if (sectorCount == 0) {
    EXPECT_TRUE(stored->empty());
    return;
  }
  // sectorCount + 1 little-endian offsets, the last marking the end of the final sector.
  ASSERT_GE(stored->size(), 4 * (sectorCount + 1));
  Bytes table(stored->begin(), stored->begin() + static_cast<std::ptrdiff_t>(4 * (sectorCount + 1)));
  if (encrypted) {
    // The offset table is encrypted with the file's key minus one, not with the key of sector 0.
    decryptBlock(table, info->key - 1);
  }
  // The first sector starts right after the table, and the last offset is the end of the block.
  EXPECT_EQ(loadLe32(table.data()), table.size());
  EXPECT_EQ(loadLe32(table.data() + 4 * sectorCount), stored->size());
  for (std::size_t s = 0; s < sectorCount; ++s) {
    SCOPED_TRACE("sector " + std::to_string(s));
    const std::uint32_t begin = loadLe32(table.data() + 4 * s);
    const std::uint32_t end = loadLe32(table.data() + 4 * s + 4);
    // Checked before the sector is copied, so a bad offset fails the test instead of reading past
    // the block.
    ASSERT_TRUE(begin <= end && end <= stored->size());
    Bytes sector(stored->begin() + begin, stored->begin() + end);
    if (encrypted) {
      decryptBlock(sector, info->key + static_cast<std::uint32_t>(s));
    }
    // Only the last sector can be shorter than kSectorSize.
    const std::size_t rawSize = std::min<std::size_t>(kSectorSize, file.bytes.size() - s * kSectorSize);
    // A sector that cannot shrink must be stored raw: same size, same bytes, with no method byte.
    if (!file.compressible[s]) {
      EXPECT_EQ(sector.size(), rawSize) << "stored raw";
      EXPECT_TRUE(std::equal(sector.begin(), sector.end(),
                             file.bytes.begin() + static_cast<std::ptrdiff_t>(s * kSectorSize)));
      continue;
    }
    // Strictly smaller, since an equal size would mean raw storage.
    ASSERT_LT(sector.size(), rawSize) << "compressed";
    if ((flags & kFileImplode) != 0) {
      // A bare DCL stream: binary literals and a dictionary of 1, 2 or 4 KiB.
      EXPECT_EQ(sector[0], 0);
      EXPECT_TRUE(sector[1] >= 4 && sector[1] <= 6) << int{sector[1]};
    } else {
      // Compressed sectors begin with a byte naming their method.
      EXPECT_EQ(sector[0],
                file.options.compression == Compression::Pkware ? kCompressionPkware : kCompressionZlib);
    }
  }
}

TEST(MpqFileKinds, EveryKindReadsBackWithItsFlagsAndSectors) {
  const std::vector<Written> files = everyKind();
  const testing::ScratchDir folder;
  // A hash table of 128 entries holds the 66 files and the "(listfile)".
  const auto path = saveArchive(folder, writeArchive(files, {2}, 128), "kinds.mpq");
  const testing::StormArchive archive(path);
  ASSERT_TRUE(archive.isOpen()) << archive.openError();
  // StormLib must have found nothing wrong with the archive itself.
  EXPECT_EQ(archive.defectFlags(), 0u);
  for (const Written& file : files) {
    expectStormReadsFile(archive, file.name, file.bytes, file.options.flags);
    SCOPED_TRACE(file.name);
    expectSectorsAsTheKindSays(archive, file);
  }
}

// Every kind, and files of many sizes up to ten sectors in each kind in turn, among them keys adjusted to
// where the file lies, so that some keys are known only once the files before are written: the archive is
// the same bytes from one run to the next and whatever the threads, and StormLib reads every file back.
TEST(MpqFileKinds, SameBytesWhateverTheThreads) {
  std::vector<Written> files = everyKind();
  const Content contents[] = {Content::Text, Content::Noise, Content::Zeros};
  for (std::uint32_t i = 0; i < 60; ++i) {
    // For example i = 1 gives 7919 + 1 = 7920 bytes, i = 5 gives 39595 with no extra byte, and
    // every eleventh file (i = 0, 11 and so on) is empty.
    const std::size_t size = (i * 7919u) % 40000u + (i % 5 == 0 ? 0 : 1);
    files.push_back({"mixed\\file" + std::to_string(i) + ".bin",
                     makeContent(contents[i % 3], i % 11 == 0 ? 0 : size, i),
                     kKinds[i % std::size(kKinds)].options,
                     {}});
  }
  WriterOptions options{1};
  options.attributes = kAttributesAll;
  // The one-thread archive is the baseline; a second run must match it, and so must runs with 2
  // and 5 threads.
  const Bytes oneThread = writeArchive(files, options, 256);
  EXPECT_TRUE(writeArchive(files, options, 256) == oneThread);
  for (const unsigned threads : {2u, 5u}) {
    options.workerThreads = threads;
    EXPECT_TRUE(writeArchive(files, options, 256) == oneThread) << threads << " threads";
  }

  const testing::ScratchDir folder;
  const testing::StormArchive archive(saveArchive(folder, oneThread, "threads.mpq"));
  ASSERT_TRUE(archive.isOpen()) << archive.openError();
  EXPECT_EQ(archive.defectFlags(), 0u);
  for (const Written& file : files) {
    EXPECT_TRUE(archive.readFile(file.name) == file.bytes) << file.name;
  }
}

TEST(MpqFileKinds, OptionsThatDescribeNoKindAreRefused) {
  struct Case {
    const char* what;
    FileOptions options;
  };
  const Case cases[] = {
      {"compress without a method", {kFileCompress, Compression::None, 9, 0}},
      {"implode with zlib", {kFileImplode, Compression::Zlib, 9, 0}},
      {"implode without a method", {kFileImplode, Compression::None, 9, 0}},
      {"both compressed kinds", {kFileCompress | kFileImplode, Compression::Pkware, 9, 0}},
      {"a method without a compressed kind", {kFileEncrypted, Compression::Pkware, 9, 0}},
      {"fix key without encryption", {kFileImplode | kFileAdjustKey, Compression::Pkware, 9, 0}},
      {"zlib level 10", {kFileCompress, Compression::Zlib, 10, 0}},
      {"unknown flag", {kFileCompress | 0x04000000, Compression::Pkware, 9, 0}},
  };
  // One writer serves every case, so each refusal must leave it able to add and to close.
  auto writer = ArchiveWriter::create(
      std::make_unique<testing::MemorySink>(std::make_shared<testing::MemoryArchive>()), 4, {1});
  ASSERT_TRUE(writer);
  const std::uint8_t byte = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(writer->addFile(&byte, 1, "odd.bin", c.options), AddResult::InvalidArguments) << c.what;
  }
  // The level means nothing to implode.
  EXPECT_EQ(writer->addFile(&byte, 1, "odd.bin", {kFileImplode, Compression::Pkware, 42, 0}),
            AddResult::Added);
  EXPECT_TRUE(writer->close());
}

// "(attributes)" over every block, checked by StormLib against the data it reads.
TEST(MpqAttributes, StormLibVerifiesEveryFileAndReportsItsTime) {
  const std::vector<Written> files = everyKind();
  const testing::ScratchDir folder;
  WriterOptions options{2};
  options.attributes = kAttributesAll;
  const auto path = saveArchive(folder, writeArchive(files, options, 128), "attributes.mpq");
  const testing::StormArchive archive(path);
  ASSERT_TRUE(archive.isOpen()) << archive.openError();
  EXPECT_EQ(archive.defectFlags(), 0u);
  // Two blocks more than the files: the "(listfile)" and the "(attributes)".
  EXPECT_EQ(archive.blockTableSize(), files.size() + 2);

  const std::uint32_t checks = SFILE_VERIFY_FILE_CRC | SFILE_VERIFY_FILE_MD5;
  for (const Written& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_TRUE(archive.readFile(file.name) == file.bytes);
    // StormLib takes a CRC32 of 0, which empty files have, as none.
    const std::uint32_t checked =
        file.bytes.empty() ? VERIFY_FILE_HAS_MD5 : VERIFY_FILE_HAS_CHECKSUM | VERIFY_FILE_HAS_MD5;
    EXPECT_EQ(archive.verifyFile(file.name, checks), checked);
    // Each file's time is the one everyKind gave it.
    EXPECT_EQ(archive.fileTime(file.name), file.options.fileTime);
  }
  EXPECT_EQ(archive.verifyFile("(listfile)", checks),
            std::uint32_t{VERIFY_FILE_HAS_CHECKSUM | VERIFY_FILE_HAS_MD5});
  // The "(listfile)" is added with no time, so its time is zero.
  EXPECT_EQ(archive.fileTime("(listfile)"), 0u);

  const auto info = archive.fileInfo(kAttributesName);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->flags, 0x80030200u);
  const auto attributes = archive.readFile(kAttributesName);
  ASSERT_TRUE(attributes.has_value());
  const std::size_t blocks = files.size() + 2;
  // 8 bytes of head, then 4 bytes of CRC-32, 8 of time and 16 of MD5 per block.
  ASSERT_EQ(attributes->size(), 8 + blocks * (4 + 8 + 16));
  EXPECT_EQ(loadLe32(attributes->data()), 100u);
  EXPECT_EQ(loadLe32(attributes->data() + 4), 7u);
  // Its own entry, the last of each array, is zero.
  const std::uint8_t* bytes = attributes->data();
  // The CRC-32 array starts at 8; its last slot belongs to the "(attributes)" itself.
  EXPECT_EQ(loadLe32(bytes + 8 + 4 * (blocks - 1)), 0u);
  // The MD5 array starts at 8 + 12 × blocks; its last 16 bytes run to the end.
  EXPECT_TRUE(std::all_of(bytes + 8 + 12 * blocks + 16 * (blocks - 1), bytes + attributes->size(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST(MpqAttributes, WrongSumsAreCaught) {
  // "(attributes)" stored as it is, so its arrays can be changed in place: StormLib must notice.
  const std::vector<Written> files = {
      {"a.txt", makeContent(Content::Text, 5000, 1), {kFileCompress, Compression::Pkware, 9, 0}, {}},
      {"b.bin", makeContent(Content::Noise, 100, 2), {kFileImplode, Compression::Pkware, 9, 0}, {}}};
  WriterOptions options{1};
  options.attributes = kAttributesAll;
  options.attributesFile = {0, Compression::None, 9, 0};
  // Eight hash entries hold the two files, the "(listfile)" and the "(attributes)".
  Bytes bytes = writeArchive(files, options, 8);
  const testing::ScratchDir folder;
  // The probe archive is opened and dropped within the lambda, so it is closed before the damaged
  // copies are saved.
  const auto block = [&] {
    const testing::StormArchive archive(saveArchive(folder, bytes, "probe.mpq"));
    return archive.fileInfo(kAttributesName);
  }();
  ASSERT_TRUE(block.has_value());
  // Blocks a.txt, b.bin, "(listfile)", then "(attributes)".
  const std::size_t blocks = 4;
  // b.bin is block 1, so its CRC-32 is at 8 + 4 × 1 past the block's start.
  const std::size_t crcOfB = block->byteOffset + 8 + 4 * 1;
  // a.txt is block 0; its MD5 follows the 4 × 4 bytes of CRC-32 and the 4 × 8 bytes of time.
  const std::size_t md5OfA = block->byteOffset + 8 + 12 * blocks;

  struct Damage {
    const char* what;
    std::size_t at;
    const char* damagedFile;
    std::uint32_t error;
  };
  const Damage damages[] = {{"CRC32 of b.bin", crcOfB, "b.bin", VERIFY_FILE_CHECKSUM_ERROR},
                            {"MD5 of a.txt", md5OfA, "a.txt", VERIFY_FILE_MD5_ERROR}};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Bytes damaged = bytes;
    // Flipping a single bit is enough to make a sum wrong.
    damaged[damage.at] ^= 0x01;
    const testing::StormArchive archive(saveArchive(folder, damaged, "damaged.mpq"));
    ASSERT_TRUE(archive.isOpen());
    for (const Written& file : files) {
      const std::uint32_t result =
          archive.verifyFile(file.name, SFILE_VERIFY_FILE_CRC | SFILE_VERIFY_FILE_MD5);
      // Only the damaged file may report an error, and only the one its changed sum gives.
      EXPECT_EQ(result & (VERIFY_FILE_CHECKSUM_ERROR | VERIFY_FILE_MD5_ERROR),
                file.name == damage.damagedFile ? damage.error : 0u)
          << file.name;
    }
  }
}

TEST(MpqAttributes, LastSlotAndNameAreKeptForIt) {
  WriterOptions options{1};
  options.attributes = kAttributeCrc32 | kAttributeFileTime;
  const auto memory = std::make_shared<testing::MemoryArchive>();
  // Four hash entries, with the last kept for the "(attributes)", leave room for three files.
  auto writer = ArchiveWriter::create(std::make_unique<testing::MemorySink>(memory), 4, options);
  ASSERT_TRUE(writer);
  const Bytes text = makeContent(Content::Text, 2000, 1);
  const FileOptions pkware{kFileCompress | kFileEncrypted, Compression::Pkware, 9, 0};
  // Names hash without regard to ASCII case, so this clashes with the reserved "(attributes)".
  EXPECT_EQ(writer->addFile(text.data(), text.size(), "(Attributes)", pkware), AddResult::DuplicateName);
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(writer->addFile(text.data(), text.size(), name, pkware), AddResult::Added) << name;
  }
  EXPECT_EQ(writer->addFile(text.data(), text.size(), "d", pkware), AddResult::HashTableFull);
  EXPECT_TRUE(writer->close());

  const testing::ScratchDir folder;
  const testing::StormArchive archive(saveArchive(folder, memory->bytes, "full.mpq"));
  ASSERT_TRUE(archive.isOpen());
  // a, b and c plus the "(attributes)"; no "(listfile)" is written here.
  EXPECT_EQ(archive.blockTableSize(), 4u);
  const auto attributes = archive.readFile(kAttributesName);
  ASSERT_TRUE(attributes.has_value());
  // Four blocks, each with 4 bytes of CRC-32 and 8 of time.
  EXPECT_EQ(attributes->size(), 8u + 4 * 12);
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(archive.verifyFile(name, SFILE_VERIFY_FILE_CRC), std::uint32_t{VERIFY_FILE_HAS_CHECKSUM})
        << name;
  }
}

TEST(MpqAttributes, RoomWithinTheSizeLimitIsKeptForIt) {
  // Files are added until the limit refuses one; "(attributes)" must still fit when the archive closes.
  const testing::ScratchDir folder;
  const auto path = folder.path() / "limit.mpq";
  const std::uint64_t limit = 40000;
  WriterOptions options{2, limit};
  options.attributes = kAttributesAll;
  auto writer = ArchiveWriter::create(createFileSink(path.c_str(), {.mayReplace = true}), 1024, options);
  ASSERT_TRUE(writer);
  // Small files: the room the last one leaves is far less than the sums of all of them take.
  const Bytes noise = makeContent(Content::Noise, 100, 1);
  AddResult result = AddResult::Added;
  int added = 0;
  // Adds until the writer refuses; added counts only the files that were accepted.
  while (result == AddResult::Added) {
    result = writer->addFile(noise.data(), noise.size(), "file" + std::to_string(added), {kFileCompress});
    added += result == AddResult::Added ? 1 : 0;
  }
  EXPECT_EQ(result, AddResult::ArchiveFull);
  EXPECT_TRUE(writer->close());
  EXPECT_LE(std::filesystem::file_size(path), limit);
  const testing::StormArchive archive(path);
  ASSERT_TRUE(archive.isOpen());
  // The accepted files plus the "(attributes)"; no "(listfile)" is written here.
  EXPECT_EQ(archive.blockTableSize(), static_cast<std::uint32_t>(added) + 1);
  EXPECT_EQ(archive.verifyFile("file0", SFILE_VERIFY_FILE_CRC | SFILE_VERIFY_FILE_MD5),
            std::uint32_t{VERIFY_FILE_HAS_CHECKSUM | VERIFY_FILE_HAS_MD5});
}

}  // namespace
}  // namespace ferrule::mpq
