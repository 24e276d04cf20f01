// Archives written through the three archive operations and read back by StormLib, byte for byte.

#include "mpq/mpq_archive.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/system_reason.h"
#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_crypto.h"
#include "mpq/mpq_sink.h"
#include "mpq/mpq_test_sinks.h"
#include "mpq_test_data.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"

namespace ferrule::mpq {
namespace {

constexpr std::uint32_t kFileFlags = MAFA_COMPRESS | MAFA_ENCRYPT;                         // 0x10200
constexpr std::uint32_t kListfileFlags = MAFA_COMPRESS | MAFA_ENCRYPT | MAFA_MODCRYPTKEY;  // 0x30200
constexpr std::uint32_t kExists = 0x80000000;

struct StoredFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::uint32_t flags = kFileFlags;
};

std::int32_t addFile(MPQHANDLE archive, const StoredFile& file) {
  return MpqAddFileFromBufferEx(archive, file.bytes.data(), static_cast<std::uint32_t>(file.bytes.size()),
                                file.name.c_str(), file.flags, MAFA_COMPRESS_DEFLATE, 9);
}

AddResult addFile(ArchiveBuilder& archive, const StoredFile& file) {
  return archive.add(file.name, file.bytes, FileOptions{file.flags, Compression::Zlib, 9, 0}).result;
}

// Opens `archive` in a sink of the test's own, with the hash table the facade would be given.
OpenOutcome openIn(ArchiveBuilder& archive, std::unique_ptr<ArchiveSink> sink, std::uint32_t hashTableSize) {
  ArchiveSettings settings;
  settings.hashTableSize = hashTableSize;
  return archive.open(std::move(sink), settings);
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
  const MPQHANDLE archive = MpqOpenArchiveForUpdate(path.c_str(), MOAU_CREATE_ALWAYS, hashTableSize);
  ASSERT_NE(archive, 0u);
  for (const StoredFile& file : files) {
    EXPECT_EQ(addFile(archive, file), 1) << file.name;
  }
  EXPECT_EQ(addFile(archive, listfileOf(files)), 1);
  EXPECT_EQ(MpqCloseUpdatedArchive(archive, 0), 1);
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
    SCOPED_TRACE(file.name);
    const auto bytes = archive.readFile(file.name);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes == file.bytes);
    const auto info = archive.fileInfo(file.name);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->flags, kExists | file.flags);
    const std::uint32_t key =
        (file.flags & MAFA_MODCRYPTKEY) != 0
            ? adjustFileKey(fileKey(file.name), static_cast<std::uint32_t>(info->byteOffset),
                            static_cast<std::uint32_t>(file.bytes.size()))
            : fileKey(file.name);
    EXPECT_EQ(info->key, key);
    EXPECT_TRUE(archive.verifyFile(file.name));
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
  const MPQHANDLE archive = MpqOpenArchiveForUpdate(path.c_str(), MOAU_CREATE_ALWAYS, 4);
  ASSERT_NE(archive, 0u);
  for (const StoredFile& file : files) {
    EXPECT_EQ(addFile(archive, file), 1);
  }
  EXPECT_EQ(addFile(archive, listfileOf(files)), 1);
  EXPECT_EQ(addFile(archive, {"one-too-many.txt", {1, 2, 3}}), 0);
  EXPECT_EQ(MpqCloseUpdatedArchive(archive, 0), 1);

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
  const MPQHANDLE archive = MpqOpenArchiveForUpdate(emptyPath.c_str(), MOAU_CREATE_ALWAYS, 2);
  ASSERT_NE(archive, 0u);
  EXPECT_EQ(MpqCloseUpdatedArchive(archive, 0), 1);
  expectStormReads(emptyPath, 2, {});
}

TEST(MpqArchive, NameDifferingOnlyInCaseIsRefused) {
  const testing::ScratchDir folder;
  const StoredFile first{"a.txt", makeContent(Content::Text, 300, 1)};
  const auto path = folder.path() / "duplicate.mpq";
  const MPQHANDLE archive = MpqOpenArchiveForUpdate(path.c_str(), MOAU_CREATE_ALWAYS, 8);
  ASSERT_NE(archive, 0u);
  EXPECT_EQ(addFile(archive, first), 1);
  EXPECT_EQ(addFile(archive, {"A.TXT", makeContent(Content::Text, 200, 2)}), 0);
  EXPECT_EQ(addFile(archive, first), 0);
  EXPECT_EQ(addFile(archive, listfileOf({first})), 1);
  EXPECT_EQ(MpqCloseUpdatedArchive(archive, 0), 1);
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
    const void* buffer;
    std::uint32_t length;
    const char* name;
    std::uint32_t flags;
    std::uint32_t compressionType;
    std::int32_t level;
  };
  static const std::uint8_t kByte = 7;
  const std::string longName(260, 'n');
  const Refusal refusals[] = {
      {"empty name", &kByte, 1, "", kFileFlags, 2, 9},
      {"name of 260 bytes", &kByte, 1, longName.c_str(), kFileFlags, 2, 9},
      {"no name", &kByte, 1, nullptr, kFileFlags, 2, 9},
      {"2 GiB, refused before its bytes are read", &kByte, 0x80000000u, "huge.bin", kFileFlags, 2, 9},
      {"4 GiB - 1", &kByte, 0xFFFFFFFFu, "huge.bin", kFileFlags, 2, 9},
      {"no bytes for a length", nullptr, 10, "null.bin", kFileFlags, 2, 9},
      {"not compressed", &kByte, 1, "plain.bin", MAFA_ENCRYPT, 2, 9},
      {"key adjusted without encryption", &kByte, 1, "odd.bin", MAFA_COMPRESS | MAFA_MODCRYPTKEY, 2, 9},
      {"unknown flag", &kByte, 1, "odd.bin", kFileFlags | 0x01000000, 2, 9},
      {"compression other than zlib", &kByte, 1, "odd.bin", kFileFlags, 8, 9},
      {"level above 9", &kByte, 1, "odd.bin", kFileFlags, 2, 10},
      {"negative level", &kByte, 1, "odd.bin", kFileFlags, 2, -2},
  };
  const testing::ScratchDir folder;
  const std::vector<StoredFile> files = {{"before.txt", makeContent(Content::Text, 9000, 1)},
                                         {std::string(259, 'n'), makeContent(Content::Text, 10, 2)},
                                         {"after.txt", makeContent(Content::Text, 10, 3)}};
  const auto path = folder.path() / "refusals.mpq";
  const MPQHANDLE archive = MpqOpenArchiveForUpdate(path.c_str(), MOAU_CREATE_ALWAYS, 16);
  ASSERT_NE(archive, 0u);
  EXPECT_EQ(addFile(archive, files[0]), 1);
  for (const Refusal& r : refusals) {
    EXPECT_EQ(
        MpqAddFileFromBufferEx(archive, r.buffer, r.length, r.name, r.flags, r.compressionType, r.level), 0)
        << r.what;
  }
  EXPECT_EQ(addFile(archive, files[1]), 1);
  EXPECT_EQ(addFile(archive, files[2]), 1);
  EXPECT_EQ(addFile(archive, listfileOf(files)), 1);
  EXPECT_EQ(MpqCloseUpdatedArchive(archive, 0), 1);
  expectStormReads(path, 16, withListfile(files));
}

TEST(MpqArchive, UnknownHandlesAreRefused) {
  const std::uint8_t byte = 1;
  EXPECT_EQ(MpqAddFileFromBufferEx(0, &byte, 1, "a", kFileFlags, 2, 9), 0);
  EXPECT_EQ(MpqAddFileFromBufferEx(0x5EED, &byte, 1, "a", kFileFlags, 2, 9), 0);
  EXPECT_EQ(MpqCloseUpdatedArchive(0, 0), 0);

  const testing::ScratchDir folder;
  const auto path = folder.path() / "twice.mpq";
  const MPQHANDLE archive = MpqOpenArchiveForUpdate(path.c_str(), MOAU_CREATE_ALWAYS, 4);
  ASSERT_NE(archive, 0u);
  EXPECT_EQ(MpqCloseUpdatedArchive(archive, 0), 1);
  EXPECT_EQ(MpqCloseUpdatedArchive(archive, 0), 0);
  EXPECT_EQ(MpqAddFileFromBufferEx(archive, &byte, 1, "a", kFileFlags, 2, 9), 0);
}

TEST(MpqArchive, ArchiveThatCannotBeCreatedLeavesNothingBehind) {
  const testing::ScratchDir folder;
  std::filesystem::create_directory(folder.path() / "a-folder");
  struct Case {
    const char* what;
    std::filesystem::path path;
    std::uint32_t flags;
    std::uint32_t hashTableSize;
  };
  const Case cases[] = {
      {"parent folder missing", folder.path() / "missing" / "x.mpq", MOAU_CREATE_ALWAYS, 8},
      {"path is a folder", folder.path() / "a-folder", MOAU_CREATE_ALWAYS, 8},
      {"path ends in a separator", folder.path().string() + "/", MOAU_CREATE_ALWAYS, 8},
      {"hash table of 0", folder.path() / "x.mpq", MOAU_CREATE_ALWAYS, 0},
      {"hash table not a power of two", folder.path() / "x.mpq", MOAU_CREATE_ALWAYS, 12},
      {"hash table too large", folder.path() / "x.mpq", MOAU_CREATE_ALWAYS, 1u << 27},
      {"flags other than create-always or create-new", folder.path() / "x.mpq", 4, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MpqOpenArchiveForUpdate(c.path.c_str(), c.flags, c.hashTableSize), 0u) << c.what;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"a-folder"}) << c.what;
  }
  EXPECT_EQ(MpqOpenArchiveForUpdate(nullptr, MOAU_CREATE_ALWAYS, 8), 0u);
}

TEST(MpqArchive, FolderWithoutWritePermissionIsRefused) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes into any folder";
  }
  const testing::ScratchDir folder;
  const auto locked = folder.path() / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(MpqOpenArchiveForUpdate((locked / "x.mpq").c_str(), MOAU_CREATE_ALWAYS, 8), 0u);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_empty(locked));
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
  // Larger than the stretch after which the file sink flushes on the side while it goes on writing.
  const testing::ScratchDir folder;
  const auto path = folder.path() / "large.mpq";
  const std::vector<StoredFile> files = {{"noise.bin", makeContent(Content::Noise, 40u << 20, 1)},
                                         {"after.txt", makeContent(Content::Text, 5000, 2)}};
  writeArchive(path, 4, files);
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

// The file type bits of what is at `path`, links not followed; 0 when nothing is there.
mode_t typeAt(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

// Writes one small archive through an open builder; returns the close's outcome.
CloseOutcome finishArchive(ArchiveBuilder& archive) {
  const std::vector<StoredFile> files = {{"a.txt", makeContent(Content::Text, 3000, 1)}};
  for (const StoredFile& file : withListfile(files)) {
    EXPECT_EQ(addFile(archive, file), AddResult::Added);
  }
  return archive.close();
}

TEST(MpqArchive, OnlyARegularFileIsEverReplaced) {
  const testing::ScratchDir folder;
  const auto at = [&folder](const char* name) { return folder.path() / name; };
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at("socket").c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(listener);
  std::filesystem::create_directory(at("folder"));
  std::filesystem::create_symlink(at("pipe"), at("link-to-pipe"));
  std::vector<std::pair<const char*, int>> targets = {
      {"pipe", platform::kNotRegularFile},
      {"socket", platform::kNotRegularFile},
      {"link-to-pipe", platform::kNotRegularFile},
      {"folder", EISDIR},
  };
  // The null device under another name: as root, a device would otherwise become a regular file.
  if (::mknod(at("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    targets.push_back({"device", platform::kNotRegularFile});
  }
  const std::vector<std::string> before = folder.entries();

  for (const auto& [name, reason] : targets) {
    for (const std::uint32_t flags : {MOAU_CREATE_NEW, MOAU_CREATE_ALWAYS}) {
      SCOPED_TRACE(std::string(name) + (flags == MOAU_CREATE_NEW ? " create-new" : " create-always"));
      const mode_t type = typeAt(at(name));
      const MPQHANDLE archive = MpqOpenArchiveForUpdate(at(name).c_str(), flags, 4);
      const int error = errno;
      EXPECT_EQ(archive, 0u);
      EXPECT_EQ(error, reason);
      EXPECT_EQ(typeAt(at(name)), type);
      EXPECT_EQ(folder.entries(), before);
    }
  }
}

enum class Intruder { None, File, Pipe };

// What happens when something stands at the path, or appears there while the archive is written.
TEST(ArchiveBuilder, WithoutLeaveToReplaceWhatIsAtThePathStays) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    bool fileBefore;
    bool danglingLinkBefore;
    Intruder appears;  // just before the archive is moved into place
    bool opens;
    int error;  // errno after the failed open or close
    bool archiveInPlace;
  };
  const Case cases[] = {
      {"create-new, nothing there", MOAU_CREATE_NEW, false, false, Intruder::None, true, 0, true},
      {"create-new, a file there", MOAU_CREATE_NEW, true, false, Intruder::None, false, EEXIST, false},
      {"create-new, a link to nothing there", MOAU_CREATE_NEW, false, true, Intruder::None, false, EEXIST,
       false},
      {"create-new, a file appears", MOAU_CREATE_NEW, false, false, Intruder::File, true, EEXIST, false},
      {"create-new, a pipe appears", MOAU_CREATE_NEW, false, false, Intruder::Pipe, true,
       platform::kNotRegularFile, false},
      {"create-always, a file there", MOAU_CREATE_ALWAYS, true, false, Intruder::None, true, 0, true},
      {"create-always, a file appears", MOAU_CREATE_ALWAYS, false, false, Intruder::File, true, 0, true},
      {"create-always, a pipe appears", MOAU_CREATE_ALWAYS, false, false, Intruder::Pipe, true,
       platform::kNotRegularFile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::ScratchDir folder;
    const auto path = folder.path() / "target.mpq";
    if (c.fileBefore) writeText(path, "the user's file");
    if (c.danglingLinkBefore) std::filesystem::create_symlink(folder.path() / "nowhere", path);
    const ArchiveSinkFactory intruding = testing::intrudedFileSinks([&c, &path] {
      if (c.appears == Intruder::File) writeText(path, "another program's file");
      if (c.appears == Intruder::Pipe) ::mkfifo(path.c_str(), 0644);
    });
    const mode_t typeBefore = typeAt(path);

    std::unique_ptr<ArchiveSink> sink = intruding(path.c_str(), SinkOptions{c.flags == MOAU_CREATE_ALWAYS});
    int error = errno;
    EXPECT_EQ(sink != nullptr, c.opens);
    if (sink) {
      ArchiveBuilder archive;
      ASSERT_EQ(openIn(archive, std::move(sink), 4).result, OpenOutcome::Result::Opened);
      const CloseOutcome closed = finishArchive(archive);
      error = closed.systemError;
      EXPECT_EQ(closed.result, c.error == 0 ? CloseOutcome::Result::Completed : CloseOutcome::Result::Failed);
    }
    if (c.error != 0) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"target.mpq"}) << "no temporary file is left";
    if (c.archiveInPlace) {
      const testing::StormArchive stored(path);
      EXPECT_TRUE(stored.isOpen());
    } else if (c.appears == Intruder::File) {
      EXPECT_EQ(readText(path), "another program's file");
    } else if (c.appears == Intruder::Pipe) {
      EXPECT_EQ(typeAt(path), static_cast<mode_t>(S_IFIFO));
    } else {
      EXPECT_EQ(typeAt(path), typeBefore);
      if (c.fileBefore) {
        EXPECT_EQ(readText(path), "the user's file");
      }
    }
  }
}

// Restores the process's umask when it goes.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(m_previous); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t m_previous;
};

TEST(MpqArchive, TheArchiveKeepsTheModeAndOwnerOfTheFileItReplaces) {
  struct Case {
    const char* what;
    std::optional<mode_t> existing;
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"replaces a 0600 file", 0600, 022, 0600},        {"replaces a 0640 file", 0640, 077, 0640},
      {"replaces a 0755 file", 0755, 022, 0755},        {"new file, umask 022", std::nullopt, 022, 0644},
      {"new file, umask 077", std::nullopt, 077, 0600},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::ScratchDir folder;
    const auto path = folder.path() / "target.mpq";
    if (c.existing) {
      writeText(path, "the user's file");
      ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
      if (root) {
        ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
      }
    }
    const ScopedUmask mask(c.umask);
    writeArchive(path, 4, {{"a.txt", makeContent(Content::Text, 100, 1)}});
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.expected);
    if (root && c.existing) {
      EXPECT_EQ(status.st_uid, 1234u);
      EXPECT_EQ(status.st_gid, 5678u);
    }
    const testing::StormArchive stored(path);
    EXPECT_TRUE(stored.isOpen());
  }
}

// Known before any work is done, not when the finished archive is moved into place.
TEST(MpqArchive, ANameTooLongForTheFileSystemIsRefusedAtTheOpen) {
  const testing::ScratchDir folder;
  const auto longName = folder.path() / (std::string(300, 'n') + ".mpq");
  std::filesystem::path deep = folder.path();
  while (deep.native().size() < PATH_MAX + 10) deep /= std::string(200, 'd');
  for (const auto& path : {longName, deep / "x.mpq"}) {
    const MPQHANDLE archive = MpqOpenArchiveForUpdate(path.c_str(), MOAU_CREATE_NEW, 4);
    const int error = errno;
    EXPECT_EQ(archive, 0u);
    EXPECT_EQ(error, ENAMETOOLONG);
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

// The "(listfile)" the builder keeps is the one a caller of the classic operations writes: the same
// archive, byte for byte, and StormLib reads it.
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
  for (const StoredFile& file : files) EXPECT_EQ(addFile(archive, file), AddResult::Added);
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

      const auto path = folder.path() / "full.mpq";
      {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(memory->bytes.data()),
                  static_cast<std::streamsize>(memory->bytes.size()));
      }
      const testing::StormArchive stored(path);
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
