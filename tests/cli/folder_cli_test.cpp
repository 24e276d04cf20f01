// ferrule-convert given a folder where it takes a ZIP: the archive beside the folder, --list, --check
// and --exclude.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "scratch/scratch_dir.h"
#include "storm/archive_holds.h"
#include "storm/storm_oracle.h"
#include "zip/zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using ferrule::testing::runConvert;
using ferrule::testing::RunResult;
using ferrule::testing::ScratchDir;

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  ferrule::testing::writeBytes(path, content);
}

// A folder of three files, one of them in a subfolder to leave out, and a named pipe.
void makeData(const fs::path& folder) {
  writeFile(folder / "readme.txt", "hello");
  writeFile(folder / "units/peon.txt", "work work");
  writeFile(folder / "build/cache.tmp", "left out");
  // A named pipe is neither a regular file nor a folder, so the converter has to skip it. A failed
  // ASSERT here leaves only this helper, not the calling test, so a test that needs the pipe still
  // runs on.
  ASSERT_EQ(::mkfifo((folder / "units/pipe").c_str(), 0600), 0);
}

// Each case converts a two-file folder, then reads the archive back through StormArchive rather
// than through the converter's own reader.
TEST(FolderCli, AFolderIsConvertedIntoAnArchiveBesideIt) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string folder;
    std::string archive;
  };
  // The archive's name comes from the folder's name. A folder already named like a map keeps its
  // extension, in its own case, with ".packed" put before it: "Ice.w3x/" gives Ice.packed.w3x and
  // "Ice.W3M" gives Ice.packed.W3M.
  const Case cases[] = {
      {"a folder", {}, "data", "data.mpq"},
      {"a trailing slash", {}, "data/", "data.mpq"},
      {"a map's format", {"--game", "war3map"}, "data", "data.w3x"},
      {"a folder named like a map", {"--game", "war3map"}, "Ice.w3x/", "Ice.packed.w3x"},
      {"a folder named like an older map", {"--game", "war3map"}, "Ice.W3M", "Ice.packed.W3M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scratch folder for each case keeps entries() from seeing an earlier case's archive.
    const ScratchDir dir;
    // Drops one trailing slash so the files are written into the folder itself: "Ice.w3x/" becomes
    // "Ice.w3x".
    const std::string name = c.folder.back() == '/' ? c.folder.substr(0, c.folder.size() - 1) : c.folder;
    writeFile(dir.file(name) / "readme.txt", "hello");
    writeFile(dir.file(name) / "units/peon.txt", "work work");
    std::vector<std::string> arguments = c.options;
    arguments.push_back("-q");
    // The folder is passed as the case spells it, slash included, so the converter must handle the
    // slash itself.
    arguments.push_back((dir.path() / c.folder).string());
    const RunResult r = runConvert(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 files were added to " + dir.file(c.archive).string() + " and read back as written\n");
    // Sorted so the expected names can be compared with the entries() listing. Only the archive
    // and the folder may be there.
    std::vector<std::string> expected = {c.archive, name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    const ferrule::testing::StormArchive archive(dir.file(c.archive));
    ASSERT_TRUE(archive.isOpen());
    EXPECT_EQ(archive.readFile("readme.txt"),
              std::optional(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    const std::string peon = "work work";
    // Names inside the archive use a backslash, so units/peon.txt is looked up as units\peon.txt.
    EXPECT_EQ(archive.readFile("units\\peon.txt"),
              std::optional(std::vector<std::uint8_t>(peon.begin(), peon.end())));
  }
}

// A folder given as "." or ".." has no name to name its archive after: the archive is never put in the
// folder itself, nor named ".mpq" beside it.
TEST(FolderCli, AFolderWithoutANameOfItsOwnAsksForTheArchivesPath) {
  const ScratchDir dir;
  writeFile(dir.file("data/readme.txt"), "hello");
  // "data/." and "data/sub/.." both reach data but end in "." or "..", which gives no name to
  // build an archive name from.
  for (const std::string& folder :
       {dir.file("data").string() + "/.", dir.file("data/sub").string() + "/.."}) {
    SCOPED_TRACE(folder);
    // The sub folder has to exist for the ".." path to resolve. Calling this again on the second
    // pass does nothing.
    fs::create_directories(dir.file("data/sub"));
    const RunResult r = runConvert({"-q", folder});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "ferrule-convert: " + folder +
                  ": this folder has no name of its own to name its archive after; give the archive's path "
                  "with -o\n");
    // Only the folder is left, so a refused run wrote no archive, neither beside the folder nor
    // under a name like ".mpq".
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"data"});
  }
}

TEST(FolderCli, SkippedFilesAreNamedAndExcludedOnesAreNot) {
  const ScratchDir dir;
  makeData(dir.file("data"));
  // Excluding "build" leaves out the whole subfolder. The run still ends with status 1 because the
  // pipe is skipped.
  const RunResult r = runConvert({"-q", "--exclude", "build", dir.file("data").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "skipped: units/pipe: a device, named pipe or socket, not a regular file\n");
  // "1 of 3" counts readme, peon and the pipe. The excluded cache.tmp is not counted at all.
  EXPECT_EQ(r.out, "2 files were added to " + dir.file("data.mpq").string() +
                       " and read back as written\n1 of 3 files were skipped\n");
  // An empty list of differences means the archive holds exactly these two files with these
  // contents.
  EXPECT_EQ(ferrule::testing::archiveDifferences(dir.file("data.mpq"),
                                                 {{"readme.txt", "hello"}, {"units\\peon.txt", "work work"}}),
            std::vector<std::string>{});
}

// The report of a folder's conversion names its files as the folder does, with the CRC-32 each added
// file was read with, and the reason of each it skipped.
TEST(FolderCli, TheReportTellsOfAFoldersFiles) {
  const ScratchDir dir;
  makeData(dir.file("data"));
  const RunResult r = runConvert(
      {"-q", "--exclude", "build", "--report", dir.file("r.json").string(), dir.file("data").string()});
  EXPECT_EQ(r.status, 1);
  const std::string report = ferrule::testing::readBytes(dir.file("r.json"));
  // The CRC-32 is computed by the helper, so the expected value follows the content string.
  const std::string peonCrc = std::to_string(ferrule::testing::crc32Of("work work"));
  // Each fragment is looked for on its own, so the report is free in how it orders fragments but
  // exact within each one. The backslash in archivedName is escaped once by JSON and once by C++,
  // which is why the source has four of them. The value of sizeInArchive is left open.
  const std::string expected[] = {
      "\"zip\": \"" + dir.file("data").string() + "\"",
      "\"filesInZip\": 3, \"filesAdded\": 2, \"filesSkipped\": 1",
      "\"zipName\": \"units/peon.txt\", \"archivedName\": \"units\\\\peon.txt\", \"result\": \"added\"",
      "\"sizeInZip\": 9, \"size\": 9, \"sizeInArchive\": ",
      "\"crc32\": " + peonCrc + "}",
      "\"zipName\": \"units/pipe\", \"archivedName\": \"units\\\\pipe\", \"result\": \"a device, named pipe "
      "or "
      "socket, not a regular file\", \"reasonCode\": \"special-file\"",
      "\"sizeInArchive\": null, \"crc32\": null}",
  };
  for (const std::string& part : expected) {
    SCOPED_TRACE(part);
    EXPECT_NE(report.find(part), std::string::npos) << report;
  }
}

// Whether every folder above `path` lets any user through, as a user other than its owner needs.
bool everyoneMayPass(fs::path path) {
  // Walks up from the parent of path, so path itself is not checked, and it stops before the root
  // or once a relative path runs out. A folder that cannot be stat'ed counts as closed.
  for (path = path.parent_path(); !path.empty() && path != path.root_path(); path = path.parent_path()) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// A subfolder and a file that cannot be read are skipped with the system's reason, never a silent gap.
// Root reads them whatever their permissions: as root the program is run as nobody.
TEST(FolderCli, WhatCannotBeReadIsSkippedWithTheSystemsReason) {
  const ScratchDir dir;
  writeFile(dir.file("data/a.txt"), "a");
  writeFile(dir.file("data/locked/secret.txt"), "s");
  writeFile(dir.file("data/noread.txt"), "n");
  std::vector<std::string> arguments = {ferrule::testing::convertProgram(), "-q", dir.file("data").string(),
                                        "-o", dir.file("data.mpq").string()};
  // Root ignores permission bits, so the program is run through setpriv as uid and gid 65534 with
  // its supplementary groups cleared. Only then do the locked entries fail for it.
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    if (!everyoneMayPass(dir.path())) GTEST_SKIP() << "the scratch folder is closed to other users";
    // Opens the scratch folder and data to everyone and lets others read a.txt. This lets the
    // unprivileged run reach the files and write data.mpq beside data.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir.file("data"), fs::perms::all);
    fs::permissions(dir.file("data/a.txt"), fs::perms::owner_all | fs::perms::others_read);
    // setpriv's options come before the program path, so the command becomes setpriv, its options,
    // the converter, then the converter's own arguments.
    arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  fs::permissions(dir.file("data/locked"), fs::perms::none);
  fs::permissions(dir.file("data/noread.txt"), fs::perms::none);
  const std::string program = ::geteuid() == 0 ? "/usr/bin/setpriv" : arguments.front();
  // Without root the converter is run directly, so its path leaves the list and the arguments
  // start at -q.
  if (::geteuid() != 0) arguments.erase(arguments.begin());
  const RunResult r = ferrule::testing::runProgram(program, arguments);
  // Gives locked back its permissions so the scratch folder can be removed. noread.txt needs
  // nothing back, since removing a file depends on its folder's permissions.
  fs::permissions(dir.file("data/locked"), fs::perms::owner_all);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "skipped: locked: a folder that could not be read: Permission denied\n"
            "skipped: noread.txt: a file that could not be opened: Permission denied\n");
}

TEST(FolderCli, ListingAFolderShowsWhatWouldBeAddedAndWhatSkipped) {
  const ScratchDir dir;
  makeData(dir.file("data"));
  struct Case {
    const char* what;
    std::vector<std::string> excludes;
    std::string out;
  };
  // Sizes are right-aligned and a skipped entry shows "-". An excluded file gets no line at all,
  // unlike a skipped one.
  const std::string kept =
      "           5  file      readme.txt\n"
      "           9  file      units/peon.txt\n"
      "           -  skipped   units/pipe: a device, named pipe or socket, not a regular file\n";
  const Case cases[] = {
      {"nothing excluded",
       {},
       "           8  file      build/cache.tmp\n" + kept + "3 files would be added, 1 skipped\n"},
      {"a folder excluded", {"--exclude", "build"}, kept + "2 files would be added, 1 skipped\n"},
      {"names across folders",
       {"--exclude", "**/*.tmp", "--exclude", "units/pi*"},
       "           5  file      readme.txt\n"
       "           9  file      units/peon.txt\n"
       "2 files would be added, 0 skipped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = c.excludes;
    arguments.push_back("--list");
    arguments.push_back(dir.file("data").string() + "/");
    const RunResult r = runConvert(arguments);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(FolderCli, CheckComparesAnArchiveWithAFolder) {
  const ScratchDir dir;
  makeData(dir.file("data"));
  // Builds data.mpq without the build files. Status 1 comes from the skipped pipe.
  ASSERT_EQ(runConvert({"-q", "--exclude", "build/**", dir.file("data").string()}).status, 1);
  const std::string mpq = dir.file("data.mpq").string();
  const std::string folder = dir.file("data").string();
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  const std::string lines =
      "readme.txt: ok\nunits\\peon.txt: ok\n"
      "units\\pipe: not compared: a device, named pipe or socket, not a regular file\n";
  // The pipe's "not compared" line counts as not ok, so matching excludes still give 1 of 3 and
  // status 12. Without the exclude, the missing cache.tmp adds a line, giving 2 of 4.
  const Case cases[] = {
      {"the folder as converted",
       {"--exclude", "build/**", "--check", mpq, folder},
       12,
       lines + mpq + " does not hold the files of " + folder + ": 1 of 3 lines above are not ok\n"},
      {"a file the archive lacks",
       {"--check", mpq, folder},
       12,
       "build\\cache.tmp: missing\n" + lines + mpq + " does not hold the files of " + folder +
           ": 2 of 4 lines above are not ok\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = runConvert(c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // With the pipe gone, every compared line is ok and the check succeeds with status 0.
  fs::remove(dir.file("data/units/pipe"));
  const RunResult clean = runConvert({"--exclude", "build/**", "--check", mpq, folder});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out,
            "readme.txt: ok\nunits\\peon.txt: ok\n" + mpq + " holds every file of " + folder + "\n");
}

TEST(FolderCli, HelpTellsOfFoldersAndExcludedNames) {
  // Looks for the usage line that takes a folder, the note on excluded files, and the exit code 14
  // entry in the help.
  const RunResult r = runConvert({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("ferrule-convert [--exclude GLOB]... --list ZIP|FOLDER"), std::string::npos);
  EXPECT_NE(r.out.find("Excluded files are not listed at all"), std::string::npos);
  EXPECT_NE(r.out.find("  14 a folder's file changed while it was read"), std::string::npos);
}

// --exclude leaves out a folder's files; given with a ZIP (alone or beside a folder), the run stops before
// doing anything rather than convert, list or check the ZIP whole.
TEST(FolderCli, ExcludeWithAZipIsRefusedBeforeAnythingIsDone) {
  const ScratchDir dir;
  makeData(dir.file("data"));
  ferrule::testing::writeZip(dir.file("pack.zip"), {ferrule::testing::ZipFixtureEntry::file("a.txt", "a")});
  const std::string zip = dir.file("pack.zip").string();
  const std::string folder = dir.file("data").string();
  // Each run passes the ZIP to a different mode, alone or after a folder. Every one must be
  // refused the same way, even the --check run whose archive does not exist.
  const std::vector<std::vector<std::string>> runs = {
      {"--exclude", "*.txt", zip},
      {"--exclude", "build", folder, zip},
      {"--exclude", "*.txt", "--list", zip},
      {"--exclude", "*.txt", "--check", dir.file("pack.mpq").string(), zip},
  };
  // The listing taken before the runs shows that a refused run creates nothing, such as pack.mpq
  // or data.mpq.
  const auto before = dir.entries();
  for (const std::vector<std::string>& arguments : runs) {
    // Labels the run by its last argument and the one after --exclude, for example the ZIP's path
    // after "build".
    SCOPED_TRACE(arguments.back() + " after " + arguments[1]);
    const RunResult r = runConvert(arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "ferrule-convert: " + zip +
                  ": not a folder; --exclude leaves out files of a folder only, so nothing was done\n");
    EXPECT_EQ(dir.entries(), before);
  }
}

}  // namespace
