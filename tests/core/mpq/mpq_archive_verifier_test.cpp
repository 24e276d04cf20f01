// The read-back of a complete archive against what was added, on archives our writer made in memory:
// one as written passes; a changed byte, header or table, listfile or attributes is named as what
// differed; a stop ends it.

#include "mpq/mpq_archive_verifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_attributes.h"
#include "mpq/mpq_bytes.h"
#include "mpq/mpq_reader.h"
#include "mpq/mpq_test_sinks.h"
#include "mpq/mpq_worker_pool.h"
#include "mpq_test_data.h"

namespace ferrule::mpq {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = VerifyOutcome::Result;

constexpr std::uint32_t kAttributes = kAttributeCrc32 | kAttributeMd5;
constexpr std::size_t kThreads = 3;

struct File {
  std::string name;
  Bytes bytes;
};

// A large file read back in many stretches, small ones read together, an empty one, and files of every
// stored kind.
std::vector<File> files() {
  return {{"units\\large.txt", makeContent(Content::Text, 300000, 1)},
          {"a.txt", makeContent(Content::Text, 3000, 2)},
          {"b.bin", makeContent(Content::Noise, 5000, 3)},
          {"empty.txt", {}},
          {"c.txt", makeContent(Content::Text, 9000, 4)},
          {"noise.bin", makeContent(Content::Noise, 100000, 5)}};
}

const FileOptions kKinds[] = {
    {kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 9, 0},
    {kFileCompress, Compression::Pkware, 9, 0},
    {kFileImplode | kFileEncrypted, Compression::Pkware, 9, 0},
    {kFileEncrypted, Compression::None, 9, 0},
};

// An archive of `files` as our writer makes it, with a "(listfile)" and an "(attributes)", and what it is
// meant to hold.
struct Written {
  Bytes archive;
  std::vector<ExpectedFile> expected;
  std::vector<std::string> names;
  std::string listFile;
  Bytes attributes;

  MeantContents meant() const {
    return {expected, [this](std::size_t block) { return names.at(block); }, listFile, attributes};
  }
};

Written write(const std::vector<File>& all, const FileOptions& kind) {
  Written written;
  auto memory = std::make_shared<testing::MemoryArchive>();
  ArchiveBuilder builder;
  ArchiveSettings settings;
  settings.expectedFiles = all.size();
  settings.workerThreads = 2;
  settings.listFile = FileOptions{kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib, 9, 0};
  settings.attributes = kAttributes;
  EXPECT_EQ(builder.open(std::make_unique<testing::MemorySink>(memory), settings).result,
            OpenOutcome::Result::Opened);
  std::vector<FileAttributes> records;
  for (const File& file : all) {
    EXPECT_EQ(builder.add(file.name, file.bytes, kind).result, AddResult::Added) << file.name;
    const FileAttributes record = attributesOf(file.bytes, 0, kAttributes);
    records.push_back(record);
    written.expected.push_back({file.bytes.size(), attributesOf(file.bytes, 0, kAttributeCrc32).crc32});
    written.names.push_back(file.name);
    written.listFile += file.name + "\r\n";
  }
  const auto* listed = reinterpret_cast<const std::uint8_t*>(written.listFile.data());
  records.push_back(attributesOf(std::span(listed, written.listFile.size()), 0, kAttributes));
  records.emplace_back();  // its own
  written.attributes = encodeAttributes(kAttributes, records);
  EXPECT_EQ(builder.close().result, CloseOutcome::Result::Completed);
  written.archive = memory->bytes;
  return written;
}

VerifyOutcome verify(const Bytes& archive, const MeantContents& meant, std::stop_token stop = {},
                     const BytesChecked& bytesChecked = {}) {
  WorkerPool pool(kThreads);
  return verifyArchive(ArchiveBytesInMemory(archive), meant, pool, stop, bytesChecked);
}

// The byte in the middle of file `block`'s stored bytes.
std::size_t middleOf(const Bytes& archive, std::size_t block) {
  MpqReader reader;
  EXPECT_EQ(reader.open(archive), ReadStatus::Ok);
  const BlockEntry& entry = reader.blocks()[block];
  return static_cast<std::size_t>(reader.headerOffset() + entry.offset + entry.storedSize / 2);
}

// Every stored kind, read back on the calling thread and the pool's: passes, with the bytes done told on
// the calling thread alone, from 0 to every byte of the files.
TEST(VerifyArchive, AnArchiveAsWrittenPasses) {
  const std::vector<File> all = files();
  std::uint64_t total = 0;
  for (const File& file : all) total += file.bytes.size();
  for (const FileOptions& kind : kKinds) {
    SCOPED_TRACE(kind.flags);
    const Written written = write(all, kind);
    std::vector<std::uint64_t> told;
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    const VerifyOutcome outcome = verify(written.archive, written.meant(), {}, [&](std::uint64_t done) {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      told.push_back(done);
    });
    EXPECT_EQ(outcome.result, Result::Passed);
    EXPECT_FALSE(elsewhere);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), 0u);
    EXPECT_LE(told.back(), total);
    for (std::size_t i = 1; i < told.size(); ++i) EXPECT_LE(told[i - 1], told[i]);
  }
}

// A byte changed in the stored bytes of any file names that file, whichever threads read it back.
TEST(VerifyArchive, AChangedByteInAFileNamesThatFile) {
  const std::vector<File> all = files();
  for (const FileOptions& kind : kKinds) {
    const Written written = write(all, kind);
    for (std::size_t block = 0; block < all.size(); ++block) {
      if (all[block].bytes.empty()) continue;
      SCOPED_TRACE(std::to_string(kind.flags) + " " + all[block].name);
      Bytes changed = written.archive;
      changed[middleOf(changed, block)] ^= 0x20;
      const VerifyOutcome outcome = verify(changed, written.meant());
      EXPECT_EQ(outcome.result, Result::File);
      EXPECT_EQ(outcome.file, block);
    }
  }
}

// A header or table that cannot be read back is told as such; so is a block table that holds more or
// fewer files than were added.
TEST(VerifyArchive, ADamagedHeaderOrTableIsToldAsSuch) {
  const Written written = write(files(), kKinds[0]);
  struct Case {
    const char* what;
    std::size_t at;  // the header's byte changed, or where the archive is cut
    Result expected;
    bool cut = false;
  };
  const Case cases[] = {
      {"its signature", 0, Result::Header},
      {"its sector size shift", 0x0E, Result::Header},
      {"the hash table's offset", 0x13, Result::HashTable},
      {"the hash table's size", 0x18, Result::Header},  // no longer a power of two
      {"the block table's offset", 0x17, Result::BlockTable},
      {"the block table's entries", 0x1F, Result::BlockTable},
      {"the block table's entries, one more", 0x1C, Result::BlockTable},
      {"the archive cut before its tables", 1000, Result::HashTable, true},
      {"the archive cut within its header", 20, Result::Header, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes changed = written.archive;
    if (c.cut) {
      changed.resize(c.at);
    } else {
      changed[c.at] ^= c.at == 0x1C ? 0x01 : 0x20;
    }
    EXPECT_EQ(verify(changed, written.meant()).result, c.expected);
  }
  // One file fewer meant than the archive holds.
  MeantContents fewer = written.meant();
  fewer.files = fewer.files.first(fewer.files.size() - 1);
  EXPECT_EQ(verify(written.archive, fewer).result, Result::BlockTable);
  // An archive without the "(attributes)" it is meant to have.
  MeantContents noAttributes = written.meant();
  noAttributes.attributes.reset();
  EXPECT_EQ(verify(written.archive, noAttributes).result, Result::BlockTable);
}

// The "(listfile)" and "(attributes)" must read back as exactly the text and bytes given.
TEST(VerifyArchive, AListfileOrAttributesThatDifferAreToldAsSuch) {
  const Written written = write(files(), kKinds[0]);
  std::string otherText = written.listFile;
  otherText[0] ^= 0x20;
  const std::string longerText = written.listFile + "more.txt\r\n";
  Bytes otherAttributes = written.attributes;
  otherAttributes.back() ^= 1;
  const Bytes noAttributes;
  struct Case {
    const char* what;
    std::optional<std::string_view> listFile;
    std::optional<std::span<const std::uint8_t>> attributes;
    Result expected;
  };
  const Case cases[] = {
      {"a changed name", otherText, written.attributes, Result::ListFile},
      {"a name more", longerText, written.attributes, Result::ListFile},
      {"a changed record", written.listFile, otherAttributes, Result::Attributes},
      {"no records", written.listFile, std::span<const std::uint8_t>(noAttributes), Result::Attributes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeantContents meant = written.meant();
    meant.listFile = c.listFile;
    meant.attributes = c.attributes;
    EXPECT_EQ(verify(written.archive, meant).result, c.expected);
  }
}

// A stop requested before the read-back, or while it runs, ends it as Stopped, however sound the
// archive.
TEST(VerifyArchive, AStopEndsItAsStopped) {
  const Written written = write(files(), kKinds[0]);
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before);
    std::stop_source stop;
    if (before) stop.request_stop();
    const VerifyOutcome outcome = verify(written.archive, written.meant(), stop.get_token(),
                                         [&](std::uint64_t) { stop.request_stop(); });
    EXPECT_EQ(outcome.result, Result::Stopped);
  }
}

}  // namespace
}  // namespace ferrule::mpq
