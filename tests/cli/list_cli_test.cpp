/*
 * Runs the converter's command line as a child process through runConvert and checks its exit
 * status, standard output and standard error. A table of usage cases pins down how arguments are
 * refused or answered. The other tests write ZIP fixtures into their own ScratchDir and cover the
 * --list mode: the exact listing, the reasons given for ZIPs that cannot be opened, ZIP64 sizes,
 * and output that cannot be written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_runner.h"
#include "zip/zip_fixture.h"

using ferrule::testing::runConvert;
using ferrule::testing::RunResult;
using ferrule::testing::ScratchDir;
using ferrule::testing::ZipFixtureEntry;

namespace {

// What the window shows of a file that is not a ZIP, and the command line after its name.
const std::string kUnreadable = "this is not a ZIP file, or it is damaged or cannot be read";

// One command line and its expected outcome. Each stream is compared only by its start, so the
// message can go on. An empty start means that stream must be entirely empty.
struct UsageCase {
  const char* what;
  std::vector<std::string> arguments;
  int status;
  const char* outStart;  // what standard output starts with
  const char* errStart;  // what standard error starts with
};

// Every refused command line exits with status 2. Options that only shape a written archive (-o,
// --game, --no-verify, --attributes, --report) share the prefix "--list writes no archive" when
// given with --list.
const UsageCase kUsageCases[] = {
    {"version", {"--version"}, 0, "Ferrule 1.0.0\n", ""},
    {"help",
     {"--help"},
     0,
     "Usage: ferrule-convert [--force] [--quiet] [--no-verify] [--game NAME]\n"
     "                       [--attributes] [--exclude GLOB]... ZIP|FOLDER...\n",
     ""},
    {"help wins over the rest", {"--list", "a.zip", "b.zip", "-h"}, 0, "Usage:", ""},
    {"no arguments", {}, 2, "", "ferrule-convert: nothing to do: give the ZIP to convert\n\nUsage:"},
    {"unknown option", {"--lsit", "a.zip"}, 2, "", "ferrule-convert: unknown option --lsit\n"},
    {"--list without a ZIP", {"--list"}, 2, "", "ferrule-convert: --list takes exactly one ZIP\n"},
    {"--list with two ZIPs",
     {"--list", "a.zip", "b.zip"},
     2,
     "",
     "ferrule-convert: --list takes exactly one"},
    {"--list with -o",
     {"--list", "a.zip", "-o", "a.mpq"},
     2,
     "",
     "ferrule-convert: --list writes no archive"},
    {"unknown game",
     {"--game", "starcarft", "a.zip"},
     2,
     "",
     "ferrule-convert: unknown game format starcarft: the formats are classic, starcraft, diablo2, diablo, "
     "war3map, wow\n\nUsage:"},
    {"--game without its name",
     {"a.zip", "--game"},
     2,
     "",
     "ferrule-convert: --game needs a name: one of classic,"},
    {"two --game",
     {"--game", "wow", "--game", "diablo", "a.zip"},
     2,
     "",
     "ferrule-convert: only one --game may be given\n"},
    {"--list with --game",
     {"--list", "a.zip", "--game", "wow"},
     2,
     "",
     "ferrule-convert: --list writes no archive"},
    {"--list with --no-verify",
     {"--list", "a.zip", "--no-verify"},
     2,
     "",
     "ferrule-convert: --list writes no archive"},
    {"--list with --attributes",
     {"--list", "a.zip", "--attributes"},
     2,
     "",
     "ferrule-convert: --list writes no archive"},
    {"-o with two ZIPs", {"a.zip", "b.zip", "-o", "a.mpq"}, 2, "", "ferrule-convert: -o names one archive"},
    {"-o without its path", {"a.zip", "-o"}, 2, "", "ferrule-convert: -o needs the archive's path\n"},
    {"--report without its path",
     {"a.zip", "--report"},
     2,
     "",
     "ferrule-convert: --report needs the path of the report to write\n"},
    {"two --report",
     {"--report", "a.json", "--report", "b.json", "a.zip"},
     2,
     "",
     "ferrule-convert: only one --report may be given\n"},
    {"--list with --report",
     {"--list", "a.zip", "--report", "a.json"},
     2,
     "",
     "ferrule-convert: --list writes no archive"},
    {"--check with --report",
     {"--check", "a.mpq", "a.zip", "--report", "a.json"},
     2,
     "",
     "ferrule-convert: --check writes no archive"},
};

TEST(ListCli, ArgumentsGiveTheirExitStatusAndText) {
  for (const auto& c : kUsageCases) {
    SCOPED_TRACE(c.what);
    const RunResult r = runConvert(c.arguments);
    EXPECT_EQ(r.status, c.status);
    // substr(0, n) never throws here because position 0 is always valid. Output shorter than the
    // prefix comes back whole and fails the comparison.
    EXPECT_EQ(r.out.substr(0, std::string(c.outStart).size()), c.outStart);
    EXPECT_EQ(r.err.substr(0, std::string(c.errStart).size()), c.errStart);
    // An empty prefix matches any output, so an expected-empty stream is checked in full here.
    if (*c.outStart == '\0') {
      EXPECT_EQ(r.out, "");
    }
    if (*c.errStart == '\0') {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(ListCli, ListsFilesThenTheCount) {
  const ScratchDir dir;
  // The name holds a line break and an escape sequence. The listing below shows each of those two
  // control bytes as '?', so a name cannot move the terminal. Method 0 stores the entry, so it
  // lists as "stored".
  ZipFixtureEntry control = ZipFixtureEntry::file("bad\n\x1b[2Jname", "!", 0);
  ferrule::testing::writeZip(
      dir.file("pack.zip"),
      {ZipFixtureEntry::folder("docs/"), ZipFixtureEntry::file("docs/a.txt", "abc"),
       ZipFixtureEntry::file("caf\x82.txt", std::string(70000, 'x')),
       ZipFixtureEntry::file(" spaced ", "", 0), ZipFixtureEntry::folder("empty/"), control});
  const RunResult r = runConvert({"--list", dir.file("pack.zip").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The sizes are right-aligned in a column 12 wide. The folders docs/ and empty/ are neither
  // listed nor counted, which leaves four files. Byte \x82 passes through unchanged. " spaced " is
  // shown without its leading and trailing spaces.
  EXPECT_EQ(r.out,
            "           3  deflated  docs/a.txt\n"
            "       70000  deflated  caf\x82.txt\n"
            "           0  stored    spaced\n"
            "           1  stored    bad??[2Jname\n"
            "Found (4) files inside this ZIP.\n");
}

TEST(ListCli, FoldersOnlyAndPathsStartingWithADash) {
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("-folders.zip"),
                             {ZipFixtureEntry::folder("a/"), ZipFixtureEntry::folder("b/")});
  // "--" ends option parsing, so a path starting with '-' is taken as the ZIP. A ZIP holding only
  // folders lists nothing but its count and still exits 0.
  const RunResult r = runConvert({"--list", "--", dir.file("-folders.zip").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Found (0) files inside this ZIP.\n");
}

// A ZIP that cannot be opened is named with the reason, and listing it ends as converting it does: the
// same status and the same words for the same cause.
TEST(ListCli, AZipThatCannotBeOpenedIsNamedAsAConversionNamesIt) {
  const ScratchDir dir;
  ferrule::testing::writeBytes(dir.file("empty.zip"), "");
  ferrule::testing::writeBytes(dir.file("text.zip"), "not an archive\n");
  // an empty ZIP as zip tools write it (its end record at the first byte), and one behind a stub, as a
  // self-extracting archive has one: both hold no entries, neither is "not a ZIP"
  ferrule::testing::writeZip(dir.file("no-entries.zip"), {}, "only a comment");
  ferrule::testing::writeBytes(dir.file("stub-no-entries.zip"),
                               "stub" + ferrule::testing::readBytes(dir.file("no-entries.zip")));
  // A named pipe under a .zip name, to check the reason given for a path that is not a regular
  // file.
  ASSERT_EQ(::mkfifo(dir.file("pipe.zip").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int status;
    std::string reason;
  };
  const Case cases[] = {
      {dir.file("missing.zip").string(), 3, "the ZIP file does not exist"},
      {dir.file("empty.zip").string(), 4, kUnreadable},
      {dir.file("text.zip").string(), 4, kUnreadable},
      {dir.file("no-entries.zip").string(), 4, "the ZIP holds no file entries"},
      {dir.file("stub-no-entries.zip").string(), 4, "the ZIP holds no file entries"},
      {dir.file("pipe.zip").string(), 4, "this is a pipe, socket or device, not a ZIP file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // --quiet alone converts the path. Each case therefore checks that a conversion fails with the
    // same status and words as the listing does.
    for (const char* command : {"--list", "--quiet"}) {
      SCOPED_TRACE(command);
      const RunResult r = runConvert({command, c.path});
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "ferrule-convert: " + c.path + ": " + c.reason + "\n");
    }
  }
  // The five are empty, text, no-entries, stub-no-entries and pipe; missing.zip was never made. A
  // count of five means neither command created anything, such as an archive beside the ZIP.
  EXPECT_EQ(dir.entries().size(), 5u);  // nothing was written beside them
}

TEST(ListCli, SizesPastFourGigabytesAreShownInFull) {
  const ScratchDir dir;
  using ferrule::testing::RawZipEntry;
  ferrule::testing::writeBytes(
      dir.file("zip64.zip"),
      ferrule::testing::rawZip({{"huge.bin", "", ferrule::testing::kStored, 5ull << 30, {}},
                                {"small.txt", "abc", ferrule::testing::kDeflated, {}, {}}},
                               {ferrule::testing::Zip64Fields::Everything, true, {}, ""}));
  const RunResult r = runConvert({"--list", dir.file("zip64.zip").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "  5368709120  stored    huge.bin\n"
            "           3  deflated  small.txt\n"
            "Found (2) files inside this ZIP.\n");
}

TEST(ListCli, OutputThatCannotBeWrittenIsAFailure) {
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("a.zip"), {ZipFixtureEntry::file("a", "1")});
  // Standard output into a full device: every byte written is lost.
  const RunResult r = runConvert({"--list", dir.file("a.zip").string()}, "/dev/full");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "ferrule-convert: cannot write the output\n");
}

}  // namespace
