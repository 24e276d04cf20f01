// A real map made by the game's editor, unpacked into a ZIP by StormLib and converted in the war3map
// format: the archive starts with the header the editor wrote, and StormLib and our reader read every
// file back byte for byte. And what a ZIP without a readable war3map.w3i gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "convert/war3map_header.h"
#include "ferrule/convert.h"
#include "ferrule/file_source.h"
#include "ferrule/narrow_text.h"
#include "mpq/mpq_reader.h"
#include "scratch/scratch_dir.h"
#include "storm/storm_oracle.h"
#include "zip/file_entries.h"
#include "zip/zip_fixture.h"

namespace {

using namespace ferrule;
namespace fixture = ferrule::testing;
using fixture::ZipFixtureEntry;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The editor-made map both War3Map tests unpack; its first 512 bytes are the header the editor
// wrote, which the converted archives must match byte for byte.
const fs::path kIceFlow = fs::path(FERRULE_WAR3MAP_MAPS) / "tft-beta-v24-ice-flow.w3x";

// A file that cannot be opened gives no bytes rather than an error; the size assertions after each
// read then fail the test instead of reading past the end.
Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One file of the map with its content, as filesOf reads it and expectHolds compares it.
struct MapFile {
  std::string name;  // as the archive names it, "\"-separated
  Bytes content;
};

// Every file of the map but the archive's own, as StormLib reads it.
std::vector<MapFile> filesOf(const fs::path& map) {
  const fixture::StormArchive archive(map);
  EXPECT_TRUE(archive.isOpen());
  std::vector<MapFile> files;
  for (const std::string& name : archive.listNames()) {
    // Names starting with "(" are the archive's own files rather than the map's, so they are
    // neither put in the ZIP nor compared.
    if (name.starts_with("(")) continue;
    const auto content = archive.readFile(name);
    // A file StormLib cannot read fails the test but is left out, so the remaining files are still
    // compared.
    EXPECT_TRUE(content) << name;
    if (content) files.push_back({name, *content});
  }
  return files;
}

// ZIP names separate folders with "/", so each backslash becomes one; expectHolds later looks
// files up by their backslash names, so the round trip also checks that the conversion gives them
// back as the map named them.
std::vector<ZipFixtureEntry> zipEntriesOf(const std::vector<MapFile>& files) {
  std::vector<ZipFixtureEntry> entries;
  for (const MapFile& file : files) {
    std::string name = file.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    entries.push_back(ZipFixtureEntry::file(name, std::string(file.content.begin(), file.content.end())));
  }
  return entries;
}

// Converts the ZIP at `zip` in the war3map format into `map`, with the entries read from the ZIP
// on disk; every other setting keeps its default.
convert::BuildOutcome convertToMap(const fs::path& zip, const fs::path& map) {
  convert::BuildSettings settings;
  settings.format.game = convert::GameFormat::War3Map;
  const auto entries = fixture::fileEntriesOf(zip);
  return convert::BuildMpqArchive({.zipPath = platform::fromNarrow(zip.string()),
                                   .fileEntries = entries,
                                   .mpqPath = platform::fromNarrow(map.string()),
                                   .settings = settings});
}

// Both readers find every file of `files` in the archive at `path`, byte for byte.
void expectHolds(const fs::path& path, const std::vector<MapFile>& files) {
  // StormLib must open the archive and flag no defects, and our reader must open it from memory;
  // only the files in `files` are compared, so other entries in the archive go unchecked.
  const fixture::StormArchive storm(path);
  ASSERT_TRUE(storm.isOpen()) << storm.openError();
  EXPECT_EQ(storm.defectFlags(), 0u);
  const Bytes bytes = fileBytes(path);
  mpq::MpqReader ours;
  ASSERT_EQ(ours.open(bytes), mpq::ReadStatus::Ok);
  for (const MapFile& file : files) {
    EXPECT_EQ(storm.readFile(file.name), std::optional(file.content)) << file.name;
    const mpq::ReadResult read = ours.read(file.name);
    EXPECT_EQ(read.status, mpq::ReadStatus::Ok) << file.name;
    EXPECT_EQ(read.bytes, file.content) << file.name;
  }
}

TEST(War3MapTest, ARealMapGetsTheHeaderItsEditorWrote) {
  fixture::ScratchDir scratch;
  const std::vector<MapFile> files = filesOf(kIceFlow);
  // At least ten files, so that the map really holds its information, strings and other content.
  ASSERT_GE(files.size(), 10u);
  // The strings and the map's information last, so that the header needs entries read out of order.
  std::vector<ZipFixtureEntry> entries = zipEntriesOf(files);
  // stable_partition keeps every other entry in its order and moves the map's information and
  // strings to the end, so the conversion has to find them after the entries before them.
  std::stable_partition(entries.begin(), entries.end(), [](const ZipFixtureEntry& e) {
    return !e.name.starts_with("war3map.w3i") && e.name != "war3map.wts";
  });
  fixture::writeZip(scratch.file("IceFlow.zip"), entries);

  const fs::path map = scratch.file("IceFlow.w3x");
  const convert::BuildOutcome outcome = convertToMap(scratch.file("IceFlow.zip"), map);
  // One added entry per map file: every file went into the archive.
  ASSERT_EQ(outcome.result(), static_cast<std::int32_t>(files.size()));
  EXPECT_EQ(outcome.mapHeaderNote, "");
  const Bytes written = fileBytes(map);
  const Bytes editors = fileBytes(kIceFlow);
  // 516 bytes: the 512-byte header and the four-byte MPQ signature that must follow it.
  ASSERT_GE(written.size(), 516u);
  // Name "Ice Flow", flags 0xcc14, 4 players, zeros to 512: as the editor wrote them.
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 512), Bytes(editors.begin(), editors.begin() + 512));
  // The MPQ signature sits right after the header, at offset 512.
  EXPECT_EQ(Bytes(written.begin() + 512, written.begin() + 516), (Bytes{'M', 'P', 'Q', 0x1A}));
  expectHolds(map, files);
  mpq::MpqReader ours;
  ASSERT_EQ(ours.open(written), mpq::ReadStatus::Ok);
  // Our reader has to find the archive behind the header, not at offset 0.
  EXPECT_EQ(ours.headerOffset(), 512u);
}

// The same map unpacked into a folder: the folder's files give the same header.
TEST(War3MapTest, ARealMapUnpackedIntoAFolderGetsTheHeaderItsEditorWrote) {
  fixture::ScratchDir scratch;
  const std::vector<MapFile> files = filesOf(kIceFlow);
  ASSERT_GE(files.size(), 10u);
  // The folder takes the map's own name, so the archive gets another name to avoid colliding with
  // it.
  const fs::path folder = scratch.file("IceFlow.w3x");
  for (const MapFile& file : files) {
    std::string name = file.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Names holding "/" put files in subfolders, which must exist before a file is written into
    // them.
    fs::create_directories((folder / name).parent_path());
    fixture::writeBytes(folder / name, std::string(file.content.begin(), file.content.end()));
  }
  const convert::FolderListing listing = convert::listFolder(platform::fromNarrow(folder.string()));
  ASSERT_EQ(listing.error, convert::FolderListError::None);
  const fs::path map = scratch.file("IceFlow.packed.w3x");
  convert::BuildRequest request;
  // The request borrows the listing's source, so `listing` must outlive the build.
  request.source = listing.source.get();
  request.mpqPath = platform::fromNarrow(map.string());
  request.settings.format.game = convert::GameFormat::War3Map;
  const convert::BuildOutcome outcome = convert::BuildMpqArchive(request);
  ASSERT_EQ(outcome.result(), static_cast<std::int32_t>(files.size()));
  EXPECT_EQ(outcome.mapHeaderNote, "");
  const Bytes written = fileBytes(map);
  const Bytes editors = fileBytes(kIceFlow);
  ASSERT_GE(written.size(), 516u);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 512), Bytes(editors.begin(), editors.begin() + 512));
  expectHolds(map, files);
}

// A folder without a war3map.w3i says so in its own words.
TEST(War3MapTest, AFolderWithoutMapInfoSaysTheFolderHoldsNone) {
  fixture::ScratchDir scratch;
  fs::create_directory(scratch.file("map"));
  fixture::writeBytes(scratch.file("map/war3map.j"), "x");
  const convert::FolderListing listing =
      convert::listFolder(platform::fromNarrow(scratch.file("map").string()));
  ASSERT_EQ(listing.error, convert::FolderListError::None);
  convert::BuildRequest request;
  request.source = listing.source.get();
  request.mpqPath = platform::fromNarrow(scratch.file("map.w3x").string());
  request.settings.format.game = convert::GameFormat::War3Map;
  const convert::BuildOutcome outcome = convert::BuildMpqArchive(request);
  // The single war3map.j is still added; only the header is left out.
  ASSERT_EQ(outcome.result(), 1);
  // The note names the folder, where the ZIP cases below name the ZIP.
  EXPECT_EQ(outcome.mapHeaderNote, "no map header: the folder holds no war3map.w3i");
}

// Without a readable war3map.w3i the archive is made as ever, from offset 0, and the result says why.
TEST(War3MapTest, NoReadableMapInfoGivesTheArchiveWithoutHeader) {
  struct Case {
    const char* label;
    std::vector<ZipFixtureEntry> entries;
    std::string note;
  };
  ZipFixtureEntry damaged = ZipFixtureEntry::file("war3map.w3i", std::string(200, 'x'));
  // A CRC that does not match the content, so reading the entry fails its checksum.
  damaged.crc = 0x12345678;
  // Each case still adds war3map.j; only the note, and the missing header, differ.
  const std::vector<Case> cases = {
      {"no war3map.w3i",
       {ZipFixtureEntry::file("war3map.j", "x")},
       "no map header: the ZIP holds no war3map.w3i"},
      {"a lying war3map.w3i",
       {ZipFixtureEntry::file("war3map.j", "x"),
        ZipFixtureEntry::file("War3Map.W3I", std::string("\x19\0\0\0", 4))},
       "no map header: war3map.w3i ends before the map's flags"},
      {"a war3map.w3i larger than any editor writes",
       {ZipFixtureEntry::file("war3map.w3i", std::string(std::size_t{1} << 20, '\0')),
        ZipFixtureEntry::file("war3map.j", "x")},
       "no map header: war3map.w3i is 1 MiB or larger, more than is read for the header"},
      {"a damaged war3map.w3i",
       {damaged, ZipFixtureEntry::file("war3map.j", "x")},
       "no map header: war3map.w3i could not be read: damaged data (checksum does not match)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fixture::ScratchDir scratch;
    fixture::writeZip(scratch.file("map.zip"), c.entries);
    const fs::path map = scratch.file("map.w3x");
    const convert::BuildOutcome outcome = convertToMap(scratch.file("map.zip"), map);
    ASSERT_GE(outcome.result(), 1);
    EXPECT_EQ(outcome.mapHeaderNote, c.note);
    const Bytes written = fileBytes(map);
    ASSERT_GE(written.size(), 4u);
    // With no header the archive begins with the MPQ signature at offset 0.
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 4), (Bytes{'M', 'P', 'Q', 0x1A}));
    // The conversion still goes through despite a bad war3map.w3i: war3map.j reads back whole.
    expectHolds(map, {{"war3map.j", Bytes{'x'}}});
  }
}

// The header is made from the war3map.w3i the archive holds: the first entry of that name, ASCII case
// ignored, that the conversion adds. An entry it leaves out (damaged, or sharing an earlier entry's data)
// takes the name from no later one.
TEST(War3MapTest, TheHeaderComesFromTheMapInfoTheArchiveHolds) {
  const Bytes roc = fileBytes(fs::path(FERRULE_WAR3MAP_MAPS) / "roc-v18.w3i");
  const Bytes reforged = fileBytes(fs::path(FERRULE_WAR3MAP_MAPS) / "reforged-v32-example-map.w3i");
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  // The 512-byte header the conversion would make from `w3i` alone, with no strings; an unreadable
  // one gives an empty result.
  const auto headerOf = [](const Bytes& w3i) {
    std::string why;
    const std::optional<convert::MapInfo> info = convert::readMapInfo(w3i, why);
    if (!info) return Bytes();
    const auto made = convert::mapHeaderFor(*info, std::nullopt);
    return Bytes(made.header->begin(), made.header->end());
  };
  // The two files must give different headers, or a case could not show which one the header came
  // from.
  ASSERT_NE(headerOf(roc), headerOf(reforged));
  ASSERT_EQ(headerOf(roc).size(), 512u);

  // `sharesDataOf` is the index of an earlier record whose data this record points at.
  const auto raw = [&](std::string name, const Bytes& content, std::optional<std::size_t> sharesDataOf = {}) {
    fixture::RawZipEntry entry;
    entry.name = std::move(name);
    entry.content = text(content);
    entry.sharesDataOf = sharesDataOf;
    return entry;
  };
  ZipFixtureEntry damaged = ZipFixtureEntry::file("war3map.w3i", text(roc));
  // The complement of the real CRC always differs from it, so this entry is certain to fail its
  // checksum.
  damaged.crc = ~fixture::crc32Of(text(roc));
  struct Case {
    const char* label;
    std::string zip;
    Bytes inArchive;  // the archive's war3map.w3i, and the header's source
  };
  // In the first case the damaged entry is left out, so the header comes from the next,
  // WAR3MAP.W3I with the reforged content, not from the last one. In the second, the entry sharing
  // war3map.txt's data is left out, so the later reforged entry gives the header even though the
  // shared data is the roc file.
  const Case cases[] = {
      {"a damaged one, then another in other case", "",  // written below with the minizip writer
       reforged},
      {"one sharing an earlier entry's data, then another",
       fixture::rawZip({raw("war3map.txt", roc), raw("war3map.w3i", {}, 0), raw("War3Map.W3I", reforged)}),
       reforged},
      {"the first of two that both read",
       fixture::rawZip({raw("WAR3MAP.W3I", roc), raw("war3map.w3i", reforged)}), roc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fixture::ScratchDir scratch;
    const fs::path zip = scratch.file("map.zip");
    // An empty `zip` marks the case written with the minizip writer, since a damaged entry needs
    // its CRC set.
    if (c.zip.empty()) {
      fixture::writeZip(zip, {ZipFixtureEntry::file("a.txt", "a"), damaged,
                              ZipFixtureEntry::file("WAR3MAP.W3I", text(reforged)),
                              ZipFixtureEntry::file("war3map.w3i", text(roc))});
    } else {
      fixture::writeBytes(zip, c.zip);
    }
    const fs::path map = scratch.file("map.w3x");
    const convert::BuildOutcome outcome = convertToMap(zip, map);
    ASSERT_GE(outcome.result(), 1);
    // The note may report something else, but never that the header is missing.
    EXPECT_FALSE(outcome.mapHeaderNote.starts_with("no map header")) << outcome.mapHeaderNote;
    const Bytes written = fileBytes(map);
    ASSERT_GE(written.size(), 512u);
    // The header must be the one made from the war3map.w3i the archive holds, and never from an
    // entry the conversion left out.
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 512), headerOf(c.inArchive));
    expectHolds(map, {{"war3map.w3i", c.inArchive}});
  }
}

// A map whose name is a string the .wts cannot give keeps the name as the .w3i gives it, and says why.
TEST(War3MapTest, AMissingStringLeavesTheNameAsTheMapInfoGivesIt) {
  const std::vector<MapFile> files = filesOf(kIceFlow);
  struct Case {
    const char* label;
    std::function<void(std::vector<ZipFixtureEntry>&)> change;
    // Holds only the start of the reason, so that it can be matched as a prefix after the name.
    std::string why;  // after "the map's name stays TRIGSTR_n: "
  };
  const auto strings = [](std::vector<ZipFixtureEntry>& entries) {
    return std::find_if(entries.begin(), entries.end(),
                        [](const auto& e) { return e.name == "war3map.wts"; });
  };
  const std::vector<Case> cases = {
      {"no such string", [&](auto& entries) { strings(entries)->content = "STRING 9999"; },
       "war3map.wts has no complete string "},
      {"no strings", [&](auto& entries) { entries.erase(strings(entries)); }, "the ZIP holds no war3map.wts"},
      {"damaged strings", [&](auto& entries) { strings(entries)->crc = 1; },
       "war3map.wts could not be read: damaged data (checksum does not match)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fixture::ScratchDir scratch;
    std::vector<ZipFixtureEntry> entries = zipEntriesOf(files);
    c.change(entries);
    fixture::writeZip(scratch.file("IceFlow.zip"), entries);
    const fs::path map = scratch.file("IceFlow.w3x");
    const convert::BuildOutcome outcome = convertToMap(scratch.file("IceFlow.zip"), map);
    // Removing war3map.wts leaves one file fewer to add, so one fewer than the map's files is
    // allowed.
    ASSERT_GE(outcome.result(), static_cast<std::int32_t>(files.size()) - 1);
    const Bytes written = fileBytes(map);
    // The name is the NUL-terminated text from offset 8 of the header.
    const std::string name(reinterpret_cast<const char*>(written.data() + 8));
    EXPECT_TRUE(name.starts_with("TRIGSTR_")) << name;
    // The note must name the very string the header keeps, followed by the case's reason.
    EXPECT_TRUE(outcome.mapHeaderNote.starts_with("the map's name stays " + name + ": " + c.why))
        << outcome.mapHeaderNote;
    const auto info =
        std::find_if(files.begin(), files.end(), [](const MapFile& f) { return f.name == "war3map.w3i"; });
    ASSERT_NE(info, files.end());
    // Whatever happens to the strings, war3map.w3i itself still reads back byte for byte.
    expectHolds(map, {*info});
  }
}

}  // namespace
