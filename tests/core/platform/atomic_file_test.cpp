// A file that takes its name only once complete: what it refuses to replace, what it keeps of the file
// it replaces, what it leaves behind when it fails, is abandoned or a signal ends the process, and the
// bytes it writes.
#include "platform/atomic_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ferrule/system_reason.h"
#include "ferrule/temporary_files.h"
#include "refuse/refused_calls.h"
#include "scratch/scratch_dir.h"
#include "zip/zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using ferrule::platform::AtomicFile;
using ferrule::platform::AtomicFileOptions;
using ferrule::platform::kNotRegularFile;
using ferrule::testing::readBytes;
using ferrule::testing::ScratchDir;
using ferrule::testing::writeBytes;

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::unique_ptr<AtomicFile> openAt(const fs::path& target, bool mayReplace, int& error) {
  return AtomicFile::open(target.string(), AtomicFileOptions{.mayReplace = mayReplace}, error);
}

// Writes `text`, then puts the file in place; returns commit()'s answer.
bool writeAndCommit(AtomicFile& file, const std::string& text) {
  return file.write(bytesOf(text)) && file.commit();
}

// The file type bits of what is at `path`, links not followed; 0 when nothing is there.
mode_t typeAt(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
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

// Paths at which no file can be put, each with its reason, known at the open: nothing is created.
TEST(AtomicFile, WhatCannotTakeAFileIsRefusedAtTheOpen) {
  const ScratchDir dir;
  fs::create_directory(dir.file("a-folder"));
  fs::path deep = dir.path();
  while (deep.native().size() < PATH_MAX + 10) deep /= std::string(200, 'd');
  const struct {
    const char* what;
    std::string target;
    int error;
  } cases[] = {
      {"an empty path", "", ENOENT},
      {"parent folder missing", dir.file("missing/x.mpq").string(), ENOENT},
      {"a folder", dir.file("a-folder").string(), EISDIR},
      {"a path ending in a separator", dir.path().string() + "/", EISDIR},
      {"a path ending in .", dir.path().string() + "/.", EISDIR},
      {"a path ending in ..", dir.path().string() + "/..", EISDIR},
      {"a name too long for the file system", dir.file(std::string(300, 'n') + ".mpq").string(),
       ENAMETOOLONG},
      {"a path longer than PATH_MAX", (deep / "x.mpq").string(), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    for (const bool mayReplace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (mayReplace ? ", may replace" : ""));
      int error = 0;
      EXPECT_EQ(AtomicFile::open(c.target, {.mayReplace = mayReplace}, error), nullptr);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"a-folder"});
    }
  }
}

TEST(AtomicFile, AFolderWithoutWritePermissionIsRefused) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes into any folder";
  }
  const ScratchDir dir;
  const fs::path locked = dir.file("locked");
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  int error = 0;
  EXPECT_EQ(openAt(locked / "x.mpq", true, error), nullptr);
  EXPECT_EQ(error, EACCES);
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(locked));
}

// readBack() shows every byte written, those still buffered and those filled in out of order, before
// the commit and while the target is as it was; after the commit there is nothing to read back.
TEST(AtomicFile, ReadBackShowsTheWholeFileBeforeTheCommit) {
  ScratchDir dir;
  const fs::path target = dir.file("out.mpq");
  writeBytes(target, "earlier");
  int error = 0;
  auto file = openAt(target, true, error);
  ASSERT_NE(file, nullptr);
  std::string expected(3u << 20, 'x');  // past the buffer, so some of it reaches the file before
  for (std::size_t i = 0; i < expected.size(); i += 4099) expected[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(file->writeAt(8, bytesOf(expected.substr(8))));
  ASSERT_TRUE(file->writeAt(0, bytesOf(expected.substr(0, 8))));
  std::string seen;
  ASSERT_TRUE(file->readBack([&](std::uint64_t size) {
    seen.resize(size);
    EXPECT_TRUE(file->readAt(0, std::span(reinterpret_cast<std::uint8_t*>(seen.data()), seen.size())));
  }));
  EXPECT_TRUE(seen == expected);
  EXPECT_EQ(ferrule::testing::readBytes(target), "earlier");
  ASSERT_TRUE(file->commit());
  EXPECT_TRUE(ferrule::testing::readBytes(target) == expected);
  EXPECT_FALSE(file->readBack([](std::uint64_t) { ADD_FAILURE() << "read back after the commit"; }));
}

// A file another program cuts short while it is read back fails the read of what is gone, in place of
// ending the process; what is left still reads.
TEST(AtomicFile, ReadBackOfAFileCutShortFailsTheRead) {
  ScratchDir dir;
  int error = 0;
  auto file = openAt(dir.file("out.mpq"), true, error);
  ASSERT_NE(file, nullptr);
  const std::string written(3u << 20, 'x');
  ASSERT_TRUE(file->write(bytesOf(written)));
  ASSERT_TRUE(file->readBack([&](std::uint64_t size) {
    EXPECT_EQ(size, written.size());
    ASSERT_EQ(::truncate(file->temporaryPath().c_str(), 4096), 0);
    std::vector<std::uint8_t> out(8192);
    EXPECT_FALSE(file->readAt(0, out));
    EXPECT_FALSE(file->readAt(size - 10, std::span(out).first(10)));
    EXPECT_TRUE(file->readAt(0, std::span(out).first(4096)));
  }));
}

TEST(AtomicFile, OnlyARegularFileIsEverReplaced) {
  const ScratchDir dir;
  const auto at = [&dir](const char* name) { return dir.file(name); };
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at("socket").c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(listener);
  fs::create_directory(at("folder"));
  fs::create_symlink(at("pipe"), at("link-to-pipe"));
  std::vector<std::pair<const char*, int>> targets = {
      {"pipe", kNotRegularFile},
      {"socket", kNotRegularFile},
      {"link-to-pipe", kNotRegularFile},
      {"folder", EISDIR},
  };
  // The null device under another name: as root, a device would otherwise become a regular file.
  if (::mknod(at("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    targets.push_back({"device", kNotRegularFile});
  }
  const std::vector<std::string> before = dir.entries();

  for (const auto& [name, reason] : targets) {
    for (const bool mayReplace : {false, true}) {
      SCOPED_TRACE(std::string(name) + (mayReplace ? ", may replace" : ""));
      const mode_t type = typeAt(at(name));
      int error = 0;
      EXPECT_EQ(openAt(at(name), mayReplace, error), nullptr);
      EXPECT_EQ(error, reason);
      EXPECT_EQ(typeAt(at(name)), type);
      EXPECT_EQ(dir.entries(), before);
    }
  }
}

enum class Intruder { None, File, Pipe };

// What stands at the target, or appears there while the file is written.
TEST(AtomicFile, WithoutLeaveToReplaceWhatIsAtTheTargetStays) {
  struct Case {
    const char* what;
    bool mayReplace;
    bool fileBefore;
    bool danglingLinkBefore;
    Intruder appears;  // just before the file is put in place
    bool opens;
    int error;  // after the failed open or commit
    bool inPlace;
  };
  const Case cases[] = {
      {"no leave, nothing there", false, false, false, Intruder::None, true, 0, true},
      {"no leave, a file there", false, true, false, Intruder::None, false, EEXIST, false},
      {"no leave, a link to nothing there", false, false, true, Intruder::None, false, EEXIST, false},
      {"no leave, a file appears", false, false, false, Intruder::File, true, EEXIST, false},
      {"no leave, a pipe appears", false, false, false, Intruder::Pipe, true, kNotRegularFile, false},
      {"leave, a file there", true, true, false, Intruder::None, true, 0, true},
      {"leave, a link to nothing there", true, false, true, Intruder::None, true, 0, true},
      {"leave, a file appears", true, false, false, Intruder::File, true, 0, true},
      {"leave, a pipe appears", true, false, false, Intruder::Pipe, true, kNotRegularFile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    const fs::path target = dir.file("target.mpq");
    if (c.fileBefore) writeBytes(target, "the user's file");
    if (c.danglingLinkBefore) fs::create_symlink(dir.file("nowhere"), target);
    const mode_t typeBefore = typeAt(target);

    int error = 0;
    std::unique_ptr<AtomicFile> file = openAt(target, c.mayReplace, error);
    EXPECT_EQ(file != nullptr, c.opens);
    if (file) {
      ASSERT_TRUE(file->write(bytesOf("the new file")));
      if (c.appears == Intruder::File) writeBytes(target, "another program's file");
      if (c.appears == Intruder::Pipe) ::mkfifo(target.c_str(), 0644);
      EXPECT_EQ(file->commit(), c.error == 0);
      EXPECT_EQ(file->succeeded(), c.error == 0);
      error = file->error();
      file.reset();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"target.mpq"}) << "no temporary file is left";
    if (c.inPlace) {
      EXPECT_EQ(typeAt(target), static_cast<mode_t>(S_IFREG));
      EXPECT_EQ(readBytes(target), "the new file");
    } else if (c.appears == Intruder::File) {
      EXPECT_EQ(readBytes(target), "another program's file");
    } else if (c.appears == Intruder::Pipe) {
      EXPECT_EQ(typeAt(target), static_cast<mode_t>(S_IFIFO));
    } else {
      EXPECT_EQ(typeAt(target), typeBefore);
      if (c.fileBefore) {
        EXPECT_EQ(readBytes(target), "the user's file");
      }
    }
  }
}

TEST(AtomicFile, KeepsTheModeAndOwnerOfTheFileItReplaces) {
  struct Case {
    const char* what;
    std::optional<mode_t> existing;
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {"replaces a 0600 file", 0600, 022, 0600},        {"replaces a 0640 file", 0640, 077, 0640},
      {"replaces a 0755 file", 0755, 022, 0755},        {"new file, umask 022", std::nullopt, 022, 0644},
      {"new file, umask 077", std::nullopt, 077, 0600}, {"new file, umask 0", std::nullopt, 0, 0666},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    const fs::path target = dir.file("target.mpq");
    if (c.existing) {
      writeBytes(target, "the user's file");
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
      if (root) {
        ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
      }
    }
    const ScopedUmask mask(c.umask);
    int error = 0;
    const auto file = openAt(target, true, error);
    ASSERT_NE(file, nullptr) << error;
    // Open to its owner alone while it is written, in a folder open to him alone.
    struct stat status {};
    ASSERT_EQ(::stat(file->temporaryPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(fs::path(file->temporaryPath()).parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_TRUE(writeAndCommit(*file, "the new file"));
    EXPECT_EQ(file->ownerNotKept(), 0);
    EXPECT_EQ(file->modeNotKept(), 0);
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.expected);
    if (root && c.existing) {
      EXPECT_EQ(status.st_uid, 1234u);
      EXPECT_EQ(status.st_gid, 5678u);
    }
    EXPECT_EQ(readBytes(target), "the new file");
  }
}

// A system that refuses every change of mode: the file stays open to its owner alone, never more open
// than the file it replaces, and the commit tells the mode that could not be given, unless the file
// already had it.
TEST(AtomicFile, AModeThatCannotBeGivenIsToldAndTheFileStaysItsOwnersAlone) {
  struct Case {
    const char* what;
    std::optional<mode_t> existing;
    mode_t umask;
    int modeNotKept;
  };
  const Case cases[] = {
      {"replaces a 0600 file", 0600, 022, 0},
      {"replaces a 0644 file", 0644, 022, EPERM},
      {"new file, umask 022", std::nullopt, 022, EPERM},
      {"new file, umask 077", std::nullopt, 077, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    const fs::path target = dir.file("target.mpq");
    if (c.existing) {
      writeBytes(target, "the user's file");
      ASSERT_EQ(::chmod(target.c_str(), *c.existing), 0);
    }
    constexpr int kNoFilter = 3;
    const pid_t child = ::fork();
    if (child == 0) {
      ::umask(c.umask);
      if (!ferrule::testing::refuseModeChanges(EPERM)) ::_exit(kNoFilter);
      int error = 0;
      const auto file = openAt(target, true, error);
      if (!file || !writeAndCommit(*file, "the new file")) ::_exit(1);
      ::_exit(file->modeNotKept() == c.modeNotKept && file->ownerNotKept() == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "the system allows no seccomp filter";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not committed, 2: the wrong mode told";
    EXPECT_EQ(readBytes(target), "the new file");
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"target.mpq"});
  }
}

// Another program puts a file at the temporary name, or takes the name away, after the file was
// written and read back: what would take the target's name is not what was checked, so the commit
// fails, the target stays as it was, and nothing is left behind.
TEST(AtomicFile, AFileSwappedInAtTheTemporaryNameNeverTakesTheTarget) {
  enum class Swap { CopyMovedOver, Removed, LinkMovedOver, WrittenInPlace };
  const struct {
    const char* what;
    Swap swap;
  } swaps[] = {
      {"a changed copy moved over it", Swap::CopyMovedOver},
      {"its name removed", Swap::Removed},
      {"a symbolic link to it moved over it", Swap::LinkMovedOver},
      {"written to in place (the same file)", Swap::WrittenInPlace},
  };
  for (const auto& swap : swaps) {
    for (const bool mayReplace : {false, true}) {
      SCOPED_TRACE(std::string(swap.what) + (mayReplace ? ", may replace" : ""));
      const ScratchDir dir;
      const fs::path target = dir.file("target.mpq");
      if (mayReplace) writeBytes(target, "the user's file");
      int error = 0;
      auto file = openAt(target, mayReplace, error);
      ASSERT_NE(file, nullptr) << error;
      const std::string written(64 << 10, 'w');
      ASSERT_TRUE(file->write(bytesOf(written)));
      const fs::path temporary = file->temporaryPath();
      ASSERT_TRUE(file->readBack([&](std::uint64_t size) {
        EXPECT_EQ(size, written.size());
        std::string changed = readBytes(temporary);
        for (std::size_t i = 100; i < 116; ++i) changed[i] ^= 0x20;
        const fs::path beside = dir.file("swapped-in");
        switch (swap.swap) {
          case Swap::CopyMovedOver:
            writeBytes(beside, changed);
            fs::rename(beside, temporary);
            break;
          case Swap::Removed:
            fs::remove(temporary);
            break;
          case Swap::LinkMovedOver:
            fs::create_symlink(temporary, beside);
            fs::rename(beside, temporary);
            break;
          case Swap::WrittenInPlace:
            writeBytes(temporary, changed);
            break;
        }
      }));
      if (swap.swap == Swap::WrittenInPlace) {
        // Still the file written: what another program writes into it is beyond a name's reach.
        EXPECT_TRUE(file->commit());
        file.reset();
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"target.mpq"});
        continue;
      }
      EXPECT_FALSE(file->commit());
      EXPECT_EQ(file->error(), ferrule::platform::kTemporaryFileReplaced);
      file.reset();
      if (mayReplace) {
        EXPECT_EQ(readBytes(target), "the user's file");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"target.mpq"}) << "nothing is left behind";
      } else {
        EXPECT_TRUE(dir.entries().empty()) << "nothing is left behind";
      }
    }
  }
}

// A user who may not give a file away replaces another's file: the file is in place, his own, and the
// commit tells the owner that could not be kept.
TEST(AtomicFile, AnOwnerThatCannotBeKeptIsTold) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can make a file that another user may replace but not give away";
  }
  const ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // made for its owner alone
  const fs::path folder = dir.file("shared");
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const fs::path target = folder / "target.mpq";
  writeBytes(target, "root's file");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

  constexpr uid_t kNobody = 65534;
  constexpr int kUnreachable = 3;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    int error = 0;
    const auto file = openAt(target, true, error);
    if (!file) ::_exit(error == EACCES ? kUnreachable : 2);
    const bool committed = writeAndCommit(*file, "nobody's file");
    ::_exit(committed && file->ownerNotKept() == EPERM ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kUnreachable) GTEST_SKIP() << "the scratch folder is closed to other users";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readBytes(target), "nobody's file");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
}

// Writes in rising order, bytes filled in over earlier ones (still buffered or already written), a
// stretch left as a hole, and much more than the buffer and the flush interval: the file holds exactly
// what the last write at each offset put there.
TEST(AtomicFile, HoldsWhatWasWrittenWhereverItWasWritten) {
  for (const std::uint64_t syncEvery :
       {std::uint64_t{0}, std::uint64_t{256} << 10, ferrule::platform::kDefaultSyncEvery}) {
    SCOPED_TRACE(syncEvery);
    const ScratchDir dir;
    const fs::path target = dir.file("target");
    int error = 0;
    const auto file = AtomicFile::open(target.string(), {.mayReplace = false, .syncEvery = syncEvery}, error);
    ASSERT_NE(file, nullptr) << error;
    Bytes expected;
    const auto writeAt = [&](std::uint64_t offset, const Bytes& bytes) {
      if (expected.size() < offset + bytes.size()) expected.resize(offset + bytes.size());
      std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
      return file->writeAt(offset, bytes);
    };
    const auto stretch = [](std::size_t size, std::uint8_t seed) {
      Bytes bytes(size);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
      return bytes;
    };
    ASSERT_TRUE(writeAt(0, Bytes(32, 0)));  // a header, filled in at the end
    std::uint64_t end = 32;
    for (std::uint8_t i = 0; i < 48; ++i) {
      const std::uint64_t table = end;
      ASSERT_TRUE(writeAt(table, Bytes(16, 0)));
      const Bytes data = stretch(100000 + i * 1000u, i);
      ASSERT_TRUE(writeAt(table + 16, data));
      ASSERT_TRUE(writeAt(table, stretch(16, static_cast<std::uint8_t>(i + 100))));  // still buffered
      end = table + 16 + data.size();
    }
    ASSERT_TRUE(writeAt(40, stretch(5000, 7)));        // long since written out
    ASSERT_TRUE(writeAt(end + 4096, stretch(10, 9)));  // past a hole
    const Bytes tail = stretch(3000, 11);
    expected.insert(expected.end(), tail.begin(), tail.end());
    ASSERT_TRUE(file->write(tail));  // right after the last write
    ASSERT_TRUE(writeAt(0, stretch(32, 1)));
    EXPECT_GT(expected.size(), std::size_t{4} << 20);
    ASSERT_TRUE(file->commit());
    EXPECT_TRUE(file->succeeded());
    const std::string stored = readBytes(target);
    EXPECT_TRUE(Bytes(stored.begin(), stored.end()) == expected);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});
  }
}

// Restores a resource limit and a signal's action when it goes.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    m_previousAction = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_previous;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousAction);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit m_previous{};
  void (*m_previousAction)(int) = nullptr;
};

// A write that fails is the file's failure: every later write and the commit fail with its reason,
// and what was at the target stays.
TEST(AtomicFile, TheFirstFailureIsKeptAndTheTargetStays) {
  const ScratchDir dir;
  const fs::path target = dir.file("target");
  writeBytes(target, "what was there");
  int error = 0;
  auto file = openAt(target, true, error);
  ASSERT_NE(file, nullptr) << error;
  {
    const ScopedFileSizeLimit limit(64 << 10);
    const Bytes stretch(std::size_t{2} << 20, 'x');
    EXPECT_FALSE(file->write(stretch));
  }
  EXPECT_FALSE(file->succeeded());
  EXPECT_EQ(file->error(), EFBIG);
  EXPECT_FALSE(file->writeAt(0, bytesOf("more")));
  EXPECT_FALSE(file->commit());
  EXPECT_EQ(file->error(), EFBIG);
  EXPECT_EQ(readBytes(target), "what was there");
  file.reset();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"}) << "no temporary file is left";
}

// A file given up before its commit, or whose process a signal ends, leaves nothing; a file committed
// once stays in place and takes no more writes.
TEST(AtomicFile, AbandonedOrEndedBySignalItLeavesNothing) {
  const ScratchDir dir;
  const fs::path target = dir.file("target");
  writeBytes(target, "what was there");
  {
    int error = 0;
    const auto file = openAt(target, true, error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_TRUE(file->write(bytesOf("half a file")));
    const fs::path ownFolder = fs::path(file->temporaryPath()).parent_path();
    EXPECT_EQ(ownFolder.parent_path(), dir.path()) << "beside its target";
    EXPECT_TRUE(ownFolder.filename().string().starts_with(".ferrule-"));
    EXPECT_EQ(fs::status(ownFolder).permissions(), fs::perms::owner_all) << "open to its owner alone";
    EXPECT_EQ(dir.entries().size(), 2u);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});
  EXPECT_EQ(readBytes(target), "what was there");

  // Each way a process ends while the file is written, and the signal it then ends by.
  enum class End { Raised, FileSizeLimit, UncaughtException };
  const struct {
    const char* what;
    End end;
    int signal;
  } ends[] = {
      {"SIGINT", End::Raised, SIGINT},
      {"SIGTERM", End::Raised, SIGTERM},
      {"SIGQUIT", End::Raised, SIGQUIT},
      {"SIGXFSZ from a file size limit", End::FileSizeLimit, SIGXFSZ},
      {"an exception nothing caught", End::UncaughtException, SIGABRT},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.what);
    const pid_t child = ::fork();
    if (child == 0) {
      ferrule::platform::removeTemporaryFilesOnSignals();
      const rlimit noCoreDump{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCoreDump);
      int error = 0;
      const auto file = openAt(target, true, error);
      if (!file || !file->write(Bytes(std::size_t{3} << 20, 'x'))) ::_exit(1);
      switch (end.end) {
        case End::Raised:
          ::raise(end.signal);
          break;
        case End::FileSizeLimit: {
          rlimit limit{};
          ::getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = rlim_t{4} << 20;
          ::setrlimit(RLIMIT_FSIZE, &limit);
          file->write(Bytes(std::size_t{3} << 20, 'y'));
          break;
        }
        case End::UncaughtException:
          std::thread([] { throw std::runtime_error("nothing catches this"); }).join();
          break;
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), end.signal);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});
  }
  EXPECT_EQ(readBytes(target), "what was there");

  int error = 0;
  const auto file = openAt(target, true, error);
  ASSERT_NE(file, nullptr) << error;
  ASSERT_TRUE(writeAndCommit(*file, "the new file"));
  EXPECT_TRUE(file->commit()) << "a second commit changes nothing";
  EXPECT_FALSE(file->write(bytesOf("too late")));
  EXPECT_EQ(readBytes(target), "the new file");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});
}

}  // namespace
