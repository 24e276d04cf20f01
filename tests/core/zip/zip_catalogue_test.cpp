/*
 * Tests ListZipEntries, which fills a caller's vector with one ZipEntry per record of a ZIP's
 * central directory, the ZIP named by a UTF-16 path. It returns the count, -1 when the path is no
 * ZIP it can read, or -2 when the end records claim more entries than can be listed; on failure
 * the vector is left as it was. SelectFileEntries and KeepFileEntries keep the entries that are
 * not folders, and modificationTimeOf turns an entry's DOS or extended time into seconds since
 * 1970. ZIPs are written by fixture helpers, then patched byte by byte for damaged and extreme
 * cases.
 */
#include "ferrule/zip_catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ferrule/narrow_text.h"
#include "scratch/scoped_time_zone.h"
#include "zip/zip_fixture.h"

using ferrule::platform::fromNarrow;
using ferrule::platform::toNarrow;
using ferrule::testing::ScopedTimeZone;
using ferrule::testing::ScratchDir;
using ferrule::testing::ZipFixtureEntry;
using ferrule::zip::ListZipEntries;
using ferrule::zip::SelectFileEntries;
using ferrule::zip::ZipEntry;
namespace field = ferrule::testing::field;

namespace {

// Paths reach the catalogue as UTF-16 decoded from their narrow bytes, as a caller would pass
// them.
std::u16string pathText(const std::filesystem::path& path) { return fromNarrow(path.string()); }

// What a caller held before the call, so that "left exactly as it was" can be checked.
std::vector<ZipEntry> earlierEntries() {
  // One entry with fields set and one default entry, so a failed call that clears, shrinks or
  // edits the vector is seen.
  ZipEntry entry;
  entry.EntryName = u"from an earlier archive";
  entry.Info.uncompressed_size = 7;
  return {entry, ZipEntry{}};
}

std::vector<ZipEntry> listOrFail(const std::filesystem::path& path, std::int32_t expectedCount) {
  std::u16string zipPath = pathText(path);
  // Starting from earlierEntries shows that success replaces what the vector held rather than
  // adding to it.
  std::vector<ZipEntry> entries = earlierEntries();
  EXPECT_EQ(ListZipEntries(zipPath, entries), expectedCount);
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(expectedCount));
  return entries;
}

std::vector<std::u16string> namesOf(const std::vector<ZipEntry>& entries) {
  std::vector<std::u16string> names;
  for (const ZipEntry& e : entries) names.push_back(e.EntryName);
  return names;
}

std::string sampleZipBytes(const ScratchDir& dir) {
  const auto path = dir.file("sample.zip");
  ferrule::testing::writeZip(
      path, {ZipFixtureEntry::file("a.txt", "alpha"), ZipFixtureEntry::file("b.txt", "beta")});
  return ferrule::testing::readBytes(path);
}

// A ZIP64 end record, its locator and a classic end record behind a few bytes of stub, and nothing
// else: a catalogue that claims `count` entries in about a hundred bytes.
std::string zip64EndClaiming(std::uint64_t count) {
  // The offsets of the three records: a 56-byte ZIP64 end record after the 4-byte stub, its
  // 20-byte locator, then the 22-byte classic end record.
  constexpr std::size_t kStub = 4, kLocator = kStub + 56, kEnd = kLocator + 20;
  std::string image = "stub" + std::string(56 + 20 + 22, '\0');
  ferrule::testing::putLe32(image, kStub, 0x06064b50);
  // The ZIP64 end record's size field counts the bytes after its first 12, so 56 - 12 = 44.
  ferrule::testing::putLe64(image, kStub + 4, 44);
  // The entries on this disk and the entries in all both carry the claim; the directory's size and
  // offset stay 0.
  ferrule::testing::putLe64(image, kStub + 24, count);
  ferrule::testing::putLe64(image, kStub + 32, count);
  ferrule::testing::putLe32(image, kLocator, 0x07064b50);
  // The locator gives the ZIP64 end record's offset, 4, and 1 as the number of disks.
  ferrule::testing::putLe64(image, kLocator + 8, kStub);
  ferrule::testing::putLe32(image, kLocator + 16, 1);
  ferrule::testing::putLe32(image, kEnd, 0x06054b50);
  // Every count, size and offset of the classic record is set to all ones, which sends a reader on
  // to the ZIP64 records.
  ferrule::testing::putLe16(image, kEnd + 8, 0xFFFF);
  ferrule::testing::putLe16(image, kEnd + 10, 0xFFFF);
  ferrule::testing::putLe32(image, kEnd + 12, 0xFFFFFFFF);
  ferrule::testing::putLe32(image, kEnd + 16, 0xFFFFFFFF);
  return image;
}

struct FailureCase {
  const char* what;
  std::int32_t expected;
  // Makes the path to list inside `dir`; returns it as the caller would pass it.
  std::u16string (*make)(const ScratchDir& dir);
};

// Each case builds its input in a fresh folder and returns the path as a caller would pass it,
// with the result it must produce.
const FailureCase kFailureCases[] = {
    {"missing path", -1, [](const ScratchDir& d) { return pathText(d.file("absent.zip")); }},
    {"empty path", -1, [](const ScratchDir&) { return std::u16string(); }},
    {"a folder", -1, [](const ScratchDir& d) { return pathText(d.path()); }},
    {"empty file", -1,
     [](const ScratchDir& d) {
       ferrule::testing::writeBytes(d.file("empty.zip"), "");
       return pathText(d.file("empty.zip"));
     }},
    {"not a ZIP", -1,
     [](const ScratchDir& d) {
       ferrule::testing::writeBytes(d.file("notes.zip"), "These are plain notes, not an archive.\n");
       return pathText(d.file("notes.zip"));
     }},
    {"ZIP cut before its end record", -1,
     [](const ScratchDir& d) {
       const std::string bytes = sampleZipBytes(d);
       // Dropping the last 22 bytes removes exactly the end record of a ZIP written without an
       // archive comment.
       ferrule::testing::writeBytes(d.file("cut.zip"), bytes.substr(0, bytes.size() - 22));
       return pathText(d.file("cut.zip"));
     }},
    {"a NUL inside the path names some other file", -1,
     [](const ScratchDir& d) {
       sampleZipBytes(d);
       // The explicit length keeps the NUL inside the string. An open that stops at the NUL would
       // reach sample.zip, so the listing must refuse the path instead.
       return pathText(d.file("sample.zip")) + std::u16string(u"\0.txt", 5);
     }},
    {"end record claiming 2^40 entries", -2,
     [](const ScratchDir& d) {
       ferrule::testing::writeBytes(d.file("claims.zip"), zip64EndClaiming(1ull << 40));
       return pathText(d.file("claims.zip"));
     }},
    {"end record claiming more entries than a 32-bit count holds", -2,
     [](const ScratchDir& d) {
       ferrule::testing::writeBytes(d.file("claims.zip"), zip64EndClaiming(0x80000000ull));
       return pathText(d.file("claims.zip"));
     }},
};

TEST(ListZipEntries, FailuresLeaveTheArrayAsItWas) {
  for (const auto& c : kFailureCases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    std::u16string zipPath = c.make(dir);
    // ListZipEntries can write the path back, so a copy shows that these paths come back
    // unchanged.
    const std::u16string given = zipPath;
    std::vector<ZipEntry> entries = earlierEntries();
    EXPECT_EQ(ListZipEntries(zipPath, entries), c.expected);
    EXPECT_EQ(entries, earlierEntries());
    EXPECT_EQ(zipPath, given);
  }
}

TEST(ListZipEntries, ListsFoldersAndFilesInCatalogueOrder) {
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("docs.zip"),
                             {ZipFixtureEntry::folder("docs/"), ZipFixtureEntry::file("docs/a.txt", "a text"),
                              ZipFixtureEntry::file("b.bin", "\x01\x02", 0)});
  // The order is the order of the records in the directory, folders included.
  const auto all = listOrFail(dir.file("docs.zip"), 3);
  EXPECT_EQ(namesOf(all), (std::vector<std::u16string>{u"docs/", u"docs/a.txt", u"b.bin"}));

  std::vector<ZipEntry> files = earlierEntries();
  // SelectFileEntries copies the non-folder entries unchanged into files, replacing the earlier
  // contents, and returns how many it copied.
  EXPECT_EQ(SelectFileEntries(all, files), 2);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], all[1]);
  EXPECT_EQ(files[1], all[2]);
}

TEST(ListZipEntries, CatalogueOfFoldersOnlyHasNoFiles) {
  const ScratchDir dir;
  ferrule::testing::writeZip(
      dir.file("folders.zip"),
      {ZipFixtureEntry::folder("a/"), ZipFixtureEntry::folder("a/b/"), ZipFixtureEntry::folder("c/")});
  const auto all = listOrFail(dir.file("folders.zip"), 3);
  std::vector<ZipEntry> files = earlierEntries();
  EXPECT_EQ(SelectFileEntries(all, files), 0);
  EXPECT_TRUE(files.empty());
}

TEST(ListZipEntries, CatalogueWithoutEntriesGivesZeroAndAnEmptyArray) {
  // An empty ZIP as zip tools write it, its end record alone at the file's first byte, and one behind a
  // stub, as a self-extracting archive has one: both are ZIPs that hold nothing.
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("bare.zip"), {});
  listOrFail(dir.file("bare.zip"), 0);
  ferrule::testing::writeZip(dir.file("none.zip"), {}, "only a comment");
  // Prepending 4 stub bytes moves every record by 4 while the end record's fields stay as written;
  // the listing must still find zero entries rather than fail.
  ferrule::testing::writeBytes(dir.file("none.zip"),
                               "stub" + ferrule::testing::readBytes(dir.file("none.zip")));
  listOrFail(dir.file("none.zip"), 0);
}

TEST(ListZipEntries, SecondArchiveReplacesTheFirst) {
  const ScratchDir dir;
  std::vector<ZipFixtureEntry> many;
  for (int i = 0; i < 6; ++i) many.push_back(ZipFixtureEntry::file("first/" + std::to_string(i), "x"));
  ferrule::testing::writeZip(dir.file("first.zip"), many);
  ferrule::testing::writeZip(dir.file("second.zip"),
                             {ZipFixtureEntry::folder("s/"), ZipFixtureEntry::file("s/only.txt", "y")});

  std::vector<ZipEntry> all;
  std::vector<ZipEntry> files;
  // The same two vectors serve both archives, so the second call's results must replace the
  // first's six entries and not add to them.
  for (const char* name : {"first.zip", "second.zip"}) {
    std::u16string zipPath = pathText(dir.file(name));
    ASSERT_GT(ListZipEntries(zipPath, all), 0);
    SelectFileEntries(all, files);
  }
  EXPECT_EQ(namesOf(all), (std::vector<std::u16string>{u"s/", u"s/only.txt"}));
  EXPECT_EQ(namesOf(files), (std::vector<std::u16string>{u"s/only.txt"}));
}

struct TextCase {
  const char* what;
  std::string stored;
  std::u16string expected;
};

// 300 bytes, past the 256-byte cut; the a and b halves show which part is kept.
const std::string k300 = std::string(150, 'a') + std::string(150, 'b');
// 255 bytes, one under the cut.
const std::string k255 = std::string(250, 'c') + ".txt";
// A two-byte UTF-8 letter straddling the 256th byte: the cut keeps its first byte, as a byte.
const std::string kStraddling = std::string(255, 'd') + "\xC3\xA9" + "tail";

// Stored names are raw bytes. The expected text is at most their first 256 bytes, decoded by
// fromNarrow, with NULs turned to spaces and spaces trimmed at both ends.
const TextCase kNameCases[] = {
    {"300 bytes are cut to their first 256", k300, fromNarrow(k300.substr(0, 256))},
    {"255 bytes come out whole", k255, fromNarrow(k255)},
    {"256 bytes come out whole", k300.substr(0, 256), fromNarrow(k300.substr(0, 256))},
    {"cut inside a UTF-8 letter", kStraddling, fromNarrow(kStraddling.substr(0, 256))},
    {"one space either side", " x.txt ", u"x.txt"},
    {"only spaces are trimmed, tabs stay", "\tx.txt \t", u"\tx.txt \t"},
    {"a NUL inside the name becomes a space", std::string("a\0b.txt", 7), u"a b.txt"},
    {"a name ending in a NUL loses it", std::string("a.txt\0", 6), u"a.txt"},
    {"only spaces", "   ", u""},
    {"utf-8 stays text", "\xE6\x97\xA5\xE6\x9C\xAC.txt", u"\u65E5\u672C.txt"},
};

TEST(ListZipEntries, NamesAreCutAtTheirFirst256BytesAndCleaned) {
  const ScratchDir dir;
  std::vector<ZipFixtureEntry> fixture;
  for (const auto& c : kNameCases) fixture.push_back(ZipFixtureEntry::file(c.stored, "content"));
  ferrule::testing::writeZip(dir.file("names.zip"), fixture);
  const auto all = listOrFail(dir.file("names.zip"), static_cast<std::int32_t>(std::size(kNameCases)));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(kNameCases[i].what);
    EXPECT_EQ(all[i].EntryName, kNameCases[i].expected);
    // size_filename keeps the stored length, 300 for k300, though the name shown is cut to 256
    // bytes.
    EXPECT_EQ(all[i].Info.size_filename, static_cast<std::int32_t>(kNameCases[i].stored.size()));
    // The listing shows a NUL cleaned away; the entry still says its stored name held one.
    EXPECT_EQ(all[i].nameHasNul, kNameCases[i].stored.find('\0') != std::string::npos);
  }
}

TEST(ListZipEntries, CommentsAreCutAndCleanedLikeNames) {
  const TextCase cases[] = {
      {"no comment", "", u""},
      {"spaces around", "  a note  ", u"a note"},
      {"300 bytes", k300, fromNarrow(k300.substr(0, 256))},
      {"NUL inside", std::string("x\0y", 3), u"x y"},
  };
  const ScratchDir dir;
  std::vector<ZipFixtureEntry> fixture;
  for (const auto& c : cases) {
    // Each name carries its case's description, so a comment that ends up on the wrong entry is
    // seen.
    ZipFixtureEntry e = ZipFixtureEntry::file(std::string("f") + c.what, "content");
    e.comment = c.stored;
    fixture.push_back(e);
  }
  // An archive comment is given so that a listing that took it for an entry's comment would fail.
  ferrule::testing::writeZip(dir.file("comments.zip"), fixture, "archive comment");
  const auto all = listOrFail(dir.file("comments.zip"), static_cast<std::int32_t>(std::size(cases)));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(all[i].Comment, cases[i].expected);
    EXPECT_EQ(all[i].EntryName, fromNarrow(std::string("f") + cases[i].what));
  }
}

TEST(ListZipEntries, NameBytesOfAnyCodePageComeBackExactly) {
  const std::string cp437 = "caf\x82/r\x82sum\x82.txt";         // café/résumé.txt in CP437
  const std::string shiftJis = "\x93\xfa\x96\x7b\x8c\xea.txt";  // 日本語.txt in Shift-JIS
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("codepages.zip"),
                             {ZipFixtureEntry::file(cp437, "1"), ZipFixtureEntry::file(shiftJis, "2")});
  const auto all = listOrFail(dir.file("codepages.zip"), 2);
  // In EntryName, each CP437 byte that is not valid UTF-8 is an escape, so toNarrow gives the
  // stored bytes back.
  EXPECT_EQ(all[0].EntryName, fromNarrow(cp437));
  EXPECT_EQ(toNarrow(all[0].EntryName), cp437);
  EXPECT_EQ(toNarrow(all[1].EntryName), shiftJis);
}

TEST(ListZipEntries, PathComesBackAsItsNarrowFormDecoded) {
  const ScratchDir dir;
  const std::string cp437Name = "caf\x82.zip";
  ferrule::testing::writeZip(dir.file(cp437Name), {ZipFixtureEntry::file("a", "1")});
  std::u16string zipPath = pathText(dir.file(cp437Name));
  const std::u16string given = zipPath;
  std::vector<ZipEntry> entries;
  EXPECT_EQ(ListZipEntries(zipPath, entries), 1);
  // A byte path decoded and encoded again is itself, so the path is left unchanged.
  EXPECT_EQ(zipPath, given);

  // A lone surrogate has no narrow form: it is opened as '?' and comes back so.
  zipPath = pathText(dir.path()) + u"/x\xD800.zip";
  // toNarrow writes '?' for the lone 0xD800. x?.zip does not exist, so the call fails, and zipPath
  // is overwritten with the path that was opened.
  EXPECT_EQ(ListZipEntries(zipPath, entries), -1);
  EXPECT_EQ(zipPath, pathText(dir.path()) + u"/x?.zip");
}

TEST(ListZipEntries, InfoCarriesMethodSizesAndCrc) {
  const std::string text(5000, 'z');
  const ScratchDir dir;
  ferrule::testing::writeZip(
      dir.file("info.zip"),
      {ZipFixtureEntry::file("deflated.txt", text, 8), ZipFixtureEntry::file("stored.txt", text, 0),
       ZipFixtureEntry::folder("dir/"), ZipFixtureEntry::file("lzma.bin", text, 14)});
  const auto all = listOrFail(dir.file("info.zip"), 4);
  // Method numbers pass through as stored, 14 included. A stored entry's compressed size equals
  // its size, 5000.
  EXPECT_EQ(all[0].Info.compression_method, 8);
  EXPECT_EQ(all[0].Info.uncompressed_size, 5000);
  EXPECT_LT(all[0].Info.compressed_size, 5000);
  EXPECT_EQ(all[1].Info.compression_method, 0);
  EXPECT_EQ(all[1].Info.uncompressed_size, 5000);
  EXPECT_EQ(all[1].Info.compressed_size, 5000);
  EXPECT_EQ(static_cast<std::uint32_t>(all[1].Info.crc), ferrule::testing::crc32Of(text));
  // tm_year holds the full year, 2024 here, not years since 1900 as in a struct tm.
  EXPECT_EQ(all[1].Info.tmu_date.tm_year, 2024);
  EXPECT_EQ(all[2].Info.uncompressed_size, 0);
  EXPECT_EQ(all[3].Info.compression_method, 14);
}

// Info's fields are signed 32-bit, so 0xFFFFFFF0 reads as -16, and the CRC keeps its bit pattern
// as a negative int.
TEST(ListZipEntries, FieldsPastTwoGigabytesReadAsNegative) {
  ZipFixtureEntry big = ZipFixtureEntry::file("big.bin", "", 0);
  big.uncompressedSize = 0xFFFFFFF0u;
  big.crc = 0xDEADBEEFu;
  const ScratchDir dir;
  ferrule::testing::writeZip(dir.file("big.zip"), {big});
  const auto all = listOrFail(dir.file("big.zip"), 1);
  EXPECT_EQ(all[0].Info.uncompressed_size, -16);
  EXPECT_EQ(all[0].Info.crc, static_cast<std::int32_t>(0xDEADBEEFu));
}

TEST(SelectFileEntries, OnlyAStoredNameEndingInASlashMakesAFolder) {
  // The stored name decides, not the name as cut and trimmed: "notes/ " is a file for every other
  // reader, and a folder's name of 300 bytes ends in "/" though its first 256 bytes do not.
  const std::string longFolder = std::string(299, 'f') + "/";
  struct Case {
    std::string stored;
    bool folder;
  };
  // The stored name of x/ followed by a NUL ends in the NUL, not the slash, so it is a file.
  const Case cases[] = {{"a/", true},       {"a\\", false},     {"a/b", false},
                        {"/", true},        {"notes/ ", false}, {std::string("x/\0", 3), false},
                        {longFolder, true}, {"a/b/", true}};
  const ScratchDir dir;
  std::vector<ZipFixtureEntry> fixture;
  // Every entry is stored and empty, so the name is the only thing that differs between cases.
  for (const auto& c : cases) fixture.push_back(ZipFixtureEntry::file(c.stored, "", 0));
  ferrule::testing::writeZip(dir.file("folders.zip"), fixture);
  const auto all = listOrFail(dir.file("folders.zip"), static_cast<std::int32_t>(std::size(cases)));
  std::vector<ZipEntry> files;
  std::vector<std::u16string> expected;
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(cases[i].stored);
    EXPECT_EQ(all[i].isFolder, cases[i].folder);
    if (!cases[i].folder) expected.push_back(all[i].EntryName);
  }
  EXPECT_EQ(SelectFileEntries(all, files), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(namesOf(files), expected);
  // The third file is "notes/ " with its trailing space trimmed: shown with a slash, yet still a
  // file.
  EXPECT_EQ(namesOf(files)[2], u"notes/");
  // Dropping the folders in place keeps the same entries as the copy does.
  std::vector<ZipEntry> kept = all;
  // KeepFileEntries drops the folders from the vector itself and returns how many entries remain.
  EXPECT_EQ(KeepFileEntries(kept), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(kept, files);

  // An entry that could not be read is a file: the conversion reports it.
  std::vector<ZipEntry> blank(1);
  EXPECT_EQ(SelectFileEntries(blank, files), 1);
}

TEST(ListZipEntries, NameEndingInBackslashIsAFile) {
  const ScratchDir dir;
  // A trailing backslash is part of a file's name, not a folder mark, and the name keeps it.
  ferrule::testing::writeZip(dir.file("bs.zip"), {ZipFixtureEntry::file("maps\\", "")});
  const auto all = listOrFail(dir.file("bs.zip"), 1);
  std::vector<ZipEntry> files;
  EXPECT_EQ(SelectFileEntries(all, files), 1);
  EXPECT_EQ(files[0].EntryName, u"maps\\");
}

struct DamageCase {
  const char* what;
  void (*damage)(std::string& image, const ferrule::testing::ZipLayout& layout);
  std::vector<std::u16string> names;  // "" for an entry that cannot be read
};

// The fixture: a.txt, b.txt, and c.txt with a comment of 60 bytes.
const std::string kLongComment(60, 'n');

// Each case damages the written fixture at offsets that locateRecords finds.
const DamageCase kDamageCases[] = {
    {"end record claims one entry more than the directory holds: the directory's size decides",
     [](std::string& image, const ferrule::testing::ZipLayout& l) {
       // Both counts in the end record are raised to 4 while the directory's size still covers 3
       // records.
       ferrule::testing::putLe16(image, l.endRecord + field::kEndEntriesOnDisk, 4);
       ferrule::testing::putLe16(image, l.endRecord + field::kEndEntries, 4);
     },
     {u"a.txt", u"b.txt", u"c.txt"}},
    {"second catalogue entry lost its signature: the directory ends before it",
     [](std::string& image, const ferrule::testing::ZipLayout& l) { image[l.centralHeaders[1]] = 'X'; },
     {u"a.txt"}},
    {"second entry's name runs past the end of the file: one entry that cannot be read, then nothing",
     [](std::string& image, const ferrule::testing::ZipLayout& l) {
       // A name length of 65,535 would read past the end of the file, so the second entry is blank
       // and the listing stops after it; c.txt is not reached.
       ferrule::testing::putLe16(image, l.centralHeaders[1] + field::kCentralNameLength, 0xFFFF);
     },
     {u"a.txt", u""}},
    {"last entry's comment longer than its record says: the rest of it is no entry",
     [](std::string& image, const ferrule::testing::ZipLayout& l) {
       // The comment length shrinks from 60 to 2. The other 58 comment bytes stay inside the
       // directory, do not start a record, and are not counted as an entry.
       ferrule::testing::putLe16(image, l.centralHeaders[2] + field::kCentralCommentLength, 2);
     },
     {u"a.txt", u"b.txt", u"c.txt"}},
    {"last entry's record cut short by the directory's end, its signature there",
     [](std::string& image, const ferrule::testing::ZipLayout& l) {
       // Its comment's length runs past the directory, into the end record.
       ferrule::testing::putLe16(image, l.centralHeaders[2] + field::kCentralCommentLength,
                                 static_cast<std::uint16_t>(kLongComment.size() + 1));
     },
     {u"a.txt", u"b.txt", u""}},
};

TEST(ListZipEntries, DamagedEntriesAreCountedAndLeftBlank) {
  for (const auto& c : kDamageCases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    const auto path = dir.file("damaged.zip");
    ZipFixtureEntry commented = ZipFixtureEntry::file("c.txt", "3");
    commented.comment = kLongComment;
    ferrule::testing::writeZip(
        path, {ZipFixtureEntry::file("a.txt", "1"), ZipFixtureEntry::file("b.txt", "2"), commented});
    std::string image = ferrule::testing::readBytes(path);
    c.damage(image, ferrule::testing::locateRecords(image));
    ferrule::testing::writeBytes(path, image);

    // The count includes every record found, blank ones too.
    const auto all = listOrFail(path, static_cast<std::int32_t>(c.names.size()));
    ASSERT_EQ(all.size(), c.names.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (c.names[i].empty()) {
        // An unreadable record leaves its entry exactly default-constructed.
        EXPECT_EQ(all[i], ZipEntry{}) << "entry " << i;
      } else {
        EXPECT_EQ(all[i].EntryName, c.names[i]);
      }
    }
    std::vector<ZipEntry> files;
    // The blank entries and every named entry are files, since no name ends in a slash, so the
    // selection keeps them all.
    EXPECT_EQ(SelectFileEntries(all, files), static_cast<std::int32_t>(all.size()));
  }
}

// `image` with `zeros` zero bytes between its last central record and its end records, which count
// them into the directory and claim `claimedCount` entries: a directory that is mostly zeros.
std::string withZerosInTheDirectory(std::string image, std::size_t zeros, std::uint64_t claimedCount) {
  // Inserting zeros in front of the end records moves them, so every field that locates them, or
  // that sizes the directory, is rewritten after the insert.
  const ferrule::testing::ZipLayout layout = ferrule::testing::locateRecords(image);
  if (layout.zip64EndRecord) {
    const std::size_t zip64End = *layout.zip64EndRecord;
    image.insert(zip64End, zeros, '\0');
    // The directory's size is measured before the insert, from the first central record to the
    // ZIP64 end record; the zeros are added to it below.
    const std::uint64_t directorySize = zip64End - layout.centralHeaders.front();
    // In the moved ZIP64 end record both counts sit at 24 and 32 and the directory's size at 40.
    // The directory's offset at 48 stays, because the directory itself did not move.
    ferrule::testing::putLe64(image, zip64End + zeros + 24, claimedCount);
    ferrule::testing::putLe64(image, zip64End + zeros + 32, claimedCount);
    ferrule::testing::putLe64(image, zip64End + zeros + 40, directorySize + zeros);
    // The locator, right after the ZIP64 end record, gives where that record now stands.
    ferrule::testing::putLe64(image, zip64End + zeros + 56 + 8, zip64End + zeros);
  } else {
    const std::size_t end = layout.endRecord;
    image.insert(end, zeros, '\0');
    const auto directorySize = static_cast<std::uint32_t>(end - layout.centralHeaders.front());
    // The classic record's counts are 16 bits wide, so the claims used with it stay at or below
    // 65,535.
    ferrule::testing::putLe16(image, end + zeros + field::kEndEntriesOnDisk,
                              static_cast<std::uint16_t>(claimedCount));
    ferrule::testing::putLe16(image, end + zeros + field::kEndEntries,
                              static_cast<std::uint16_t>(claimedCount));
    // The classic end record's directory size field is at offset 12.
    ferrule::testing::putLe32(image, end + zeros + 12, static_cast<std::uint32_t>(directorySize + zeros));
  }
  return image;
}

TEST(ListZipEntries, TheDirectoryEndsAtTheFirstBytesThatAreNoRecord) {
  struct ZerosCase {
    const char* what;
    bool zip64;
    std::uint64_t claimedCount;
  };
  const ZerosCase cases[] = {
      {"a ZIP64 end record claiming a million entries", true, 1'000'000},
      {"a classic end record claiming 65,535", false, 65535},
      {"a classic end record claiming the one there is", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    ferrule::testing::RawZipOptions options;
    options.zip64EndRecords = c.zip64;
    const std::string image =
        ferrule::testing::rawZip({{"only.txt", "the one file", ferrule::testing::kStored, {}, {}}}, options);
    // 8192 zeros follow the one real record. Whatever count is claimed, the listing stops at the
    // first bytes that are no record and returns the one entry.
    ferrule::testing::writeBytes(dir.file("zeros.zip"), withZerosInTheDirectory(image, 8192, c.claimedCount));
    const auto all = listOrFail(dir.file("zeros.zip"), 1);
    EXPECT_EQ(all[0].EntryName, u"only.txt");
    // "the one file" is 12 bytes long.
    EXPECT_EQ(all[0].uncompressedSize, 12u);
  }
}

TEST(ListZipEntries, RecordedPositionsReachEachEntryDirectly) {
  const ScratchDir dir;
  std::vector<ZipFixtureEntry> fixture;
  for (int i = 0; i < 40; ++i) {
    ZipFixtureEntry e = ZipFixtureEntry::file("dir/file" + std::to_string(i) + ".txt", std::string(i, 'q'));
    e.comment = std::string(i % 7, 'c');
    fixture.push_back(e);
  }
  ferrule::testing::writeZip(dir.file("positions.zip"), fixture);
  const auto all = listOrFail(dir.file("positions.zip"), 40);

  // Visit the entries backwards, each by its recorded position alone.
  const std::string path = dir.file("positions.zip").string();
  // Minizip reads the archive independently here, so the positions are checked against another
  // reader.
  unzFile archive = unzOpen(path.c_str());
  ASSERT_NE(archive, nullptr);
  // Going backwards means no step can lean on the previous entry's position; each entry is reached
  // by its Position alone.
  for (std::size_t i = all.size(); i-- > 0;) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(all[i].Position.known);
    EXPECT_EQ(all[i].Position.entryNumber, i);
    const unz64_file_pos position{all[i].Position.directoryOffset, all[i].Position.entryNumber};
    ASSERT_EQ(unzGoToFilePos64(archive, &position), UNZ_OK);
    std::array<char, 257> name{};
    unz_file_info info{};
    // The buffer has 257 slots but only 256 are offered, so the last stays zero and name.data() is
    // always a terminated string.
    ASSERT_EQ(unzGetCurrentFileInfo(archive, &info, name.data(), 256, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_EQ(fromNarrow(name.data()), all[i].EntryName);
    // Entry i holds i bytes, so its size is i.
    EXPECT_EQ(info.uncompressed_size, i);
  }
  unzClose(archive);
}

TEST(ListZipEntries, CataloguesPastSixteenBitCountsAreListedWhole) {
  // 65,535 is the last count a classic end record holds; past it the count is in the ZIP64 end record.
  for (const int count : {65535, 65536}) {
    SCOPED_TRACE(count);
    const ScratchDir dir;
    std::vector<ZipFixtureEntry> fixture;
    fixture.reserve(count);
    // Empty stored entries keep an archive of this many entries small.
    for (int i = 0; i < count; ++i) fixture.push_back(ZipFixtureEntry::file(std::to_string(i), "", 0));
    ferrule::testing::writeZip(dir.file("many.zip"), fixture);
    const auto all = listOrFail(dir.file("many.zip"), count);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(all.front().EntryName, u"0");
    EXPECT_EQ(all.back().EntryName, fromNarrow(std::to_string(count - 1)));
    EXPECT_EQ(all.back().Position.entryNumber, static_cast<std::uint64_t>(count - 1));
  }
}

using ferrule::testing::RawZipEntry;
using ferrule::testing::RawZipOptions;
using ferrule::testing::Zip64Fields;

// Each entry is named by its index, so entry i's name shows it is in its right place.
std::vector<RawZipEntry> numberedEntries(int count) {
  std::vector<RawZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    entries.push_back({std::to_string(i), "", ferrule::testing::kStored, {}, {}});
  return entries;
}

struct DirectoryCase {
  const char* what;
  int records;
  RawZipOptions options;
};

TEST(ListZipEntries, ListsEveryRecordOfTheDirectoryWhateverCountTheEndRecordClaims) {
  // In the first case 65,541 wraps to 65,541 - 65,536 = 5 in a 16-bit count. In every case the
  // records, not the claimed count, decide how many entries come back.
  const DirectoryCase cases[] = {
      {"65,541 entries, the count wrapped to 5 without ZIP64 records", 65541, {}},
      {"the end record counts 3 of 10", 10, {Zip64Fields::None, false, 3, ""}},
      {"the end record counts 12 of 10", 10, {Zip64Fields::None, false, 12, ""}},
      {"the end record counts 0 of 2", 2, {Zip64Fields::None, false, 0, ""}},
      {"wrapped count behind a self-extractor's stub", 65537, {Zip64Fields::None, false, {}, "MZ stub"}},
      {"ZIP64 records behind a stub", 3, {Zip64Fields::Everything, true, {}, std::string(5000, 's')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    ferrule::testing::writeBytes(dir.file("records.zip"),
                                 ferrule::testing::rawZip(numberedEntries(c.records), c.options));
    const auto all = listOrFail(dir.file("records.zip"), c.records);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(c.records));
    // Checking only the first and the last entry is enough to show the list is whole and in order.
    for (const std::size_t i : {std::size_t{0}, all.size() - 1}) {
      EXPECT_EQ(all[i].EntryName, fromNarrow(std::to_string(i)));
      EXPECT_TRUE(all[i].Position.known);
      EXPECT_EQ(all[i].Position.entryNumber, i);
    }
  }
}

struct Zip64Case {
  const char* what;
  RawZipOptions options;
};

TEST(ListZipEntries, Zip64ExtraFieldsGiveTheTrueSizesAndOffsets) {
  const Zip64Case cases[] = {
      {"as zip -fz writes it", {Zip64Fields::SizesLikeZipFz, false, {}, ""}},
      {"every size and offset in ZIP64 fields", {Zip64Fields::Everything, true, {}, ""}},
      {"the same behind a stub", {Zip64Fields::Everything, true, {}, "#!/bin/sh\nexit 0\n"}},
  };
  const std::string text(3000, 't');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    // big.bin claims 5 << 30 bytes, 5 GiB, though it holds no data, so its size fits only in a
    // ZIP64 field.
    const std::vector<RawZipEntry> entries = {{"a.txt", text, ferrule::testing::kDeflated, {}, {}},
                                              {"big.bin", "", ferrule::testing::kStored, 5ull << 30, {}},
                                              {"b.txt", "b", ferrule::testing::kStored, {}, {}}};
    const std::string image = ferrule::testing::rawZip(entries, c.options);
    ferrule::testing::writeBytes(dir.file("zip64.zip"), image);
    const auto all = listOrFail(dir.file("zip64.zip"), 3);
    EXPECT_EQ(all[0].uncompressedSize, text.size());
    EXPECT_EQ(all[0].compressedSize, ferrule::testing::deflateRaw(text).size());
    EXPECT_EQ(all[0].localHeaderOffset, 0u);
    EXPECT_EQ(all[1].uncompressedSize, 5ull << 30);
    EXPECT_EQ(all[2].uncompressedSize, 1u);
    EXPECT_EQ(all[2].compressedSize, 1u);
    // The local headers stand where the catalogue says, counted from the ZIP's start.
    for (const ZipEntry& e : all) {
      // Adding prefix.size() turns an offset counted from the ZIP's start into one counted from
      // the file's start; each local header begins with its four-byte signature.
      EXPECT_EQ(image.substr(c.options.prefix.size() + e.localHeaderOffset, 4), "PK\x03\x04");
    }
    EXPECT_GT(all[2].localHeaderOffset, all[0].localHeaderOffset);
    // Info keeps the 32-bit field as it stands.
    EXPECT_EQ(all[0].Info.uncompressed_size, -1);
  }
}

// ZIP stores its integers little-endian, and these helpers build them the same way.
std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) {
  return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
}
// An extra field: its id, its size and its data.
std::string extraField(std::uint16_t id, const std::string& data) {
  return le16(id) + le16(static_cast<std::uint16_t>(data.size())) + data;
}
// The central copy of an extended timestamp: flags, then the modification time when bit 0 is set.
std::string timestamp(std::uint8_t flags, std::uint32_t seconds) {
  // The field's size counts the flags byte and the time, 5 bytes in all.
  return extraField(0x5455, std::string(1, static_cast<char>(flags)) + le32(seconds));
}

struct TimestampCase {
  const char* what;
  std::string extra;                      // the central record's extra field
  std::optional<std::uint32_t> expected;  // the extended modification time read from it
};

TEST(ListZipEntries, ExtendedTimestampsGiveTheModificationTime) {
  // A time is read only when flag bit 0 is set and four bytes follow inside both the field and the
  // extra data. 0x06 lacks bit 0, "\x01\x02\x03" leaves two bytes for the time, and the 7-byte cut
  // leaves three of a declared five.
  const TimestampCase cases[] = {
      {"no extra field", "", std::nullopt},
      {"modification time", timestamp(0x01, 1234567890), 1234567890},
      {"high bit set, kept as it stands", timestamp(0x07, 0xF0000000u), 0xF0000000u},
      {"flags without a modification time", extraField(0x5455, "\x06"), std::nullopt},
      {"flag set, time cut short", extraField(0x5455, "\x01\x02\x03"), std::nullopt},
      {"after another field", extraField(0x000A, std::string(8, '\0')) + timestamp(0x01, 99), 99},
      {"after a ZIP64 field", extraField(0x0001, std::string(8, '\x7f')) + timestamp(0x03, 77), 77},
      {"only the first counts", timestamp(0x01, 5) + timestamp(0x01, 6), 5},
      {"running past the extra field's end", timestamp(0x01, 42).substr(0, 7), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    ZipFixtureEntry entry = ZipFixtureEntry::file("a.txt", "text");
    entry.extraField = c.extra;
    ferrule::testing::writeZip(dir.file("times.zip"), {entry});
    const auto all = listOrFail(dir.file("times.zip"), 1);
    EXPECT_EQ(all[0].extendedModificationTime, c.expected);
    // With its high bit set the field is a time before 1970, which gives way to the DOS time.
    if (c.expected && *c.expected < 0x80000000u) {
      EXPECT_EQ(ferrule::zip::modificationTimeOf(all[0]), std::int64_t{*c.expected});
    }
    // The sizes still come through whatever the fields hold.
    EXPECT_EQ(all[0].uncompressedSize, 4u);
  }
}

TEST(ModificationTimeOf, ADosTimeIsReadAsLocalTime) {
  struct DosCase {
    const char* zone;
    std::uint16_t date;
    std::uint16_t time;
    std::int64_t expected;  // seconds since 1970 UTC
  };
  // 2024-01-01 as a DOS date: 44 years after 1980 from bit 9, month 1 from bit 5, day 1 in the low
  // five bits.
  constexpr std::uint16_t kNewYear2024 = (44 << 9) | (1 << 5) | 1;
  const DosCase cases[] = {
      {"JST-9", kNewYear2024, 0, 1704034800},  // 2023-12-31 15:00 UTC
      {"UTC0", kNewYear2024, 0, 1704067200},
      // 2009-07-15 13:45:58 in summer time, UTC+2
      {"CET-1CEST,M3.5.0,M10.5.0/3", (29 << 9) | (7 << 5) | 15, (13 << 11) | (45 << 5) | 29, 1247658358},
      {"EST5EDT,M3.2.0,M11.1.0", (0 << 9) | (1 << 5) | 1, 0, 315550800},  // 1980-01-01 05:00 UTC
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const ScopedTimeZone zone(c.zone);
    ZipEntry entry;
    // The date fills the high 16 bits of dosDate and the time the low 16.
    entry.Info.dosDate = static_cast<std::int32_t>((std::uint32_t{c.date} << 16) | c.time);
    EXPECT_EQ(ferrule::zip::modificationTimeOf(entry), c.expected);
  }
  // An extended timestamp wins over the DOS time.
  ZipEntry stamped;
  stamped.Info.dosDate = static_cast<std::int32_t>(std::uint32_t{kNewYear2024} << 16);
  stamped.extendedModificationTime = 1000;
  EXPECT_EQ(ferrule::zip::modificationTimeOf(stamped), 1000);
}

// DOS date and time in one 32-bit value, the date in the high half.
constexpr std::uint32_t dosTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // Seconds are stored halved, so an odd second is lost: 59 is kept as 29 and reads back as 58.
  return static_cast<std::uint32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
                                    (minute << 5) | (second / 2));
}

// Central European and US Eastern time with today's rules, whose zone files a machine may lack.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// Every expected time is the one `unzip` 6.0 (Debian's 6.0-28) gave the file it extracted from a ZIP
// holding these times, in the same zone.
TEST(ModificationTimeOf, GivesTheTimesUnzipSetsOnTheFilesItExtracts) {
  struct UnzipCase {
    const char* what;
    const char* zone;
    std::uint32_t dosDateTime;
    std::optional<std::uint32_t> extended;
    std::int64_t expected;  // seconds since 1970 UTC
  };
  // The odd dates come from adding the fields up rather than checking them. Day 0 of February 2000
  // is 31 January, 949276800. Month 13 of 2021 is January 2022, 1640995200. A time of 0xFFFF on
  // 2000-01-01 adds 31 h, 63 min and 62 s to 946684800, giving 946800242.
  const UnzipCase cases[] = {
      {"DOS date 0: 1979-12-31 00:00", "UTC0", 0, std::nullopt, 315446400},
      {"DOS date 0, Berlin", kBerlin, 0, std::nullopt, 315442800},
      {"DOS date 0, New York", kNewYork, 0, std::nullopt, 315464400},
      {"day 0: the day before the 1st", "UTC0", dosTime(2000, 2, 0), std::nullopt, 949276800},
      {"month 0 adds no days", "UTC0", dosTime(2020, 0, 1), std::nullopt, 1577836800},
      {"month 13 adds a year", "UTC0", dosTime(2021, 13, 1), std::nullopt, 1640995200},
      {"month 15 adds no days", "UTC0", dosTime(2021, 15, 31), std::nullopt, 1612051200},
      {"month 15 of a leap year adds its leap day", "UTC0", dosTime(2020, 15, 1), std::nullopt, 1577923200},
      {"hours, minutes and seconds past their range are added up", "UTC0", (dosTime(2000, 1, 1) | 0xFFFF),
       std::nullopt, 946800242},
      {"2100 is no leap year in itself", kBerlin, dosTime(2100, 3, 1), std::nullopt, 4107538800},
      {"but counts as one for the years after it", "UTC0", dosTime(2101, 1, 1), std::nullopt, 4134067200},
      {"summer time", kBerlin, dosTime(1990, 7, 1, 12), std::nullopt, 646826400},
      {"in the spring-forward gap", kBerlin, dosTime(2021, 3, 28, 2, 30), std::nullopt, 1616891400},
      {"the hour that comes twice: the later", kBerlin, dosTime(2021, 10, 31, 2, 30), std::nullopt,
       1635643800},
      {"in the spring-forward gap, New York", kNewYork, dosTime(2021, 3, 14, 2, 30), std::nullopt,
       1615703400},
      {"the hour that comes twice, New York", kNewYork, dosTime(2021, 11, 7, 1, 30), std::nullopt,
       1636266600},
      {"without summer time", "JST-9", dosTime(2021, 3, 28, 2, 30), std::nullopt, 1616866200},
      {"an extended timestamp wins", kBerlin, dosTime(2000, 1, 1), 1000000000, 1000000000},
      {"one before 1970 gives way to the DOS time", kBerlin, dosTime(2000, 1, 1), 0xF0000000u, 946681200},
      {"as does the earliest", kBerlin, dosTime(2000, 1, 1), 0x80000000u, 946681200},
      {"unsigned from DOS 2038-01-18 on", kBerlin, dosTime(2038, 1, 18), 0xF0000000u, 4026531840},
      {"but not the day before", kBerlin, dosTime(2038, 1, 17), 0xF0000000u, 2147295600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " in " + c.zone);
    const ScopedTimeZone zone(c.zone);
    ZipEntry entry;
    entry.Info.dosDate = static_cast<std::int32_t>(c.dosDateTime);
    entry.extendedModificationTime = c.extended;
    EXPECT_EQ(ferrule::zip::modificationTimeOf(entry), c.expected);
    // The same times in the local header, the catalogue holding others, read the same.
    ZipEntry other;
    other.Info.dosDate = static_cast<std::int32_t>(dosTime(2010, 6, 6));
    EXPECT_EQ(ferrule::zip::modificationTimeOf(other, {c.dosDateTime, c.extended}), c.expected);
  }
}

TEST(ModificationTimeOf, TheLocalHeadersExtendedTimestampWinsOverTheCataloguesOne) {
  const ScopedTimeZone zone("UTC0");
  ZipEntry entry;
  entry.extendedModificationTime = 2000000000;
  // The local header's extended time, 1000000000, wins over the catalogue's 2000000000.
  EXPECT_EQ(ferrule::zip::modificationTimeOf(entry, {dosTime(2000, 1, 1), 1000000000}), 1000000000);
  // Where the local header has none, the catalogue's is read, against the local header's DOS time.
  EXPECT_EQ(ferrule::zip::modificationTimeOf(entry, {dosTime(2000, 1, 1), std::nullopt}), 2000000000);
  entry.extendedModificationTime = 0xF0000000u;
  // 0xF0000000 read as signed is before 1970, so the local DOS time of 2000-01-01 UTC, 946684800,
  // is used instead.
  EXPECT_EQ(ferrule::zip::modificationTimeOf(entry, {dosTime(2000, 1, 1), std::nullopt}), 946684800);
  // From DOS 2038-01-18 on, the same value is read unsigned, giving 4026531840.
  EXPECT_EQ(ferrule::zip::modificationTimeOf(entry, {dosTime(2040, 1, 1), std::nullopt}), 4026531840);
}

// A catalogue that claims far more entries than it holds, in a sparse file that costs no disk: the
// directory its end records place before them holds nothing but zeros.
TEST(ListZipEntries, ACountTheDirectoryDoesNotHoldIsUnreadableAtOnce) {
  struct ClaimCase {
    const char* what;
    std::uint64_t count;
    std::uint64_t fileSize;
  };
  const ClaimCase cases[] = {
      {"2^31 - 1 entries in 99 GB", 0x7FFFFFFF, 99'000'000'000ull},
      {"5 million entries in the 230 MB they would take", 5'000'000, 5'000'000ull * 46 + 98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    const auto path = dir.file("sparse.zip");
    // 98 bytes of end records: the 56-byte ZIP64 end record, the 20-byte locator and the 22-byte
    // classic end record.
    constexpr std::uint64_t kTail = 56 + 20 + 22;
    const std::uint64_t directorySize = c.fileSize - kTail;
    std::string tail(kTail, '\0');
    ferrule::testing::putLe32(tail, 0, 0x06064b50);
    ferrule::testing::putLe64(tail, 4, 44);
    ferrule::testing::putLe64(tail, 24, c.count);
    ferrule::testing::putLe64(tail, 32, c.count);
    ferrule::testing::putLe64(tail, 40, directorySize);
    ferrule::testing::putLe64(tail, 48, 0);
    ferrule::testing::putLe32(tail, 56, 0x07064b50);
    // The locator points at the ZIP64 end record, which stands right after the zeros; the
    // directory's offset at 48 is 0.
    ferrule::testing::putLe64(tail, 56 + 8, directorySize);
    ferrule::testing::putLe32(tail, 56 + 16, 1);
    ferrule::testing::putLe32(tail, 76, 0x06054b50);
    ferrule::testing::putLe16(tail, 76 + 8, 0xFFFF);
    ferrule::testing::putLe16(tail, 76 + 10, 0xFFFF);
    ferrule::testing::putLe32(tail, 76 + 12, 0xFFFFFFFF);
    ferrule::testing::putLe32(tail, 76 + 16, 0xFFFFFFFF);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file with a hole, so 99 GB costs no disk; only the tail is ever
    // written.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.fileSize)), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(directorySize)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);

    std::u16string zipPath = pathText(path);
    std::vector<ZipEntry> entries = earlierEntries();
    EXPECT_EQ(ListZipEntries(zipPath, entries), -2);
    EXPECT_EQ(entries, earlierEntries());
  }
}

TEST(ListZipEntries, TheEndRecordIsFoundBehindAnyArchiveComment) {
  // The comment's length field allows 65,535 bytes, so the end record may start 65,557 bytes before the
  // file's end; and four bytes of a comment's tail that spell the end record's signature leave no room
  // for one there, so they are no end record.
  const struct {
    const char* what;
    std::string comment;
  } cases[] = {
      {"a comment of 65,514 bytes", std::string(65514, 'c')},
      {"a comment of 65,535 bytes", std::string(65535, 'c')},
      {"a comment ending in the end record's signature", "see PK\x05\x06 end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    // Each case's text is written as the archive comment, after the end record.
    ferrule::testing::writeZip(
        dir.file("commented.zip"),
        {ZipFixtureEntry::file("a.txt", "alpha"), ZipFixtureEntry::file("b.txt", "beta")}, c.comment);
    const auto all = listOrFail(dir.file("commented.zip"), 2);
    EXPECT_EQ(namesOf(all), (std::vector<std::u16string>{u"a.txt", u"b.txt"}));
  }
}

TEST(ListZipEntries, AnExtraFieldThatRunsPastItsRecordsExtraIsPassedOver) {
  // The last record's extra field claims 65,535 bytes where it has 4, which would reach past the file's
  // end: the record is whole, so its name, sizes and comment are read, and the field is ignored.
  ZipFixtureEntry lying = ZipFixtureEntry::file("b.txt", "beta", ferrule::testing::kStored);
  lying.extraField = std::string(
      "\xca\xfe\x04\x00"
      "abcd",
      8);
  lying.comment = "note";
  const ScratchDir dir;
  const auto path = dir.file("extra.zip");
  ferrule::testing::writeZip(path, {ZipFixtureEntry::file("a.txt", "alpha"), lying});
  std::string image = ferrule::testing::readBytes(path);
  const std::size_t record = ferrule::testing::locateRecords(image).centralHeaders[1];
  // This offset skips the 5-byte name b.txt and the 2-byte field id to reach the field's size,
  // which goes from 4 to 0xFFFF.
  ferrule::testing::putLe16(image, record + field::kCentralName + 5 + 2, 0xFFFF);
  ferrule::testing::writeBytes(path, image);
  const auto all = listOrFail(path, 2);
  EXPECT_EQ(all[1].EntryName, u"b.txt");
  EXPECT_EQ(all[1].Comment, u"note");
  EXPECT_EQ(all[1].uncompressedSize, 4u);
  EXPECT_TRUE(all[1].Position.known);
}

TEST(ListZipEntries, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  const ScratchDir dir;
  const auto fifo = dir.file("pipe.zip");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The listing runs on its own thread, so this thread can still free it if it blocks in open().
  auto listing = std::async(std::launch::async, [&] {
    std::u16string zipPath = pathText(fifo);
    std::vector<ZipEntry> entries;
    return ListZipEntries(zipPath, entries);
  });
  // A reader waiting in open() lets a writer in; had the listing waited there, this frees it (and it then
  // reads an empty file), and the wait is seen.
  bool readerWaited = false;
  while (listing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    // With O_NONBLOCK an open for writing fails while no reader has the pipe open, so success
    // means the listing was waiting as a reader.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      readerWaited = true;
      ::close(writer);
    }
  }
  // The pipe is refused as no ZIP, with -1.
  EXPECT_EQ(listing.get(), -1);
  EXPECT_FALSE(readerWaited);
}

}  // namespace
