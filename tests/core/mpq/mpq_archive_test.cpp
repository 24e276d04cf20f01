// Archives written through the archive builder into files and read back by StormLib, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_attributes.h"
#include "mpq/mpq_sink.h"
#include "mpq/mpq_test_sinks.h"
#include "mpq_read_back.h"
#include "mpq_test_data.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"

namespace ferrule::mpq {
namespace {

constexpr std::uint32_t kFileFlags = kFileCompress | kFileEncrypted;                       // 0x10200
constexpr std::uint32_t kListfileFlags = kFileCompress | kFileEncrypted | kFileAdjustKey;  // 0x30200
constexpr bool kMayReplace = true;

struct StoredFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t flags = kFileFlags;
};

AddResult addFile(ArchiveBuilder& archive, const StoredFile& file) {
  return archive.add(file.name, file.bytes, FileOptions{file.flags, Compression::Zlib, 9, 0}).result;
}

// Opens `archive` in `sink` with a hash table of `hashTableSize` slots and a worker per hardware thread.
OpenOutcome openIn(ArchiveBuilder& archive, std::unique_ptr<ArchiveSink> sink, std::uint32_t hashTableSize) {
  ArchiveSettings settings;
  settings.hashTableSize = hashTableSize;
  return archive.open(std::move(sink), settings);
}

// Opens `archive` in a new file at `path`, which may replace a regular file there when `mayReplace`.
OpenOutcome openFile(ArchiveBuilder& archive, const std::filesystem::path& path, std::uint32_t hashTableSize,
                     bool mayReplace = kMayReplace) {
  std::unique_ptr<ArchiveSink> sink = createFileSink(path.c_str(), SinkOptions{mayReplace});
  if (!sink) return {OpenOutcome::Result::Failed, errno};
  return openIn(archive, std::move(sink), hashTableSize);
}

// The "(listfile)" the conversion closes an archive with: every name, each followed by CR LF.
StoredFile listfileOf(const std::vector<StoredFile>& files) {
  StoredFile listfile{"(listfile)", {}, kListfileFlags};
  for (const StoredFile& file : files) {
    listfile.bytes.insert(listfile.bytes.end(), file.name.begin(), file.name.end());
    listfile.bytes.push_back('\r');
    listfile.bytes.push_back('\n');
  }
  return listfile;
}

// Writes `files` and their listfile as the conversion does; every one must be accepted.
void writeArchive(const std::filesystem::path& path, std::uint32_t hashTableSize,
                  const std::vector<StoredFile>& files) {
  ArchiveBuilder archive;
  ASSERT_EQ(openFile(archive, path, hashTableSize).result, OpenOutcome::Result::Opened);
  for (const StoredFile& file : files) {
    EXPECT_EQ(addFile(archive, file), AddResult::Added) << file.name;
  }
  EXPECT_EQ(addFile(archive, listfileOf(files)), AddResult::Added);
  EXPECT_EQ(archive.close().result, CloseOutcome::Result::Completed);
}

// StormLib finds nothing wrong, lists exactly `files` (listfile included), and reads back each one's
// bytes, flags and key.
void expectStormReads(const std::filesystem::path& path, std::uint32_t hashTableSize,
                      const std::vector<StoredFile>& files) {
  const testing::StormArchive archive(path);
  ASSERT_TRUE(archive.isOpen()) << "StormLib error " << archive.openError();
  EXPECT_EQ(archive.defectFlags(), 0u);
  EXPECT_EQ(archive.verifyArchive(), 0u) << "expected ERROR_NO_SIGNATURE";
  EXPECT_EQ(archive.hashTableSize(), hashTableSize);
  EXPECT_EQ(archive.blockTableSize(), files.size());
  EXPECT_EQ(archive.sectorSize(), 4096u);

  std::vector<std::string> expectedNames;
  for (const StoredFile& file : files) {
    expectedNames.push_back(file.name);
  }
  std::vector<std::string> listed = archive.listNames();
  std::sort(expectedNames.begin(), expectedNames.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expectedNames);

  for (const StoredFile& file : files) {
    expectStormReadsFile(archive, file.name, file.bytes, file.flags);
  }
}

std::vector<StoredFile> withListfile(std::vector<StoredFile> files) {
  files.push_back(listfileOf(files));
  return files;
}

TEST(MpqArchive, FilesAroundTheSectorBoundaryReadBackByStormLib) {
  const testing::ScratchDir folder;
  const std::size_t sizes[] = {0, 1, 3, 4095, 4096, 4097, 3 * 4096 + 1};
  const std::pair<Content, const char*> kinds[] = {
      {Content::Text, "text"}, {Content::Noise, "noise"}, {Content::Zeros, "zeros"}};
  std::vector<StoredFile> files;
  for (const std::size_t size : sizes) {
    for (const auto& [kind, kindName] : kinds) {
      for (const std::uint32_t flags : {kFileFlags, kListfileFlags}) {
        const std::string name = std::string("sizes\\") + kindName + "-" + std::to_string(size) +
                                 (flags == kFileFlags ? ".bin" : "-adjusted.bin");
        files.push_back({name, makeContent(kind, size, static_cast<std::uint32_t>(files.size())), flags});
      }
    }
  }
  const auto path = folder.path() / "sizes.mpq";
  writeArchive(path, 64, files);
  expectStormReads(path, 64, withListfile(files));

  // Sectors that do not shrink are stored raw; the others are stored compressed.
  const testing::StormArchive archive(path);
  for (const StoredFile& file : files) {
    SCOPED_TRACE(file.name);
    const auto info = archive.fileInfo(file.name);
    ASSERT_TRUE(info.has_value());
    const std::size_t sectors = (file.bytes.size() + 4095) / 4096;
    const std::size_t rawStored = file.bytes.empty() ? 0 : 4 * (sectors + 1) + file.bytes.size();
    if (file.name.find("noise") != std::string::npos || file.bytes.size() < 4) {
      EXPECT_EQ(info->compressedSize, rawStored);
    } else if (file.bytes.size() >= 4096) {
      EXPECT_LT(info->compressedSize, file.bytes.size() / 4);
    }
  }
}

TEST(MpqArchive, FullHashTableHoldsEveryFileAndRefusesOneMore) {
  const testing::ScratchDir folder;
  const std::vector<StoredFile> files = {{"a.txt", makeContent(Content::Text, 100, 1)},
                                         {"b.txt", makeContent(Content::Text, 5000, 2)},
                                         {"c\\d.bin", makeContent(Content::Noise, 10, 3)}};
  const auto path = folder.path() / "full.mpq";
  ArchiveBuilder archive;
  ASSERT_EQ(openFile(archive, path, 4).result, OpenOutcome::Result::Opened);
  for (const StoredFile& file : files) {
    EXPECT_EQ(addFile(archive, file), AddResult::Added);
  }
  EXPECT_EQ(addFile(archive, listfileOf(files)), AddResult::Added);
  EXPECT_EQ(addFile(archive, {"one-too-many.txt", {1, 2, 3}}), AddResult::HashTableFull);
  EXPECT_EQ(archive.close().result, CloseOutcome::Result::Completed);

  expectStormReads(path, 4, withListfile(files));
  const testing::StormArchive reread(path);
  EXPECT_FALSE(reread.hasFile("one-too-many.txt"));
  EXPECT_FALSE(reread.hasFile("nonexistent.txt"));
}

TEST(MpqArchive, SmallestTablesReadBack) {
  // An empty ZIP gives a one-slot table that holds just the empty listfile; an archive may also be
  // closed with nothing in it at all.
  const testing::ScratchDir folder;
  writeArchive(folder.path() / "listfile-only.mpq", 1, {});
  expectStormReads(folder.path() / "listfile-only.mpq", 1, withListfile({}));

  const auto emptyPath = folder.path() / "empty.mpq";
  ArchiveBuilder archive;
  ASSERT_EQ(openFile(archive, emptyPath, 2).result, OpenOutcome::Result::Opened);
  EXPECT_EQ(archive.close().result, CloseOutcome::Result::Completed);
  expectStormReads(emptyPath, 2, {});
}

TEST(MpqArchive, NameDifferingOnlyInCaseIsRefused) {
  const testing::ScratchDir folder;
  const StoredFile first{"a.txt", makeContent(Content::Text, 300, 1)};
  const auto path = folder.path() / "duplicate.mpq";
  ArchiveBuilder archive;
  ASSERT_EQ(openFile(archive, path, 8).result, OpenOutcome::Result::Opened);
  EXPECT_EQ(addFile(archive, first), AddResult::Added);
  EXPECT_EQ(addFile(archive, {"A.TXT", makeContent(Content::Text, 200, 2)}), AddResult::DuplicateName);
  EXPECT_EQ(addFile(archive, first), AddResult::DuplicateName);
  EXPECT_EQ(addFile(archive, listfileOf({first})), AddResult::Added);
  EXPECT_EQ(archive.close().result, CloseOutcome::Result::Completed);
  expectStormReads(path, 8, withListfile({first}));
}

TEST(MpqArchive, NamesWithBytesAboveAsciiOrSlashesReadBack) {
  // Keys come from the plain name after the last '\' or '/', as StormLib derives them.
  const testing::ScratchDir folder;
  const std::vector<StoredFile> files = {
      {"caf\xC3\xA9\\men\xC3\xBC.txt", makeContent(Content::Text, 700, 1)},                     // UTF-8
      {"\x93\xfa\x96\x7b\\\x83\x65.bin", makeContent(Content::Text, 5000, 2), kListfileFlags},  // Shift-JIS
      {"caf\x82\\\xff\x80.dat", makeContent(Content::Noise, 33, 3)},  // CP437 and stray bytes
      {"forward/slash.txt", makeContent(Content::Text, 5000, 4), kListfileFlags},
  };
  const auto path = folder.path() / "names.mpq";
  writeArchive(path, 8, files);
  expectStormReads(path, 8, withListfile(files));
}

TEST(MpqArchive, RefusedFilesLeaveTheArchiveValid) {
  struct Refusal {
    const char* what;
    std::uint64_t length;  // the bytes at kByte claimed; none past the first is ever read
    std::string name;
    FileOptions options;
    AddResult result;
  };
  static const std::uint8_t kByte = 7;
  const FileOptions zlib{kFileFlags, Compression::Zlib, 9, 0};
  const Refusal refusals[] = {
      {"empty name", 1, "", zlib, AddResult::EmptyName},
      {"name of 260 bytes", 1, std::string(260, 'n'), zlib, AddResult::NameTooLong},
      {"2 GiB, refused before its bytes are read", 0x80000000u, "huge.bin", zlib, AddResult::FileTooLarge},
      {"4 GiB - 1", 0xFFFFFFFFu, "huge.bin", zlib, AddResult::FileTooLarge},
      {"stored, with a compression",
       1,
       "plain.bin",
       {kFileEncrypted, Compression::Zlib, 9, 0},
       AddResult::InvalidArguments},
      {"key adjusted without encryption",
       1,
       "odd.bin",
       {kFileCompress | kFileAdjustKey, Compression::Zlib, 9, 0},
       AddResult::InvalidArguments},
      {"unknown flag",
       1,
       "odd.bin",
       {kFileFlags | 0x01000000, Compression::Zlib, 9, 0},
       AddResult::InvalidArguments},
      {"compressed without a compression",
       1,
       "odd.bin",
       {kFileFlags, Compression::None, 0, 0},
       AddResult::InvalidArguments},
      {"level above 9", 1, "odd.bin", {kFileFlags, Compression::Zlib, 10, 0}, AddResult::InvalidArguments},
      {"negative level", 1, "odd.bin", {kFileFlags, Compression::Zlib, -2, 0}, AddResult::InvalidArguments},
  };
  const testing::ScratchDir folder;
  const std::vector<StoredFile> files = {{"before.txt", makeContent(Content::Text, 9000, 1)},
                                         {std::string(259, 'n'), makeContent(Content::Text, 10, 2)},
                                         {"after.txt", makeContent(Content::Text, 10, 3)}};
  const auto path = folder.path() / "refusals.mpq";
  ArchiveBuilder archive;
  ASSERT_EQ(openFile(archive, path, 16).result, OpenOutcome::Result::Opened);
  EXPECT_EQ(addFile(archive, files[0]), AddResult::Added);
  for (const Refusal& r : refusals) {
    EXPECT_EQ(archive.add(r.name, std::span(&kByte, static_cast<std::size_t>(r.length)), r.options).result,
              r.result)
        << r.what;
  }
  EXPECT_EQ(addFile(archive, files[1]), AddResult::Added);
  EXPECT_EQ(addFile(archive, files[2]), AddResult::Added);
  EXPECT_EQ(addFile(archive, listfileOf(files)), AddResult::Added);
  EXPECT_EQ(archive.close().result, CloseOutcome::Result::Completed);
  expectStormReads(path, 16, withListfile(files));
}

TEST(ArchiveBuilder, NothingIsAddedOnceClosed) {
  const testing::ScratchDir folder;
  const auto path = folder.path() / "twice.mpq";
  ArchiveBuilder archive;
  ASSERT_EQ(openFile(archive, path, 4).result, OpenOutcome::Result::Opened);
  EXPECT_EQ(archive.close().result, CloseOutcome::Result::Completed);
  EXPECT_EQ(archive.close().result, CloseOutcome::Result::NotOpen);
  EXPECT_EQ(addFile(archive, {"a", {1}}), AddResult::Closed);
  expectStormReads(path, 4, {});
}

TEST(MpqArchive, ArchiveThatCannotBeCreatedLeavesNothingBehind) {
  const testing::ScratchDir folder;
  std::filesystem::create_directory(folder.path() / "a-folder");
  struct Case {
    const char* what;
    std::filesystem::path path;
    std::uint32_t hashTableSize;
    OpenOutcome::Result result;
  };
  const Case cases[] = {
      {"parent folder missing", folder.path() / "missing" / "x.mpq", 8, OpenOutcome::Result::Failed},
      {"path is a folder", folder.path() / "a-folder", 8, OpenOutcome::Result::Failed},
      {"path ends in a separator", folder.path().string() + "/", 8, OpenOutcome::Result::Failed},
      {"hash table of 0", folder.path() / "x.mpq", 0, OpenOutcome::Result::InvalidSettings},
      {"hash table not a power of two", folder.path() / "x.mpq", 12, OpenOutcome::Result::InvalidSettings},
      {"hash table too large", folder.path() / "x.mpq", 1u << 27, OpenOutcome::Result::InvalidSettings},
  };
  for (const Case& c : cases) {
    ArchiveBuilder archive;
    EXPECT_EQ(openFile(archive, c.path, c.hashTableSize).result, c.result) << c.what;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"a-folder"}) << c.what;
  }
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MpqArchive, ReplacesWhatIsAtThePath) {
  const testing::ScratchDir folder;
  const auto path = folder.path() / "old.mpq";
  writeText(path, std::string(100000, 'x'));
  const std::vector<StoredFile> files = {{"new.txt", makeContent(Content::Text, 50, 1)}};
  writeArchive(path, 2, files);
  expectStormReads(path, 2, withListfile(files));
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"old.mpq"});
}

TEST(MpqArchive, AnArchiveFlushedToTheDiskAsItGrowsReadsBack) {
  // Many times larger than the stretch after which the file sink flushes on the side while it goes on
  // writing, and than the sink's buffer.
  const testing::ScratchDir folder;
  const auto path = folder.path() / "large.mpq";
  const std::vector<StoredFile> files = {{"noise.bin", makeContent(Content::Noise, 3u << 20, 1)},
                                         {"after.txt", makeContent(Content::Text, 5000, 2)}};
  ArchiveBuilder archive;
  ASSERT_EQ(
      openIn(archive, createFileSink(path.c_str(), {.mayReplace = true, .syncEvery = 256u << 10}), 4).result,
      OpenOutcome::Result::Opened);
  for (const StoredFile& file : withListfile(files)) {
    EXPECT_EQ(addFile(archive, file), AddResult::Added);
  }
  ASSERT_EQ(archive.close().result, CloseOutcome::Result::Completed);
  expectStormReads(path, 4, withListfile(files));
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"large.mpq"});
}

TEST(ArchiveBuilder, AFailedWriteTellsTheSinksReasonAndLeavesWhatWasThere) {
  // A disk that fills after `budget` bytes: at the header, in a file's sectors, in its sector table,
  // in the tables, or only when the archive is moved into place.
  const testing::ScratchDir folder;
  const auto path = folder.path() / "target.mpq";
  writeText(path, "what was there");
  const std::vector<StoredFile> files = {{"one.bin", makeContent(Content::Noise, 10000, 1)},
                                         {"two.txt", makeContent(Content::Text, 9000, 2)}};
  struct Case {
    std::uint64_t budget;
    bool failCommit;
  };
  const Case cases[] = {{0, false},    {31, false},    {32, false},    {40, false},
                        {5000, false}, {10049, false}, {10100, false}, {1u << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    auto inner = createFileSink(path.c_str(), SinkOptions{true});
    ASSERT_TRUE(inner);
    ArchiveBuilder archive;
    const OpenOutcome opened =
        openIn(archive, std::make_unique<testing::FailingSink>(std::move(inner), c.budget, c.failCommit), 4);
    if (opened.result == OpenOutcome::Result::Opened) {
      for (const StoredFile& file : withListfile(files)) {
        addFile(archive, file);
      }
      const CloseOutcome closed = archive.close();
      EXPECT_EQ(closed.result, CloseOutcome::Result::Failed);
      EXPECT_EQ(closed.systemError, c.failCommit ? EIO : ENOSPC) << "the sink's reason reaches the caller";
    } else {
      EXPECT_EQ(opened.result, OpenOutcome::Result::Failed);
      EXPECT_LT(c.budget, 32u) << "only a sink that cannot take the header fails the open";
    }
    EXPECT_EQ(readText(path), "what was there");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"target.mpq"});
  }
}

// close() reads the complete archive back while it is under its temporary name and lets it take the name
// only when it holds what was added; one that does not leaves what was there and no temporary file.
TEST(ArchiveBuilder, CloseCommitsOnlyAnArchiveThatReadsBackAsAdded) {
  const testing::ScratchDir folder;
  const auto path = folder.path() / "target.mpq";
  const std::vector<StoredFile> files = withListfile({{"one.bin", makeContent(Content::Noise, 10000, 1)}});
  for (const bool passes : {true, false}) {
    SCOPED_TRACE(passes);
    writeText(path, "what was there");
    ArchiveBuilder archive;
    ASSERT_EQ(openFile(archive, path, 4).result, OpenOutcome::Result::Opened);
    std::vector<ExpectedFile> expected;
    for (const StoredFile& file : files) {
      addFile(archive, file);
      expected.push_back({file.bytes.size(), attributesOf(file.bytes, 0, kAttributeCrc32).crc32});
    }
    if (!passes) expected[0].crc32 ^= 1;
    ReadBack readBack;
    readBack.files = expected;
    readBack.nameOf = [&](std::size_t block) {
      EXPECT_EQ(folder.entries().size(), 2u) << "the archive is under its temporary name";
      return files[block].name;
    };
    const CloseOutcome closed = archive.close(&readBack);
    EXPECT_EQ(closed.result, passes ? CloseOutcome::Result::Completed : CloseOutcome::Result::NotVerified);
    ASSERT_TRUE(closed.readBack);
    EXPECT_EQ(closed.readBack->result, passes ? VerifyOutcome::Result::Passed : VerifyOutcome::Result::File);
    EXPECT_EQ(closed.readBack->file, 0u);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"target.mpq"});
    if (passes) {
      EXPECT_NE(readText(path), "what was there");
    } else {
      EXPECT_EQ(readText(path), "what was there");
    }
  }
}

TEST(ArchiveBuilder, AddAfterAFailedWriteIsRefused) {
  // Sectors are written while later ones are still being compressed, so a failure shows in the add
  // of a file larger than the sectors in flight, and in every call after it.
  const auto memory = std::make_shared<testing::MemoryArchive>();
  ArchiveBuilder archive;
  ASSERT_EQ(
      openIn(archive,
             std::make_unique<testing::FailingSink>(std::make_unique<testing::MemorySink>(memory), 100), 8)
          .result,
      OpenOutcome::Result::Opened);
  EXPECT_EQ(addFile(archive, {"big.bin", makeContent(Content::Noise, 1 << 20, 1)}), AddResult::Failed);
  EXPECT_EQ(addFile(archive, {"small.txt", {'a'}}), AddResult::Failed);
  EXPECT_EQ(archive.close().result, CloseOutcome::Result::Failed);
  EXPECT_FALSE(memory->committed);
}

// Known before any work is done, not when the finished archive is moved into place.
TEST(MpqArchive, ANameTooLongForTheFileSystemIsRefusedAtTheOpen) {
  const testing::ScratchDir folder;
  const auto longName = folder.path() / (std::string(300, 'n') + ".mpq");
  std::filesystem::path deep = folder.path();
  while (deep.native().size() < PATH_MAX + 10) deep /= std::string(200, 'd');
  for (const auto& path : {longName, deep / "x.mpq"}) {
    ArchiveBuilder archive;
    const OpenOutcome opened = openFile(archive, path, 4, !kMayReplace);
    EXPECT_EQ(opened.result, OpenOutcome::Result::Failed);
    EXPECT_EQ(opened.systemError, ENAMETOOLONG);
    EXPECT_TRUE(folder.entries().empty());
  }
}

}  // namespace
}  // namespace ferrule::mpq

namespace ferrule::mpq {
namespace {

// Each refusal with its own reason, and a name taken twice with the block of the file that took it.
TEST(ArchiveBuilder, RefusalsTellTheirReason) {
  struct Case {
    const char* what;
    bool listFile;
    std::string name;
    std::uint64_t size;
    AddResult result;
  };
  const Case cases[] = {
      {"a new name", true, "new.txt", 1, AddResult::Added},
      {"taken, other case", true, "TAKEN.txt", 1, AddResult::DuplicateName},
      {"the listfile's name", true, "(LISTFILE)", 1, AddResult::ReservedName},
      {"the attributes' name", true, "(attributes)", 1, AddResult::ReservedName},
      {"the signature's name", true, "(Signature)", 1, AddResult::ReservedName},
      {"a reserved name inside a folder", true, "sub\\(listfile)", 1, AddResult::Added},
      {"a line feed", true, "a\nb", 1, AddResult::LineBreakInName},
      {"a carriage return", true, "a\rb", 1, AddResult::LineBreakInName},
      {"the listfile's name, written by the caller", false, "(listfile)", 1, AddResult::Added},
      {"a line break, no listfile kept", false, "a\nb", 1, AddResult::Added},
      {"an empty name", true, "", 1, AddResult::EmptyName},
      {"a name of 260 bytes", true, std::string(260, 'n'), 1, AddResult::NameTooLong},
      {"2 GiB", true, "big.bin", ArchiveBuilder::largestFile() + 1, AddResult::FileTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder archive;
    ArchiveSettings settings;
    settings.hashTableSize = 8;
    if (c.listFile) settings.listFile = FileOptions{};
    ASSERT_EQ(
        archive
            .open(std::make_unique<testing::MemorySink>(std::make_shared<testing::MemoryArchive>()), settings)
            .result,
        OpenOutcome::Result::Opened);
    ASSERT_EQ(addFile(archive, {"first.txt", {'1'}}), AddResult::Added);
    ASSERT_EQ(addFile(archive, {"taken.txt", {'2'}}), AddResult::Added);
    const std::optional<AddOutcome> refused = archive.refusalOf(c.name, c.size, FileOptions{});
    EXPECT_EQ(refused.has_value(), c.result != AddResult::Added);
    const AddOutcome checked = refused.value_or(AddOutcome{});
    EXPECT_EQ(checked.result, c.result);
    if (c.result == AddResult::DuplicateName) {
      EXPECT_EQ(checked.blockIndex, 1u);
    }
    if (c.size <= 1) {
      const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.size), 'x');
      const AddOutcome added = archive.add(c.name, bytes, FileOptions{});
      EXPECT_EQ(added.result, c.result);
      EXPECT_EQ(added.blockIndex, c.result == AddResult::Added ? 2u : checked.blockIndex);
    }
    EXPECT_EQ(archive.close().result, CloseOutcome::Result::Completed);
  }
}

// Given the files to expect, the builder sizes the hash table itself, with a slot for each of its own
// files; more than the largest table holds is refused before anything is written.
TEST(ArchiveBuilder, SizesItsHashTableForTheExpectedFilesAndItsOwn) {
  constexpr std::uint64_t kMost = kMaxHashTableSize;
  const struct {
    const char* what;
    std::optional<std::uint64_t> expectedFiles;
    bool attributes;
    std::uint32_t slots;
  } cases[] = {
      {"no files expected: the size given", std::nullopt, true, 16},
      {"none, and the listfile", 0, false, 1},
      {"three, the listfile and attributes", 3, true, 8},
      {"six, the listfile and attributes", 6, true, 8},
      {"seven, the listfile and attributes", 7, true, 16},
      {"as many as the largest table holds", kMost - 2, true, kMaxHashTableSize},
      {"one more", kMost - 1, true, 0},
      {"one more without attributes", kMost, false, 0},
      {"more than any count adds up to", std::numeric_limits<std::uint64_t>::max(), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveSettings settings;
    settings.hashTableSize = 16;
    settings.expectedFiles = c.expectedFiles;
    settings.listFile = FileOptions{};
    settings.attributes = c.attributes ? kAttributesAll : 0;
    EXPECT_EQ(settings.hashTableSlots(), c.slots);
    if (c.slots == 0) {
      ArchiveBuilder archive;
      const auto memory = std::make_shared<testing::MemoryArchive>();
      EXPECT_EQ(archive.open(std::make_unique<testing::MemorySink>(memory), settings).result,
                OpenOutcome::Result::InvalidSettings);
      EXPECT_TRUE(memory->bytes.empty());
    }
  }

  // The archive written has the table sized so: the header's count of hash-table entries.
  const auto memory = std::make_shared<testing::MemoryArchive>();
  ArchiveBuilder archive;
  ArchiveSettings settings;
  settings.expectedFiles = 3;
  settings.listFile = FileOptions{};
  settings.attributes = kAttributesAll;
  ASSERT_EQ(archive.open(std::make_unique<testing::MemorySink>(memory), settings).result,
            OpenOutcome::Result::Opened);
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_EQ(addFile(archive, {name, {'x'}}), AddResult::Added);
  ASSERT_EQ(archive.close().result, CloseOutcome::Result::Completed);
  ASSERT_GE(memory->bytes.size(), std::size_t{kHeaderSize});
  const std::uint8_t* entries = memory->bytes.data() + 0x18;
  EXPECT_EQ(entries[0] | entries[1] << 8 | entries[2] << 16 | entries[3] << 24, 8);
}

// The "(listfile)" the builder keeps is the one a caller that adds its own writes: the same archive,
// byte for byte, and StormLib reads it.
// Files added whole or in pieces, and one given up among them, which no "(listfile)" names.
TEST(ArchiveBuilder, KeepsTheListfileACallerWouldWrite) {
  const testing::ScratchDir folder;
  const std::vector<StoredFile> files = {{"maps\\a.w3m", makeContent(Content::Text, 9000, 1)},
                                         {"b.bin", makeContent(Content::Noise, 5000, 2)},
                                         {"empty.txt", {}}};
  writeArchive(folder.path() / "classic.mpq", 4, files);

  const auto memory = std::make_shared<testing::MemoryArchive>();
  ArchiveBuilder archive;
  ArchiveSettings settings;
  settings.hashTableSize = 4;
  settings.listFile = FileOptions{kListfileFlags, Compression::Zlib, 9, 0};
  ASSERT_EQ(archive.open(std::make_unique<testing::MemorySink>(memory), settings).result,
            OpenOutcome::Result::Opened);
  const FileOptions options{kFileFlags, Compression::Zlib, 9, 0};
  const std::vector<std::uint8_t> givenUp = makeContent(Content::Noise, 20000, 3);
  for (const StoredFile& file : files) {
    ASSERT_EQ(archive.beginFile("given-up.bin", givenUp.size(), options).result, AddResult::Added);
    EXPECT_EQ(archive.addPiece(std::span(givenUp).first(9000)), AddResult::Added);
    archive.abandonFile();
    if (file.bytes.size() < 6000) {
      EXPECT_EQ(addFile(archive, file), AddResult::Added);
      continue;
    }
    ASSERT_EQ(archive.beginFile(file.name, file.bytes.size(), options).result, AddResult::Added);
    EXPECT_EQ(archive.addPiece(std::span(file.bytes).first(5000)), AddResult::Added);
    EXPECT_EQ(archive.addPiece(std::span(file.bytes).subspan(5000)), AddResult::Added);
    EXPECT_EQ(archive.endFile().result, AddResult::Added);
  }
  ASSERT_EQ(archive.close().result, CloseOutcome::Result::Completed);

  const std::string classic = readText(folder.path() / "classic.mpq");
  EXPECT_TRUE(memory->committed);
  EXPECT_TRUE(memory->bytes == std::vector<std::uint8_t>(classic.begin(), classic.end()));
  expectStormReads(folder.path() / "classic.mpq", 4, withListfile(files));
}

// Files stored as they are fill an archive up to a lowered size limit, down to the last byte files can
// take. The "(listfile)", and "(attributes)" where asked for, written at the close still fit: their room
// is kept as files are added, so the file that would crowd them out is refused as ArchiveFull and the
// archive closes complete, every file added named in its "(listfile)".
TEST(ArchiveBuilder, KeepsTheListfilesRoomUpToTheSizeLimit) {
  const struct {
    const char* what;
    FileOptions listFile;
    std::uint32_t attributes;
  } cases[] = {
      {"a stored listfile", {0, Compression::None, 0, 0}, 0},
      {"a compressed, encrypted listfile", {kListfileFlags, Compression::Zlib, 9, 0}, 0},
      {"a listfile and attributes", {kListfileFlags, Compression::Zlib, 9, 0}, kAttributesAll},
      {"a stored listfile and attributes", {0, Compression::None, 0, 0}, kAttributesAll},
  };
  constexpr std::uint32_t kSlots = 64;
  const std::uint64_t base = kHeaderSize + std::uint64_t{kTableEntrySize} * kSlots + 6000;
  const testing::ScratchDir folder;
  for (const auto& c : cases) {
    // Limits a few bytes apart, so that what is left for the close falls anywhere from nothing up.
    for (std::uint64_t limit = base; limit < base + 1000; limit += 37) {
      SCOPED_TRACE(std::string(c.what) + ", limit " + std::to_string(limit));
      const auto memory = std::make_shared<testing::MemoryArchive>();
      ArchiveBuilder archive;
      ArchiveSettings settings;
      settings.hashTableSize = kSlots;
      settings.workerThreads = 2;
      settings.listFile = c.listFile;
      settings.attributes = c.attributes;
      settings.maxArchiveSize = limit;
      ASSERT_EQ(archive.open(std::make_unique<testing::MemorySink>(memory), settings).result,
                OpenOutcome::Result::Opened);
      // Files as large as will go, then ever smaller ones down to a byte.
      std::vector<StoredFile> added;
      bool refused = false;
      for (std::size_t size = 1000; size > 0;) {
        const StoredFile file{"file" + std::to_string(added.size()) + ".bin",
                              makeContent(Content::Noise, size, static_cast<std::uint32_t>(added.size())), 0};
        const AddResult result =
            archive.add(file.name, file.bytes, FileOptions{0, Compression::None, 0, 0}).result;
        if (result == AddResult::Added) {
          added.push_back(file);
          continue;
        }
        ASSERT_EQ(result, AddResult::ArchiveFull);
        refused = true;
        size /= 2;
      }
      EXPECT_TRUE(refused);
      const CloseOutcome closed = archive.close();
      ASSERT_EQ(closed.result, CloseOutcome::Result::Completed) << static_cast<int>(closed.listFile);
      EXPECT_LE(memory->bytes.size(), limit);

      const testing::StormArchive stored(saveArchive(folder, memory->bytes, "full.mpq"));
      ASSERT_TRUE(stored.isOpen()) << "StormLib error " << stored.openError();
      EXPECT_EQ(stored.defectFlags(), 0u);
      EXPECT_TRUE(stored.readFile("(listfile)") == listfileOf(added).bytes);
      EXPECT_EQ(stored.hasFile("(attributes)"), c.attributes != 0);
      for (const StoredFile& file : added) {
        EXPECT_TRUE(stored.readFile(file.name) == file.bytes) << file.name;
      }
    }
  }
}

}  // namespace
}  // namespace ferrule::mpq
