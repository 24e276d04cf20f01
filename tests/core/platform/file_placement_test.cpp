// Putting a finished file in place, the reasons for failing to, and the removal of temporary files when
// a signal ends the process.
#include "platform/file_placement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "ferrule/system_reason.h"
#include "ferrule/temporary_files.h"
#include "scratch/scratch_dir.h"
#include "zip/zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using ferrule::testing::readBytes;
using ferrule::testing::ScratchDir;
using ferrule::testing::writeBytes;
using namespace ferrule::platform;

// Both ways of moving without replacing: the rename with its flag, and the fallback for file systems
// that do not take it.
TEST(FilePlacement, MovesOnlyWhereNothingIs) {
  using Move = int (*)(const std::string&, const std::string&);
  // Both movers share one signature and return 0 or an errno value, so one loop runs every target
  // case through each of them.
  const std::pair<const char*, Move> moves[] = {{"rename", moveWithoutReplacing},
                                                {"link", linkWithoutReplacing}};
  // LinkToNothing checks that a dangling link at the target counts as taken; a move must not
  // follow it to its missing file and write there.
  enum class AtTarget { Nothing, File, LinkToNothing };
  for (const auto& [how, move] : moves) {
    for (const AtTarget at : {AtTarget::Nothing, AtTarget::File, AtTarget::LinkToNothing}) {
      SCOPED_TRACE(std::string(how) + " " + std::to_string(static_cast<int>(at)));
      // A fresh scratch folder for each pair, so no case sees files left behind by an earlier one.
      const ScratchDir dir;
      const fs::path from = dir.file(".new.tmp");
      const fs::path to = dir.file("target");
      writeBytes(from, "new");
      if (at == AtTarget::File) writeBytes(to, "old");
      if (at == AtTarget::LinkToNothing) fs::create_symlink(dir.file("nowhere"), to);

      const int error = move(from.string(), to.string());
      if (at == AtTarget::Nothing) {
        EXPECT_EQ(error, 0);
        EXPECT_EQ(readBytes(to), "new");
        EXPECT_FALSE(fs::exists(from));
      } else {
        // On refusal the source keeps its bytes and stays where it was, and whatever stood at the
        // target is untouched: a link stays a link, and a file keeps "old".
        EXPECT_EQ(error, EEXIST);
        EXPECT_EQ(readBytes(from), "new");
        EXPECT_TRUE(fs::is_symlink(to) == (at == AtTarget::LinkToNothing));
        if (at == AtTarget::File) {
          EXPECT_EQ(readBytes(to), "old");
        }
      }
    }
  }
  // syncFolder reports failure by errno value as well; a folder that is not there gives ENOENT.
  EXPECT_EQ(syncFolder("/nonexistent-folder"), ENOENT);
}

TEST(FilePlacement, PathKindAndSameFileFollowLinks) {
  const ScratchDir dir;
  writeBytes(dir.file("a.zip"), "zip");
  fs::create_hard_link(dir.file("a.zip"), dir.file("hard.zip"));
  fs::create_symlink(dir.file("a.zip"), dir.file("soft.zip"));
  writeBytes(dir.file("b.zip"), "zip");
  // mkfifo makes a named pipe, which pathKind must report as Other rather than as a file.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
  const auto p = [&dir](const char* name) { return fromNarrow(dir.file(name).string()); };

  // pathKind follows links, so soft.zip is a RegularFile; a missing path and the empty path are
  // both Missing.
  const std::pair<std::u16string, PathKind> kinds[] = {
      {p("a.zip"), PathKind::RegularFile},
      {p("soft.zip"), PathKind::RegularFile},
      {fromNarrow(dir.path().string()), PathKind::Folder},
      {p("pipe"), PathKind::Other},
      {u"/dev/null", PathKind::Other},
      {p("missing"), PathKind::Missing},
      {u"", PathKind::Missing},
  };
  for (const auto& [path, kind] : kinds) {
    SCOPED_TRACE(toNarrow(path));
    EXPECT_EQ(pathKind(path), kind);
  }

  const std::string dotted = dir.path().string() + "/./a.zip";
  // sameFile compares the files themselves. A hard link, a symlink and a path with /./ all match,
  // while a path that is not there matches nothing, not even itself.
  const std::tuple<std::u16string, std::u16string, bool> pairs[] = {
      {p("a.zip"), p("a.zip"), true},      {p("a.zip"), fromNarrow(dotted), true},
      {p("a.zip"), p("hard.zip"), true},   {p("a.zip"), p("soft.zip"), true},
      {p("a.zip"), p("b.zip"), false},     {p("a.zip"), p("missing"), false},
      {p("missing"), p("missing"), false},
  };
  for (const auto& [a, b, same] : pairs) {
    SCOPED_TRACE(toNarrow(a) + " " + toNarrow(b));
    EXPECT_EQ(sameFile(a, b), same);
  }

  // samePath: a path not there yet names the file it would be written to, every link on the way
  // followed, a link to nothing at its end included.
  fs::create_directory(dir.file("real"));
  fs::create_directory_symlink(dir.file("real"), dir.file("via"));
  fs::create_symlink(dir.file("real/new.mpq"), dir.file("to-new"));
  // A relative link target is read from the link's own folder, so relative-to-new reaches
  // real/new.mpq just as to-new does.
  fs::create_symlink("real/new.mpq", dir.file("relative-to-new"));
  fs::create_symlink("to-new", dir.file("to-to-new"));
  // A link to itself matches itself under samePath but no other path.
  fs::create_symlink("loop", dir.file("loop"));
  const std::tuple<std::u16string, std::u16string, bool> paths[] = {
      {p("real/new.mpq"), p("real/./new.mpq"), true},
      {p("real/new.mpq"), p("via/new.mpq"), true},
      {p("to-new"), p("real/new.mpq"), true},
      {p("relative-to-new"), p("via/new.mpq"), true},
      {p("to-to-new"), p("real/new.mpq"), true},
      {p("to-new"), p("real/other.mpq"), false},
      {p("soft.zip"), p("a.zip"), true},
      {p("a.zip"), p("b.zip"), false},
      {p("loop"), p("real/new.mpq"), false},
      {p("loop"), p("loop"), true},
  };
  for (const auto& [a, b, same] : paths) {
    SCOPED_TRACE(toNarrow(a) + " " + toNarrow(b));
    EXPECT_EQ(samePath(a, b), same);
  }
}

TEST(SystemReason, TheSystemsWordsAndWhatToDo) {
  const std::tuple<int, std::string, std::string> cases[] = {
      {EACCES, "Permission denied", "Choose another folder."},
      {EROFS, "Read-only file system", "Choose another folder."},
      {ENOSPC, "No space left on device", "Free some space or choose another folder."},
      {ENAMETOOLONG, "File name too long", "Choose a shorter name."},
      {kNotRegularFile, "Not a regular file (a pipe, socket or device is there)", "Choose another name."},
      {EISDIR, "Is a directory", "Choose another name."},
      {ENOENT, "No such file or directory", "Choose an existing folder."},
  };
  for (const auto& [error, reason, remedy] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(systemReason(error), reason);
    EXPECT_EQ(remedyFor(error), remedy);
  }
  // Zero means no error, so there is no reason to show.
  EXPECT_EQ(systemReason(0), "");
}

// A child process holds temporary files when a signal reaches it: `kept` by its path, and the file
// ".own/.held.tmp" with its folder by the descriptor of `folder`; returns how it ended.
int endedBy(int signal, const fs::path& kept, const fs::path& released, bool ignoredAtStart,
            const fs::path& folder = {}) {
  // The child sets up removal on signals, holds its files and raises the signal. The parent only
  // waits and returns the raw wait status, for WIFSIGNALED, WIFEXITED and WTERMSIG to read.
  const pid_t child = ::fork();
  if (child == 0) {
    // Ignoring the signal before removeTemporaryFilesOnSignals runs is what lets the
    // ignored-signal test see that the ignore is kept.
    if (ignoredAtStart) std::signal(signal, SIG_IGN);
    removeTemporaryFilesOnSignals();
    // keep stays registered until the child ends, so the signal must remove its file. done is
    // destroyed at once, so its file, released, must survive.
    const RemovedOnSignal keep(kept.string());
    { const RemovedOnSignal done(released.string()); }
    std::optional<RemovedOnSignal> keepOwn;
    // The descriptor form names the file and its folder relative to the opened folder; it is used
    // only when a folder is given.
    if (!folder.empty())
      keepOwn.emplace(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), ".own/.held.tmp", ".own");
    // A zero core limit keeps the signals whose default action dumps core from writing a core
    // file. If the signal does not end the child, _exit(0) ends it without running the exit
    // handlers it inherited from the parent.
    const rlimit noCoreDump{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCoreDump);
    ::raise(signal);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// Every signal whose default action ends the process, the faults included: the files go, and the
// process ends by the signal that reached it.
TEST(TemporaryFiles, ASignalRemovesThemAndEndsTheProcessAsItWould) {
  // SIGRTMIN and SIGRTMAX cover the ends of the real-time range, whose default action also ends
  // the process.
  const int signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGXFSZ,  SIGXCPU, SIGABRT,
                         SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGPOLL,  SIGPWR,  SIGSYS,
                         SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGTRAP, SIGRTMIN, SIGRTMAX};
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    struct sigaction current {};
    // A null new action only reads the current disposition and leaves it unchanged.
    ASSERT_EQ(::sigaction(signal, nullptr, &current), 0);
    // A handler of its own (a sanitizer's report of a crash) is left to it.
    if (current.sa_handler != SIG_DFL) continue;
    const ScratchDir dir;
    writeBytes(dir.file(".held.tmp"), "half an archive");
    writeBytes(dir.file("released"), "an archive in place");
    fs::create_directory(dir.file(".own"));
    writeBytes(dir.file(".own/.held.tmp"), "half an archive in a folder of its own");
    // The child holds .held.tmp by its path and .own/.held.tmp with its folder by descriptor;
    // released was let go before the signal arrived.
    const int status = endedBy(signal, dir.file(".held.tmp"), dir.file("released"), false, dir.path());
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    // Only released remains: both held files and the .own folder are gone.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"released"});
  }
}

TEST(TemporaryFiles, ASignalIgnoredAtTheStartStaysIgnored) {
  const ScratchDir dir;
  writeBytes(dir.file(".held.tmp"), "half an archive");
  const int status = endedBy(SIGHUP, dir.file(".held.tmp"), dir.file("released"), true);
  // A normal exit shows the ignored SIGHUP did not end the child, and the held file remains
  // because no removal ran.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(fs::exists(dir.file(".held.tmp")));
}

}  // namespace
