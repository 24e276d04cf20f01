// A folder as the source of a conversion: the same files give the same archive as from a ZIP, what is
// no regular file is skipped with its reason, a file that changes while it is read ends the build, and
// --check reads a folder as the conversion does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "convert/folder_file_source.h"
#include "ferrule/check_archive.h"
#include "ferrule/convert.h"
#include "ferrule/file_source.h"
#include "ferrule/game_format.h"
#include "ferrule/narrow_text.h"
#include "ferrule/target_name.h"
#include "ferrule/zip_catalogue.h"
#include "scratch/scratch_dir.h"
#include "storm/archive_holds.h"
#include "storm/storm_oracle.h"
#include "zip/file_entries.h"
#include "zip/zip_fixture.h"

namespace {

using namespace ferrule;
namespace fixture = ferrule::testing;
namespace fs = std::filesystem;
using convert::SkipReason;
using fixture::ZipFixtureEntry;

// One file of a test tree: its folder-relative name and the bytes written to it.
struct TreeFile {
  std::string name;  // "/" between the parts, the bytes the file system holds
  std::string content;
};

// Turns a folder-relative name into its archived form by swapping each "/" for a backslash;
// "Data/sub/deep.bin" becomes "Data\sub\deep.bin". Sorting and archive lookups use this form.
std::string archivedOf(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Writes each file below root, creating its parent folders first; a backslash or line break in a
// name is an ordinary byte of one file name here.
void writeTree(const fs::path& root, const std::vector<TreeFile>& files) {
  for (const TreeFile& file : files) {
    const fs::path path = root / file.name;
    fs::create_directories(path.parent_path());
    fixture::writeBytes(path, file.content);
  }
}

// Sets both the access and the modification time to `seconds`; AT_SYMLINK_NOFOLLOW makes a link
// get its own time, not its target's. The ASSERT returns only from this helper, and the failure is
// recorded against the calling test.
void setModificationTime(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Reads the whole file as bytes, with no line-ending translation.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists a folder with optional exclude globs and hooks, after converting its path to the
// platform's text.
convert::FolderListing listed(const fs::path& folder, const std::vector<std::string>& excludes = {},
                              convert::FolderSourceHooks hooks = {}) {
  return convert::listFolderWithHooks(platform::fromNarrow(folder.string()), excludes, std::move(hooks));
}

// Builds an archive at `mpq` from any FileSource, replacing whatever is already there, in
// `format`, or the default format when none is given.
convert::BuildOutcome convertSource(const convert::FileSource& source, const fs::path& mpq,
                                    const convert::ArchiveFormat& format = {}) {
  convert::BuildSettings settings;
  settings.format = format;
  convert::BuildRequest request;
  request.source = &source;
  request.mpqPath = platform::fromNarrow(mpq.string());
  request.mayReplace = true;
  request.settings = settings;
  return convert::BuildMpqArchive(request);
}

// Every file of `files` reads back from the archive at `path` through StormLib, byte for byte.
void expectStormReads(const fs::path& path, const std::vector<TreeFile>& files) {
  // StormLib reads the archive independently of the code that wrote it; the test also requires its
  // defect flags to be 0.
  const fixture::StormArchive storm(path);
  ASSERT_TRUE(storm.isOpen()) << storm.openError();
  EXPECT_EQ(storm.defectFlags(), 0u);
  for (const TreeFile& file : files) {
    // Each file is looked up by its archived name, with backslashes.
    const auto read = storm.readFile(archivedOf(file.name));
    ASSERT_TRUE(read) << file.name;
    EXPECT_EQ(std::string(read->begin(), read->end()), file.content) << file.name;
  }
}

// For every known game format, and for Classic with attributes, a ZIP and a folder of the same
// files must give byte-identical archives.
TEST(FolderSource, TheSameFilesGiveTheSameArchiveFromAZipAndFromAFolderInEveryFormat) {
  fixture::ScratchDir dir;
  std::string binary;
  // Varying bytes that are fixed from run to run: (i * 7919) >> 3, truncated to a char; i = 1
  // gives 989, which is stored as 221.
  for (int i = 0; i < 9000; ++i) binary += static_cast<char>((i * 7919) >> 3);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the units\n";
  // The names include a lone Latin-1 byte that is not valid UTF-8, valid UTF-8, an empty file and
  // nested folders, so both sources must carry the raw name bytes the same way.
  std::vector<TreeFile> files = {
      {"a.txt", "hello"},
      {"Data/units.txt", text},
      {"Data/sub/deep.bin", binary},
      {"caf\xe9.txt", "a Latin-1 byte in the name"},
      {"\xc3\xbc"
       "ber.txt",
       "UTF-8 in the name"},
      {"empty.dat", ""},
      {"Sound/voice.wav", std::string(3000, '\x11')},
      {"intro.smk", binary.substr(0, 4000)},
  };
  // The order of a folder's files: the bytes of their archived names.
  std::sort(files.begin(), files.end(),
            [](const TreeFile& a, const TreeFile& b) { return archivedOf(a.name) < archivedOf(b.name); });
  // The ZIP holds the files in the sorted order, so index i of the ZIP entries and of the folder
  // listing names the same file. The CRC comparison below relies on this.
  std::vector<ZipFixtureEntry> entries;
  for (const TreeFile& file : files) entries.push_back(ZipFixtureEntry::file(file.name, file.content));
  fixture::writeZip(dir.file("files.zip"), entries);
  const fs::path folder = dir.file("files");
  writeTree(folder, files);
  // Each file's time is the one the conversion reads from the ZIP.
  const std::vector<zip::ZipEntry> zipEntries = fixture::fileEntriesOf(dir.file("files.zip"));
  ASSERT_EQ(zipEntries.size(), files.size());
  // Each folder file is given the time its ZIP entry carries, so the two archives can match byte
  // for byte below.
  for (const zip::ZipEntry& entry : zipEntries) {
    const std::optional<std::int64_t> seconds = zip::modificationTimeOf(entry);
    ASSERT_TRUE(seconds);
    // The entry's name, converted back to bytes, is the file's path below the folder.
    setModificationTime(folder / platform::toNarrow(entry.EntryName), *seconds);
  }
  const convert::FolderListing listing = listed(folder);
  ASSERT_EQ(listing.error, convert::FolderListError::None);
  ASSERT_EQ(listing.source->count(), files.size());

  // Every known game format without attributes, then Classic once more with attributes.
  std::vector<convert::ArchiveFormat> formats;
  for (const convert::GameFormatName& known : convert::gameFormatNames())
    formats.push_back({known.format, false});
  formats.push_back({convert::GameFormat::Classic, true});
  for (const convert::ArchiveFormat& format : formats) {
    SCOPED_TRACE(std::string(convert::gameFormatName(format.game).name) +
                 (format.attributes ? " +attributes" : ""));
    convert::BuildSettings settings;
    settings.format = format;
    const convert::BuildOutcome fromZip =
        convert::BuildMpqArchive({.zipPath = platform::fromNarrow(dir.file("files.zip").string()),
                                  .fileEntries = zipEntries,
                                  .mpqPath = platform::fromNarrow(dir.file("zip.mpq").string()),
                                  .mayReplace = true,
                                  .settings = settings});
    const convert::BuildOutcome fromFolder = convertSource(*listing.source, dir.file("folder.mpq"), format);
    // result() counts the files added; every file must be added from both sources.
    ASSERT_EQ(fromZip.result(), static_cast<std::int32_t>(files.size()));
    ASSERT_EQ(fromFolder.result(), static_cast<std::int32_t>(files.size()));
    EXPECT_TRUE(fromFolder.verified);
    EXPECT_EQ(fileText(dir.file("folder.mpq")), fileText(dir.file("zip.mpq")));
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The CRC the folder build records for file i must equal the CRC stored in the ZIP for entry
      // i.
      EXPECT_EQ(fromFolder.entries[i].crc32, static_cast<std::uint32_t>(zipEntries[i].Info.crc))
          << files[i].name;
    }
    expectStormReads(dir.file("folder.mpq"), files);
  }
}

// What a folder holds besides regular files, and names no archive can hold, are skipped with their
// reasons; excluded names are not listed at all.
TEST(FolderSource, WhatIsNoRegularFileOrHasNoNameInTheArchiveIsSkippedWithItsReason) {
  fixture::ScratchDir dir;
  const fs::path folder = dir.file("tree");
  // A 200-byte folder name, a "/" and a 100-byte file name give a 301-byte name, long enough to be
  // skipped as NameCut.
  const std::string longFolder(200, 'n');
  const std::string longName = longFolder + "/" + std::string(100, 'm');
  // "A.TXT" and "a.txt" become one archived name once case is ignored. "A.TXT" comes first in byte
  // order and keeps it, so "a.txt" is skipped as a DuplicateName clashing with it.
  writeTree(folder, {{"A.TXT", "first"},
                     {"a.txt", "second, same name in the archive"},
                     {"sub/b.txt", "b"},
                     {"(listfile)", "mine"},
                     {"ends\\", "a backslash at the end"},
                     {"line\nbreak.txt", "x"},
                     {longName, "too long a name"},
                     {"skip/me.txt", "excluded"},
                     {"skip/deeper/me.txt", "excluded"},
                     {"sub/scratch.tmp", "excluded"}});
  // A link to a file, a link to a folder and a FIFO: none of them is a regular file.
  fs::create_symlink("A.TXT", folder / "link.txt");
  fs::create_directory_symlink("sub", folder / "linked-folder");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  // Root reads a folder whatever its permissions: the folder is then read like any other.
  const bool permissionsBite = ::geteuid() != 0;
  writeTree(folder, {{"locked/secret.txt", "unread"}, {"noread.txt", "unread"}});
  if (permissionsBite) {
    // A locked folder cannot be entered while listing and is skipped as FolderNotRead. An
    // unreadable file is still listed, and fails later, when the build opens it, as FileNotRead.
    fs::permissions(folder / "locked", fs::perms::none);
    fs::permissions(folder / "noread.txt", fs::perms::none);
  }

  // One expected entry: its name, its skip reason (nullopt when added), the name it clashes with,
  // and the errno it records.
  struct Expected {
    std::string name;
    std::optional<SkipReason> skip;  // nothing: added
    std::string clashesWith = {};
    int systemError = 0;
  };
  // In the order of the archived names' bytes.
  std::vector<Expected> expected = {
      {"(listfile)", SkipReason::ReservedName},
      {"A.TXT", std::nullopt},
      {"a.txt", SkipReason::DuplicateName, "A.TXT"},
      {"ends\\", SkipReason::FolderName},
      {"line\nbreak.txt", SkipReason::LineBreakInName},
      {"link.txt", SkipReason::SymbolicLink},
      {"linked-folder", SkipReason::SymbolicLink},
      {"locked", SkipReason::FolderNotRead, {}, EACCES},
      {longName, SkipReason::NameCut},
      {"noread.txt", SkipReason::FileNotRead, {}, EACCES},
      {"pipe", SkipReason::SpecialFile},
      {"sub/b.txt", std::nullopt},
  };
  // As root the locked folder's file is listed and added, and noread.txt is read like any other
  // file.
  if (!permissionsBite) {
    const auto locked =
        std::find_if(expected.begin(), expected.end(), [](const Expected& e) { return e.name == "locked"; });
    *locked = {"locked/secret.txt", std::nullopt};
    const auto noRead = std::find_if(expected.begin(), expected.end(),
                                     [](const Expected& e) { return e.name == "noread.txt"; });
    *noRead = {"noread.txt", std::nullopt};
  }
  // Excluded names never reach the listing, so neither the skip/ tree nor any .tmp file at any
  // depth counts toward source.count().
  const convert::FolderListing listing = listed(folder, {"skip/**", "**/*.tmp"});
  // The folder is readable again as soon as the listing, the only step that enters it, is done.
  // noread.txt waits until after the build, which is where it is opened.
  if (permissionsBite) fs::permissions(folder / "locked", fs::perms::owner_all);
  ASSERT_EQ(listing.error, convert::FolderListError::None);
  const convert::FileSource& source = *listing.source;
  ASSERT_EQ(source.count(), expected.size());
  const convert::BuildOutcome outcome = convertSource(source, dir.file("tree.mpq"));
  if (permissionsBite) fs::permissions(folder / "noread.txt", fs::perms::owner_all);
  ASSERT_FALSE(outcome.error);
  std::vector<TreeFile> added;
  std::size_t skipped = 0;
  // Entries come in listing order. An added entry collects its bytes from disk. A skipped entry is
  // found in outcome.skipped through its skippedIndex.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(platform::toNarrow(source.name(i)), e.name);
    if (!e.skip) {
      EXPECT_EQ(outcome.entries[i].fate, convert::EntryRecord::Fate::Added);
      added.push_back({e.name, fileText(folder / e.name)});
      continue;
    }
    ASSERT_EQ(outcome.entries[i].fate, convert::EntryRecord::Fate::Skipped);
    const convert::SkippedEntry& entry =
        outcome.skipped[static_cast<std::size_t>(outcome.entries[i].skippedIndex)];
    EXPECT_EQ(entry.reason, *e.skip);
    EXPECT_EQ(platform::toNarrow(entry.clashesWith), e.clashesWith);
    EXPECT_EQ(entry.systemError, e.systemError);
    ++skipped;
  }
  // Every skip belongs to an entry record; no extra skips exist.
  EXPECT_EQ(outcome.skipped.size(), skipped);
  fixture::ArchivedFiles files;
  for (const TreeFile& file : added) files.emplace_back(archivedOf(file.name), file.content);
  // The archive must hold exactly the added files with their bytes.
  EXPECT_EQ(fixture::archiveDifferences(dir.file("tree.mpq"), files), std::vector<std::string>{});
}

// A file that changes while it is read is not archived half old: the build ends naming it, and the
// archive at the target stays as it was, nothing left beside it.
TEST(FolderSource, AFileThatChangesWhileItIsReadEndsTheBuild) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& file);
  };
  // Each case alters sub/b.txt in a different way: its size, its time, or its presence.
  const Case cases[] = {
      {"it grew", [](const fs::path& file) { fixture::writeBytes(file, "bee and more"); }},
      {"it shrank", [](const fs::path& file) { fs::resize_file(file, 1); }},
      {"its time moved", [](const fs::path& file) { setModificationTime(file, 1000000000); }},
      {"it is gone", [](const fs::path& file) { fs::remove(file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::ScratchDir dir;
    const fs::path folder = dir.file("tree");
    // In archived-name order the files are a.txt, sub\b.txt and sub\c.txt, at indexes 0, 1 and 2.
    writeTree(folder, {{"a.txt", "a"}, {"sub/b.txt", "bee"}, {"sub/c.txt", "sea"}});
    // An archive already at the target, whose bytes must survive the failed builds.
    fixture::writeBytes(dir.file("tree.mpq"), "the earlier archive");
    // The change comes once b.txt is read, or, for a file that goes, before it is opened.
    const bool beforeOpening = c.change == cases[3].change;
    convert::FolderSourceHooks hooks;
    hooks.afterRead = [&](std::size_t index) {
      if (index == (beforeOpening ? 0u : 1u)) c.change(folder / "sub/b.txt");
    };
    const convert::FolderListing listing = listed(folder, {}, hooks);
    ASSERT_EQ(listing.error, convert::FolderListError::None);
    // The same listing is built twice. In the second format b.txt already differs from what was
    // listed, and the hook changes it again.
    for (const convert::GameFormat game : {convert::GameFormat::Classic, convert::GameFormat::War3Map}) {
      const convert::BuildOutcome outcome =
          convertSource(*listing.source, dir.file("tree.mpq"), {game, false});
      ASSERT_EQ(outcome.error, convert::BuildError::SourceChanged);
      // The changed file is named by its folder-relative path with "/".
      EXPECT_EQ(outcome.changedFile, u"sub/b.txt");
      EXPECT_EQ(fileText(dir.file("tree.mpq")), "the earlier archive");
      // The scratch folder holds only the tree and the target, so no temporary file is left beside
      // the target.
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tree", "tree.mpq"}));
    }
  }
}

// A file turned into a pipe or a link after the listing is skipped as what it now is, unread: a pipe
// never makes the reading wait for a writer, and what a writer put in it stays there.
TEST(FolderSource, AFileSwappedForAPipeOrALinkIsSkippedUnread) {
  struct Case {
    const char* what;
    SkipReason reason;
    std::string waiting;  // what a writer put in the pipe, for a pipe
  };
  const Case cases[] = {{"a pipe", SkipReason::SpecialFile, ""},
                        {"a pipe holding bytes", SkipReason::SpecialFile, "written"},
                        {"a link", SkipReason::SymbolicLink, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::ScratchDir dir;
    const fs::path folder = dir.file("tree");
    writeTree(folder, {{"a.txt", "a"}, {"b.txt", "bee"}, {"c.txt", "sea"}});
    // Stays -1 unless a pipe is made; closed and read back after the build.
    int writer = -1;  // the pipe's end held open, as its writer's
    convert::FolderSourceHooks hooks;
    // After a.txt (index 0) is read, b.txt is replaced before the build reaches it.
    hooks.afterRead = [&](std::size_t index) {
      if (index != 0) return;
      fs::remove(folder / "b.txt");
      if (c.reason == SkipReason::SpecialFile) {
        ASSERT_EQ(::mkfifo((folder / "b.txt").c_str(), 0600), 0);
        // Opened for reading and writing with O_NONBLOCK, the FIFO opens at once without another
        // end, and this descriptor can both fill it and later drain it.
        writer = ::open((folder / "b.txt").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(::write(writer, c.waiting.data(), c.waiting.size()),
                  static_cast<ssize_t>(c.waiting.size()));
      } else {
        fs::create_symlink("a.txt", folder / "b.txt");
      }
    };
    const convert::FolderListing listing = listed(folder, {}, hooks);
    const convert::BuildOutcome outcome = convertSource(*listing.source, dir.file("tree.mpq"));
    // Only a.txt and c.txt are added; b.txt is the one skip.
    ASSERT_EQ(outcome.result(), 2);
    ASSERT_EQ(outcome.skipped.size(), 1u);
    EXPECT_EQ(outcome.skipped[0].entryName, u"b.txt");
    EXPECT_EQ(outcome.skipped[0].reason, c.reason);
    EXPECT_EQ(fixture::archiveDifferences(dir.file("tree.mpq"), {{"a.txt", "a"}, {"c.txt", "sea"}}),
              std::vector<std::string>{});
    // A nonblocking read on an empty pipe returns -1, which is taken as nothing left. Whatever was
    // written must still be there, since the build never read from the pipe.
    if (writer >= 0) {
      std::string left(16, '\0');
      const ssize_t got = ::read(writer, left.data(), left.size());
      ::close(writer);
      left.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      EXPECT_EQ(left, c.waiting);
    }
  }
}

// --check reads a folder as the conversion does: every file it added matches, every one it skipped is
// left out for the same reason, and a file changed since is found different.
TEST(FolderSource, CheckingAFolderAgreesWithItsConversionOnEveryEntry) {
  fixture::ScratchDir dir;
  const fs::path folder = dir.file("tree");
  writeTree(
      folder,
      {{"a.txt", "a"}, {"B.TXT", "first"}, {"b.txt", "second"}, {"sub/c.bin", std::string(70000, 'c')}});
  fs::create_symlink("a.txt", folder / "link");
  ASSERT_EQ(::mkfifo((folder / "sub/pipe").c_str(), 0600), 0);
  const convert::FolderListing listing = listed(folder);
  const convert::BuildOutcome outcome = convertSource(*listing.source, dir.file("tree.mpq"));
  ASSERT_FALSE(outcome.error);
  // The check uses the same listing as the build.
  const convert::CheckOutcome checked =
      convert::CheckMpqArchive(*listing.source, platform::fromNarrow(dir.file("tree.mpq").string()));
  ASSERT_EQ(checked.error, convert::CheckError::None);
  // The check gives one result per source entry, in listing order, so index i pairs it with the
  // build's record i.
  ASSERT_EQ(checked.files.size(), listing.source->count());
  for (std::size_t i = 0; i < checked.files.size(); ++i) {
    const convert::FileCheck& file = checked.files[i];
    SCOPED_TRACE(platform::toNarrow(file.archivedName));
    const convert::EntryRecord& record = outcome.entries[i];
    if (record.fate == convert::EntryRecord::Fate::Added) {
      EXPECT_EQ(file.verdict, convert::FileVerdict::Matches);
      continue;
    }
    const convert::SkippedEntry& skipped = outcome.skipped[static_cast<std::size_t>(record.skippedIndex)];
    // A duplicate gets its own verdict and must name the same holder; every other skip is LeftOut
    // with the build's reason.
    if (skipped.reason == SkipReason::DuplicateName) {
      EXPECT_EQ(file.verdict, convert::FileVerdict::DuplicateName);
      EXPECT_EQ(file.clashesWith, skipped.clashesWith);
    } else {
      EXPECT_EQ(file.verdict, convert::FileVerdict::LeftOut);
      EXPECT_EQ(file.reason, skipped.reason);
    }
  }
  EXPECT_EQ(outcome.skipped.size(), 3u);  // b.txt, link, sub/pipe

  // Same size, different byte, so only the content can show the change. The folder is listed again
  // so the check sees the new file.
  fixture::writeBytes(folder / "a.txt", "A");
  const convert::FolderListing again = listed(folder);
  const convert::CheckOutcome changed =
      convert::CheckMpqArchive(*again.source, platform::fromNarrow(dir.file("tree.mpq").string()));
  ASSERT_EQ(changed.error, convert::CheckError::None);
  // "B.TXT" sorts before "a.txt", so a.txt is at index 1.
  EXPECT_EQ(changed.files[1].archivedName, u"a.txt");
  EXPECT_EQ(changed.files[1].verdict, convert::FileVerdict::Differs);
  EXPECT_FALSE(changed.allMatch());
}

TEST(FolderSource, AFolderThatCannotBeListedSaysWhy) {
  fixture::ScratchDir dir;
  fixture::writeBytes(dir.file("file"), "x");
  struct Case {
    fs::path path;
    convert::FolderListError error;
  };
  // A path running through a regular file counts as not a folder, not as missing.
  const Case cases[] = {{dir.file("gone"), convert::FolderListError::Missing},
                        {dir.file("file"), convert::FolderListError::NotAFolder},
                        {dir.file("file/below"), convert::FolderListError::NotAFolder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(listed(c.path).error, c.error);
  }
}

TEST(FolderSource, ExcludedNamesMatchTheirPartsWithStarsWithinAndAcross) {
  struct Case {
    const char* glob;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.tmp", "a.tmp", true},
      {"*.tmp", "sub/a.tmp", false},
      {"**/*.tmp", "sub/a.tmp", true},
      {"**/*.tmp", "a.tmp", true},
      {"sub/**", "sub", true},
      {"sub/**", "sub/x/y.txt", true},
      {"sub/**", "subway/y.txt", false},
      {"sub", "sub", true},
      {"sub/", "sub", true},
      {"s*b/*.txt", "sub/a.txt", true},
      {"s*b/*.txt", "sub/x/a.txt", false},
      {"a*b*c", "abbc", true},
      {"a*b*c", "acb", false},
      {"**", "any/depth/at/all", true},
      {"x/**/y", "x/y", true},
      {"x/**/y", "x/1/2/y", true},
      {"x/**/y", "x/1/2/z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " ~ " + c.name);
    EXPECT_EQ(convert::globMatches(c.glob, c.name), c.matches);
  }
}

TEST(FolderSource, AFolderNamedLikeAMapIsNeverProposedAsItsOwnArchive) {
  struct Case {
    const char* folder;
    convert::GameFormat format;
    const char16_t* proposed;
  };
  // Trailing slashes are dropped. A folder already carrying the map extension gets ".packed"
  // before it, in the extension's own case, and Classic appends ".mpq" to the whole name. ".",
  // ".." and "/" give no proposal, an empty path.
  const Case cases[] = {
      {"data", convert::GameFormat::Classic, u"data.mpq"},
      {"data/", convert::GameFormat::Classic, u"data.mpq"},
      {"/maps/data//", convert::GameFormat::Classic, u"/maps/data.mpq"},
      {"maps/Ice", convert::GameFormat::War3Map, u"maps/Ice.w3x"},
      {"maps/Ice.w3x", convert::GameFormat::War3Map, u"maps/Ice.packed.w3x"},
      {"maps/Ice.W3M/", convert::GameFormat::War3Map, u"maps/Ice.packed.W3M"},
      {"maps/Ice.w3x", convert::GameFormat::Classic, u"maps/Ice.w3x.mpq"},
      {".", convert::GameFormat::Classic, u""},
      {"maps/../", convert::GameFormat::Classic, u""},
      {"/", convert::GameFormat::Classic, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(convert::ProposedArchivePathForFolder(platform::fromNarrow(c.folder), c.format), c.proposed);
  }
}

}  // namespace
