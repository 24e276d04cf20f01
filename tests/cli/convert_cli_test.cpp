#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include "cli_runner.h"
#include "scratch/scratch_dir.h"
#include "storm/archive_holds.h"
#include "storm/storm_oracle.h"
#include "zip/zip_fixture.h"

namespace ferrule {
namespace {

using testing::ZipFixtureEntry;
namespace fs = std::filesystem;

// A ZIP of two files and a folder, and the archive ferrule-convert makes of it.
struct ConvertCli : ::testing::Test {
  testing::ScratchDir dir;
  fs::path zip = dir.file("pack.zip");
  fs::path mpq = dir.file("pack.mpq");

  void SetUp() override {
    testing::writeZip(zip, {ZipFixtureEntry::file("readme.txt", "hello"), ZipFixtureEntry::folder("maps/"),
                            ZipFixtureEntry::file("maps/a.txt", std::string(9000, 'a'), testing::kStored)});
  }

  void expectConverted(const fs::path& path) {
    EXPECT_EQ(
        testing::archiveDifferences(path, {{"readme.txt", "hello"}, {"maps\\a.txt", std::string(9000, 'a')}}),
        std::vector<std::string>{});
  }
};

TEST_F(ConvertCli, WritesTheArchiveBesideItsZipUnderTheProposedName) {
  const auto r = testing::runConvert({zip.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2 files were added to " + mpq.string() + " and read back as written\n");
  // Not a terminal: one plain line per file.
  EXPECT_EQ(
      r.err,
      "adding readme.txt (1/2)\nadding maps\\a.txt (2/2)\nchecking the archive: reading back 2 files\n");
  expectConverted(mpq);
}

// In the war3map format the archive is proposed as a Warcraft III map, and a ZIP without the map's
// war3map.w3i is converted without the map header, with a warning that says so.
TEST_F(ConvertCli, AMapIsProposedAsW3xAndAMissingHeaderIsWarnedOf) {
  const fs::path map = dir.file("pack.w3x");
  const auto r = testing::runConvert({"-q", "--game", "war3map", zip.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2 files were added to " + map.string() + " and read back as written\n");
  EXPECT_EQ(r.err,
            "ferrule-convert: warning: " + map.string() + ": no map header: the ZIP holds no war3map.w3i\n");
  EXPECT_FALSE(fs::exists(mpq));
  const testing::StormArchive archive(map);
  ASSERT_TRUE(archive.isOpen());
  EXPECT_EQ(archive.readFile("readme.txt"),
            std::optional(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(ConvertCli, NoVerifyLeavesTheReadBackOut) {
  const auto r = testing::runConvert({"--no-verify", zip.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2 files were added to " + mpq.string() + "\n");
  EXPECT_EQ(r.err, "adding readme.txt (1/2)\nadding maps\\a.txt (2/2)\n");
  expectConverted(mpq);
}

TEST_F(ConvertCli, QuietShowsNoProgress) {
  const auto r = testing::runConvert({"--quiet", zip.string(), "-o", dir.file("out.mpq").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectConverted(dir.file("out.mpq"));
}

TEST_F(ConvertCli, AnExistingArchiveIsReplacedOnlyWithForce) {
  testing::writeBytes(mpq, "earlier archive");
  auto r = testing::runConvert({"-q", zip.string()});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "ferrule-convert: " + mpq.string() + " already exists; give --force to replace it\n");
  EXPECT_EQ(testing::readBytes(mpq), "earlier archive");

  r = testing::runConvert({"-q", "--force", zip.string()});
  EXPECT_EQ(r.status, 0);
  expectConverted(mpq);

  r = testing::runConvert({"-q", "--force", zip.string(), "-o", zip.string()});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(testing::readBytes(zip).substr(0, 2), "MP");
}

TEST_F(ConvertCli, SkippedEntriesAreNamedWithTheirReason) {
  ZipFixtureEntry badCrc = ZipFixtureEntry::file("bad\x1b.txt", "checksum will not match");
  badCrc.crc = ~testing::crc32Of(badCrc.content);
  testing::writeZip(zip, {ZipFixtureEntry::file("dir/good.txt", "fine"), badCrc,
                          ZipFixtureEntry::file("DIR\\GOOD.TXT", ""), ZipFixtureEntry::file("notes/ ", "")});
  const auto r = testing::runConvert({"-q", zip.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "1 files were added to " + mpq.string() +
                       " and read back as written\n3 of 4 files were skipped\n");
  EXPECT_EQ(
      r.err,
      "skipped: bad?.txt: damaged data (checksum does not match)\n"
      "skipped: DIR\\GOOD.TXT: an earlier file has the same name in the archive: dir/good.txt\n"
      "skipped: notes/: its name ends in \"/\" or \"\\\" once trimmed, which is no valid file name in the "
      "archive\n");
}

// A ZIP of more files than World of Warcraft 1.x loads in one archive (its hash table of 65,536 entries
// holds the archive's own "(listfile)" and "(attributes)" too) is refused with status 11, which names the
// games and the limit; no archive is made, and the same ZIP is converted in a format without that limit.
TEST_F(ConvertCli, MoreFilesThanTheGamesLoadEndWithStatus11) {
  std::vector<testing::RawZipEntry> entries(65535);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].name = "f" + std::to_string(i);
    entries[i].method = testing::kStored;
  }
  testing::RawZipOptions options;
  options.zip64EndRecords = true;
  testing::writeBytes(zip, testing::rawZip(entries, options));
  const auto before = dir.entries();
  const auto r = testing::runConvert({"-q", "--game", "wow", zip.string()});
  EXPECT_EQ(r.status, 11);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ferrule-convert: " + zip.string() +
                       ": too many files for the wow format: 65,535 files, and the archive's own "
                       "\"(listfile)\" and \"(attributes)\", pass the hash table of 65,536 entries, the most "
                       "World of Warcraft 1.x loads; 65,534 files at most; no archive was made\n");
  EXPECT_EQ(dir.entries(), before);

  const auto classic = testing::runConvert({"-q", "--game", "classic", zip.string()});
  EXPECT_EQ(classic.status, 0);
  EXPECT_TRUE(fs::exists(mpq));
}

TEST_F(ConvertCli, EachFailureHasItsOwnStatusAndTheSystemsReason) {
  testing::writeBytes(dir.file("text.zip"), "not an archive");
  ASSERT_EQ(::mkfifo(dir.file("pipe.mpq").c_str(), 0644), 0);
  const std::string longName = dir.file(std::string(300, 'n') + ".mpq").string();
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  std::vector<Case> cases = {
      {"missing ZIP",
       {dir.file("gone.zip").string()},
       3,
       "ferrule-convert: " + dir.file("gone.zip").string() + ": the ZIP file does not exist\n"},
      {"a pipe as the ZIP",
       {dir.file("pipe.mpq").string()},
       4,
       "ferrule-convert: " + dir.file("pipe.mpq").string() +
           ": this is a pipe, socket or device, not a ZIP file\n"},
      {"not a ZIP",
       {dir.file("text.zip").string()},
       4,
       "ferrule-convert: " + dir.file("text.zip").string() +
           ": this is not a ZIP file, or it is damaged or cannot be read\n"},
      {"no folder for the archive",
       {zip.string(), "-o", dir.file("none/x.mpq").string()},
       6,
       "ferrule-convert: " + dir.file("none/x.mpq").string() +
           ": the MPQ archive cannot be created there: No such file or directory. Choose an existing "
           "folder.\n"},
      {"a folder in the archive's place",
       {zip.string(), "-o", dir.path().string()},
       6,
       "ferrule-convert: " + dir.path().string() +
           ": the MPQ archive cannot be created there: Is a directory. Choose another name.\n"},
      {"a name too long for the file system",
       {zip.string(), "-o", longName},
       6,
       "ferrule-convert: " + longName +
           ": the MPQ archive cannot be created there: File name too long. Choose a shorter name.\n"},
  };
  // A named pipe, and as root a device node, in the archive's place: never replaced, --force or not.
  std::vector<fs::path> specials = {dir.file("pipe.mpq")};
  if (::mknod(dir.file("null.mpq").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    specials.push_back(dir.file("null.mpq"));
  }
  for (const fs::path& special : specials) {
    for (const char* force : {"--quiet", "--force"}) {
      cases.push_back({"not a regular file in the archive's place",
                       {force, zip.string(), "-o", special.string()},
                       6,
                       "ferrule-convert: " + special.string() +
                           ": the MPQ archive cannot be created there: Not a regular file (a pipe, socket or "
                           "device is there). Choose another name.\n"});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + (" " + c.arguments.back()));
    auto arguments = c.arguments;
    arguments.insert(arguments.begin(), "-q");
    const auto r = testing::runConvert(arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fs::is_fifo(dir.file("pipe.mpq")));
  if (specials.size() > 1) {
    EXPECT_TRUE(fs::is_character_file(dir.file("null.mpq")));
  }
  for (const std::string& name : dir.entries()) EXPECT_EQ(name.find(".ferrule-"), std::string::npos);
}

// Without -o, the archive is named after its ZIP: a trailing .zip in any case becomes .mpq, and any
// other name gets .mpq after it.
TEST_F(ConvertCli, TheArchivesNameReplacesATrailingZipOrAppendsMpq) {
  const std::pair<const char*, const char*> cases[] = {
      {"data", "data.mpq"}, {"myarchive", "myarchive.mpq"}, {"PACK.ZIP", "PACK.mpq"}, {"a.tar", "a.tar.mpq"}};
  for (const auto& [zipName, mpqName] : cases) {
    SCOPED_TRACE(zipName);
    fs::copy_file(zip, dir.file(zipName));
    const auto r = testing::runConvert({"-q", dir.file(zipName).string()});
    EXPECT_EQ(r.status, 0);
    expectConverted(dir.file(mpqName));
  }
}

// The status tells what became of the archive; a report lost on a full standard output is its own
// status only when nothing worse happened, and is said on standard error.
TEST_F(ConvertCli, AReportThatCannotBeWrittenNeverHidesWhatBecameOfTheArchive) {
  ZipFixtureEntry badCrc = ZipFixtureEntry::file("bad.txt", "checksum will not match");
  badCrc.crc = ~testing::crc32Of(badCrc.content);
  testing::writeZip(dir.file("skips.zip"), {ZipFixtureEntry::file("good.txt", "fine"), badCrc});
  testing::writeBytes(mpq, "earlier archive");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::string lost = "ferrule-convert: cannot write the output\n";
  const Case cases[] = {
      {"every file added", {"--force", zip.string()}, 8, lost},
      {"some files skipped",
       {"-o", dir.file("skips.mpq").string(), dir.file("skips.zip").string()},
       1,
       "skipped: bad.txt: damaged data (checksum does not match)\n" + lost},
      {"the archive exists",
       {zip.string()},
       5,
       "ferrule-convert: " + mpq.string() + " already exists; give --force to replace it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto arguments = c.arguments;
    arguments.insert(arguments.begin(), "-q");
    const auto r = testing::runConvert(arguments, "/dev/full");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  expectConverted(mpq);
  EXPECT_TRUE(fs::exists(dir.file("skips.mpq")));
}

// A ZIP of many small files: its progress lines fill any pipe, so the run cannot end while the test
// does not read them.
void writeManyFilesZip(const fs::path& path) {
  std::vector<ZipFixtureEntry> entries;
  for (int i = 0; i < 6000; ++i)
    entries.push_back(ZipFixtureEntry::file("f" + std::to_string(i) + ".txt", "x"));
  testing::writeZip(path, entries);
}

// Sets the largest core dump of this process and the programs it starts to none while it lives.
class NoCoreDumps {
 public:
  NoCoreDumps() {
    ::getrlimit(RLIMIT_CORE, &m_previous);
    const rlimit none{0, m_previous.rlim_max};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreDumps() { ::setrlimit(RLIMIT_CORE, &m_previous); }
  NoCoreDumps(const NoCoreDumps&) = delete;
  NoCoreDumps& operator=(const NoCoreDumps&) = delete;

 private:
  rlimit m_previous{};
};

// A run ended by a signal, mid-way through the archive, as by Ctrl+C or Ctrl+\, kill, a closed terminal,
// a reader that went away or a CPU time limit: it ends as the signal ends a program, removes its
// temporary file with its folder, and leaves the earlier archive as it was.
TEST_F(ConvertCli, ASignalMidRunLeavesNoTemporaryFileAndTheEarlierArchive) {
  writeManyFilesZip(dir.file("big.zip"));
  const fs::path target = dir.file("big.mpq");
  testing::writeBytes(target, "earlier archive");
  const NoCoreDumps noCoreDumps;  // SIGQUIT and SIGXCPU would leave one
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXCPU, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(signal);
    const testing::RunningConvert running = testing::startConvert({"--force", dir.file("big.zip").string()});
    ASSERT_GT(running.pid, 0);
    // The first progress line comes after the archive was opened beside its target.
    const std::string first = testing::readLines(running.output, signal == SIGPIPE ? 2 : 1);
    EXPECT_EQ(first.rfind("adding ", 0), 0u) << first;
    if (signal == SIGPIPE) {
      ::close(running.output);  // as `| head -2` does after its two lines
    } else {
      ::kill(running.pid, signal);
    }
    const int status = testing::waitFor(running);
    if (signal != SIGPIPE) ::close(running.output);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(testing::readBytes(target), "earlier archive");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.mpq", "big.zip", "pack.zip"}));
  }
}

// A file size limit (`ulimit -f`) the archive passes: the system ends the run with SIGXFSZ, which
// leaves no temporary file either, and the shell tells the signal as status 128 + its number.
TEST_F(ConvertCli, AFileSizeLimitEndsTheRunWithoutATemporaryFile) {
  std::string noise(std::size_t{3} << 20, '\0');
  std::uint32_t seed = 7;
  for (char& byte : noise) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  testing::writeZip(zip, {ZipFixtureEntry::file("noise.bin", noise, testing::kStored)});
  testing::writeBytes(mpq, "earlier archive");
  const NoCoreDumps noCoreDumps;
  const auto r = testing::runProgram("/bin/sh", {"-c", "ulimit -f 1024; \"$0\" \"$@\"; exit $?",
                                                 testing::convertProgram(), "-q", "--force", zip.string()});
  EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
  EXPECT_EQ(testing::readBytes(mpq), "earlier archive");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pack.mpq", "pack.zip"}));
}

// The archive reaches the disk before it takes the target's name, and the name before the run ends:
// the system calls in the order they were made, as strace sees them.
TEST_F(ConvertCli, TheArchiveIsOnTheDiskBeforeItsRenameAndTheRenameAfter) {
  if (std::string(FERRULE_STRACE_PATH).empty()) GTEST_SKIP() << "strace is not installed";
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force);
    fs::remove(mpq);
    if (force) testing::writeBytes(mpq, "earlier archive");
    const std::string log = dir.file("strace.log").string();
    std::vector<std::string> arguments = {"-f",
                                          "-qq",
                                          "-y",
                                          "-e",
                                          "trace=fsync,fdatasync,rename,renameat,renameat2,link",
                                          "-o",
                                          log,
                                          testing::convertProgram(),
                                          "-q",
                                          zip.string()};
    if (force) arguments.push_back("--force");
    const std::string command = [&] {
      // LeakSanitizer cannot run under a tracer; the sanitizer builds would abort at exit without this.
      std::string text = "ASAN_OPTIONS=detect_leaks=0 " + std::string(FERRULE_STRACE_PATH);
      for (const auto& a : arguments) text += " '" + a + "'";
      return text + " >/dev/null 2>&1";
    }();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expectConverted(mpq);

    std::vector<std::string> calls;
    std::istringstream lines(testing::readBytes(log));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    const auto find = [&calls](auto matches) {
      return std::find_if(calls.begin(), calls.end(), matches) - calls.begin();
    };
    const std::string folder = dir.path().string() + ">";
    const auto syncArchive = find([](const std::string& l) {
      return (l.find("fsync(") != std::string::npos || l.find("fdatasync(") != std::string::npos) &&
             l.find(".ferrule-") != std::string::npos;
    });
    // From the archive's own folder, by its descriptor, to the target's name in the target's folder.
    const auto rename = find([this](const std::string& l) {
      return l.find("rename") != std::string::npos && l.find(".ferrule-") != std::string::npos &&
             l.find(dir.path().string() + ">, \"" + mpq.filename().string() + "\"") != std::string::npos &&
             l.find("= 0") != std::string::npos;
    });
    const auto syncFolderCall = find([&folder](const std::string& l) {
      return l.find("fsync(") != std::string::npos && l.find(folder) != std::string::npos;
    });
    const auto calls_ = static_cast<std::ptrdiff_t>(calls.size());
    EXPECT_LT(syncArchive, rename) << testing::readBytes(log);
    EXPECT_LT(rename, syncFolderCall) << testing::readBytes(log);
    EXPECT_LT(syncFolderCall, calls_) << testing::readBytes(log);
  }
}

TEST_F(ConvertCli, SeveralZipsAreEachConvertedAndTheWorstStatusWins) {
  testing::writeZip(dir.file("second.zip"), {ZipFixtureEntry::file("b.txt", "b")});
  const auto r = testing::runConvert(
      {"-q", zip.string(), dir.file("gone.zip").string(), dir.file("second.zip").string()});
  EXPECT_EQ(r.status, 3);
  expectConverted(mpq);
  EXPECT_TRUE(fs::exists(dir.file("second.mpq")));
}

// In a batch, every line that tells of a skipped file or of an archive not written names the ZIP it
// belongs to after the program's name or "skipped:"; the lines that name the ZIP already stay as they are.
TEST_F(ConvertCli, InABatchEverySkippedAndFailureLineNamesItsZip) {
  ZipFixtureEntry badCrc = ZipFixtureEntry::file("bad.txt", "checksum will not match");
  badCrc.crc = ~testing::crc32Of(badCrc.content);
  const std::string damaged = dir.file("damaged.zip").string();
  const std::string taken = dir.file("taken.zip").string();
  const std::string linked = dir.file("linked.zip").string();
  const std::string folder = dir.file("folder.zip").string();
  const std::string gone = dir.file("gone.zip").string();
  testing::writeZip(damaged, {ZipFixtureEntry::file("good.txt", "fine"), badCrc,
                              ZipFixtureEntry::file("GOOD.TXT", "twice")});
  for (const std::string& other : {taken, linked, folder}) {
    testing::writeZip(other, {ZipFixtureEntry::file("a.txt", "a")});
  }
  testing::writeBytes(dir.file("taken.mpq"), "earlier archive");
  fs::create_symlink(dir.file("nowhere.mpq"), dir.file("linked.mpq"));
  fs::create_directory(dir.file("folder.mpq"));

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::string skippedLines =
      "skipped: " + damaged + ": bad.txt: damaged data (checksum does not match)\n" + "skipped: " + damaged +
      ": GOOD.TXT: an earlier file has the same name in the archive: good.txt\n";
  const Case cases[] = {
      {"without --force",
       {"-q", damaged, taken, linked, gone},
       5,
       skippedLines + "ferrule-convert: " + taken + ": " + dir.file("taken.mpq").string() +
           " already exists; give --force to replace it\n" + "ferrule-convert: " + linked + ": " +
           dir.file("linked.mpq").string() +
           ": a symbolic link to nothing is in its place (what it points to does not exist); give --force to "
           "replace the link, or choose another name\n" +
           "ferrule-convert: " + gone + ": the ZIP file does not exist\n"},
      {"with --force",
       {"-q", "--force", damaged, folder},
       6,
       skippedLines + "ferrule-convert: " + folder + ": " + dir.file("folder.mpq").string() +
           ": the MPQ archive cannot be created there: Is a directory. Choose another name.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = testing::runConvert(c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// --help fits a terminal of 80 columns: no line of it is wider.
TEST(ConvertCliHelp, EveryLineFits80Columns) {
  const auto r = testing::runConvert({"--help"});
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_GT(count, 10);
}

// On a terminal the progress bar ends full, at 100% and every file, also when files were skipped before
// their bytes were read: here the larger one, whose name an earlier file took.
TEST_F(ConvertCli, TheProgressBarEndsFullWhenFilesWereSkipped) {
  testing::writeZip(zip, {ZipFixtureEntry::file("a.txt", std::string(1000, 'a')),
                          ZipFixtureEntry::file("A.TXT", std::string(9000, 'b'))});
  const auto r = testing::runConvertOnTerminal({zip.string()});
  EXPECT_EQ(r.status, 1);
  const std::size_t lastBar = r.err.rfind("\r[");
  ASSERT_NE(lastBar, std::string::npos) << r.err;
  const std::string bar = r.err.substr(lastBar + 1, r.err.find('\n', lastBar) - lastBar - 1);
  const std::string full = "[========================] 100%  2/2 files";
  EXPECT_EQ(bar.substr(0, full.size()), full) << bar;
  EXPECT_NE(bar.find("0:00 left"), std::string::npos) << bar;
}

// On a terminal the bar runs once across the adding and the reading back: it never goes back, and is
// full only at the end, never while the archive is still to be read back; the read-back has its place on
// the bar. Without the read-back, the adding is all of it.
TEST_F(ConvertCli, TheProgressBarRunsOnceAcrossTheReadBack) {
  testing::writeZip(zip, {ZipFixtureEntry::file("only.txt", std::string(50000, 'o'))});
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify);
    std::vector<std::string> arguments{"--force", zip.string()};
    if (!verify) arguments.insert(arguments.begin(), "--no-verify");
    const auto r = testing::runConvertOnTerminal(arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int> percents;
    bool readBackDrawn = false;
    for (std::size_t at = r.err.find("\r["); at != std::string::npos; at = r.err.find("\r[", at + 1)) {
      const std::size_t end = r.err.find_first_of("\r\n", at + 1);
      const std::string bar =
          r.err.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      ASSERT_GT(bar.size(), 31u) << bar;
      percents.push_back(std::stoi(bar.substr(27, 3)));
      if (bar.find("checking the archive: reading back 1 files") != std::string::npos) {
        readBackDrawn = true;
        EXPECT_LT(percents.back(), 100) << bar;
      }
    }
    ASSERT_GE(percents.size(), 2u) << r.err;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << r.err;
    EXPECT_EQ(percents.back(), 100) << r.err;
    EXPECT_LT(percents[percents.size() - 2], 100) << r.err;
    EXPECT_EQ(readBackDrawn, verify) << r.err;
  }
}

// --force replaces what was at a path before the run, never what the run itself wrote there: of two ZIPs
// whose archives would be one file, however its path is spelled, the second is refused, both are named,
// and the first one's archive stays.
TEST_F(ConvertCli, ARunNeverReplacesAnArchiveItWrote) {
  fs::copy_file(zip, dir.file("data.zip"));
  testing::writeZip(dir.file("data"), {ZipFixtureEntry::file("other.txt", "from the second ZIP")});
  const std::string first = dir.file("data.zip").string();
  struct Case {
    const char* what;
    std::vector<std::string> arguments;  // after -q
    bool earlierArchive;                 // a file at data.mpq before the run
    std::string second;                  // the ZIP refused
    std::string secondArchive;           // its archive's path as spelled
  };
  const std::string dotted = (dir.path() / "." / "data").string();
  const Case cases[] = {
      {"with --force",
       {"--force", first, dir.file("data").string()},
       false,
       dir.file("data").string(),
       dir.file("data.mpq").string()},
      {"with --force, over an archive from before the run",
       {"--force", first, dir.file("data").string()},
       true,
       dir.file("data").string(),
       dir.file("data.mpq").string()},
      {"without --force",
       {first, dir.file("data").string()},
       false,
       dir.file("data").string(),
       dir.file("data.mpq").string()},
      {"the path spelled otherwise", {"--force", first, dotted}, false, dotted, dotted + ".mpq"},
      {"the same ZIP twice", {"--force", first, first}, false, first, dir.file("data.mpq").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.file("data.mpq"));
    if (c.earlierArchive) testing::writeBytes(dir.file("data.mpq"), "earlier archive");
    auto arguments = c.arguments;
    arguments.insert(arguments.begin(), "-q");
    const auto r = testing::runConvert(arguments);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out,
              "2 files were added to " + dir.file("data.mpq").string() + " and read back as written\n");
    EXPECT_EQ(r.err, "ferrule-convert: " + c.second + ": " + c.secondArchive + " was written from " + first +
                         " in this run and is kept; convert this ZIP on its own with -o to give it another "
                         "archive\n");
    expectConverted(dir.file("data.mpq"));
  }
}

// A ZIP cut by another process while it is converted: the run stops with status 4 and names the ZIP,
// whose reading failed, and leaves the earlier archive as it was.
TEST_F(ConvertCli, AZipCutWhileItIsConvertedIsTheFileNamed) {
  // 1,024 stored entries of 16 KiB. The progress lines fill a pipe of one page after about 180 of them
  // and the run waits there, its reading thread a few MiB ahead at most: far from the cut, three
  // quarters in, which comes while the run waits.
  std::vector<ZipFixtureEntry> entries;
  for (int i = 0; i < 1024; ++i) {
    entries.push_back(ZipFixtureEntry::file(
        "f" + std::to_string(i), std::string(16384, static_cast<char>('a' + i % 26)), testing::kStored));
  }
  const fs::path cutZip = dir.file("cut.zip");
  testing::writeZip(cutZip, entries);
  const auto layout = testing::locateRecords(testing::readBytes(cutZip));
  const fs::path target = dir.file("cut.mpq");
  testing::writeBytes(target, "earlier archive");

  const testing::RunningConvert running = testing::startConvert({"--force", cutZip.string()}, 4096);
  ASSERT_GT(running.pid, 0);
  // The first line comes once the catalogue is read and the archive opened.
  const std::string first = testing::readLines(running.output, 1);
  EXPECT_EQ(first, "adding f0 (1/1024)\n");
  ASSERT_EQ(::truncate(cutZip.c_str(), static_cast<off_t>(layout.localHeaders[768] + 10)), 0);
  const std::string rest = testing::readLines(running.output, std::numeric_limits<int>::max());
  ::close(running.output);
  const int status = testing::waitFor(running);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  const std::string last = rest.substr(rest.rfind('\n', rest.size() - 2) + 1);
  EXPECT_EQ(last,
            "ferrule-convert: " + cutZip.string() +
                ": the ZIP could not be read to its end (a read error, or the file changed while it was "
                "converted); " +
                target.string() + " was left as it was\n");
  EXPECT_EQ(testing::readBytes(target), "earlier archive");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cut.mpq", "cut.zip", "pack.zip"}));
}

// A symbolic link to nothing at the archive's path is said to be one, and is replaced (the link, not
// what it would point to) only with --force.
TEST_F(ConvertCli, ALinkToNothingAtTheArchivesPathIsNamedAsOne) {
  fs::create_symlink(dir.file("nowhere.mpq"), mpq);
  auto r = testing::runConvert({"-q", zip.string()});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err,
            "ferrule-convert: " + mpq.string() +
                ": a symbolic link to nothing is in its place (what it points to does not exist); give "
                "--force to replace the link, or choose another name\n");
  EXPECT_TRUE(fs::is_symlink(mpq));

  r = testing::runConvert({"-q", "--force", zip.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::is_symlink(mpq));
  EXPECT_FALSE(fs::exists(dir.file("nowhere.mpq")));
  expectConverted(mpq);
}

// Whether every folder above `path` lets any user through, as a user other than its owner needs.
bool everyoneMayPass(fs::path path) {
  for (path = path.parent_path(); !path.empty() && path != path.root_path(); path = path.parent_path()) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// A user who may not give a file away replaces another's file: the archive is written, becomes the
// user's, and a warning says so. The next run, over the user's own archive, has nothing to warn of.
TEST_F(ConvertCli, AnOwnerThatCannotBeKeptIsWarnedOf) {
  const char* setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  if (!everyoneMayPass(dir.path())) GTEST_SKIP() << "the scratch folder is closed to other users";
  constexpr uid_t kNobody = 65534;
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(
      zip, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  testing::writeBytes(mpq, "root's earlier archive");
  ASSERT_EQ(::chmod(mpq.c_str(), 0640), 0);
  ASSERT_EQ(::chown(mpq.c_str(), 0, 0), 0);
  const std::vector<std::string> asNobody = {
      "--reuid=65534", "--regid=65534", "--clear-groups", testing::convertProgram(), "-q",
      "--force",       zip.string()};

  auto r = testing::runProgram(setpriv, asNobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "ferrule-convert: warning: " + mpq.string() +
                       ": its owner could not be kept: Operation not permitted\n");
  struct stat status {};
  ASSERT_EQ(::stat(mpq.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  expectConverted(mpq);

  r = testing::runProgram(setpriv, asNobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectConverted(mpq);
}

// A system that refuses to change a file's mode: the archive is written open to its owner alone, never
// more open than the file it replaces, and a warning says that its permissions could not be kept.
TEST_F(ConvertCli, APermissionThatCannotBeKeptIsWarnedOf) {
  for (const bool replacing : {true, false}) {
    SCOPED_TRACE(replacing);
    fs::remove(mpq);
    if (replacing) {
      testing::writeBytes(mpq, "earlier archive");
      ASSERT_EQ(::chmod(mpq.c_str(), 0644), 0);
    }
    const auto r = testing::runProgram(FERRULE_REFUSING_CHMOD_PATH,
                                       {testing::convertProgram(), "-q", "--force", zip.string()});
    if (r.status == 125) GTEST_SKIP() << "the system allows no seccomp filter: " << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ferrule-convert: warning: " + mpq.string() +
                         ": its permissions could not be kept, so only its owner may read it: Operation not "
                         "permitted\n");
    struct stat status {};
    ASSERT_EQ(::stat(mpq.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    expectConverted(mpq);
  }
}

// The block flags --game gives a text, a sound, a video and a piece of music, and whether the archive ends
// with "(attributes)": the default, a format named in other case than the list's, and --attributes added
// to a format without it. What each format stores how is the core's to test (game_formats_test); here the
// choice is shown to reach it.
struct GameCase {
  std::vector<std::string> options;
  std::uint32_t text;
  std::uint32_t sound;
  std::uint32_t video;
  std::uint32_t music;
  bool attributes;
};

TEST_F(ConvertCli, GameChoosesHowEachFileIsStored) {
  const std::string text(9000, 't');
  const std::string sound = "RIFF" + std::string(5000, '\x80');
  const std::string video = "SMK2" + std::string(100, 'v');
  const std::string music = "ID3" + std::string(100, 'm');
  testing::writeZip(zip,
                    {ZipFixtureEntry::file("units.txt", text), ZipFixtureEntry::file("hit.wav", sound),
                     ZipFixtureEntry::file("intro.smk", video), ZipFixtureEntry::file("theme.mp3", music)});
  const GameCase cases[] = {
      {{}, 0x80010200, 0x80010200, 0x80010200, 0x80010200, false},
      {{"--game", "WoW"}, 0x80000200, 0x80000200, 0x80000200, 0x80000000, true},
      {{"--attributes", "--game", "starcraft"}, 0x80030200, 0x80030200, 0x80000000, 0x80030200, true},
  };
  for (const GameCase& c : cases) {
    std::vector<std::string> arguments = c.options;
    SCOPED_TRACE(arguments.empty() ? "no option" : arguments.back());
    arguments.insert(arguments.end(), {"-q", "--force", zip.string(), "-o", mpq.string()});
    const auto r = testing::runConvert(arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    const testing::StormArchive archive(mpq);
    ASSERT_TRUE(archive.isOpen());
    EXPECT_EQ(archive.defectFlags(), 0u);
    const std::pair<const char*, const std::string*> contents[] = {
        {"units.txt", &text}, {"hit.wav", &sound}, {"intro.smk", &video}, {"theme.mp3", &music}};
    for (const auto& [name, content] : contents) {
      const auto read = archive.readFile(name);
      ASSERT_TRUE(read) << name;
      EXPECT_EQ(std::string(read->begin(), read->end()), *content) << name;
    }
    EXPECT_EQ(archive.fileInfo("units.txt")->flags, c.text);
    EXPECT_EQ(archive.fileInfo("hit.wav")->flags, c.sound);
    EXPECT_EQ(archive.fileInfo("intro.smk")->flags, c.video);
    EXPECT_EQ(archive.fileInfo("theme.mp3")->flags, c.music);
    EXPECT_EQ(archive.hasFile("(attributes)"), c.attributes);
  }
}

TEST(ConvertCliHelp, NamesEveryGameFormatWithItsGames) {
  const auto r = testing::runConvert({"--help"});
  ASSERT_EQ(r.status, 0);
  for (const char* line :
       {"  classic   Warcraft III", "  starcraft StarCraft, Brood War, Warcraft II BNE\n",
        "  diablo2   Diablo II", "  diablo    Diablo, Hellfire\n",
        "  war3map   Warcraft III and The Frozen Throne maps\n", "  wow       World of Warcraft"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace ferrule
