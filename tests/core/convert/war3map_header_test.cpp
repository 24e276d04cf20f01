// The Warcraft III map header's values read from real war3map.w3i and war3map.wts files of every editor
// generation, compared with the headers the editors wrote, and from files that lie.

#include "convert/war3map_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ferrule::convert;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes fileBytes(const std::string& name) {
  std::ifstream in(fs::path(FERRULE_WAR3MAP_MAPS) / name, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + name);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::span<const std::uint8_t> spanOf(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// The header made of a .w3i and a .wts (nothing when the map has none) as the conversion makes it: the
// .w3i read by readMapInfo, which says why when it cannot be, then the header made by mapHeaderFor.
MapHeaderOutcome headerOf(const Bytes& w3i, const std::optional<Bytes>& wts) {
  MapHeaderOutcome made;
  const std::optional<MapInfo> info = readMapInfo(spanOf(w3i), made.note);
  if (!info) return made;
  return mapHeaderFor(*info, wts ? std::optional(spanOf(*wts)) : std::nullopt);
}

struct RealMapInfo {
  const char* file;
  std::uint32_t version;
  const char* name;
  std::uint32_t flags;
  std::uint32_t players;
};

class RealMapInfoTest : public ::testing::TestWithParam<RealMapInfo> {};

// Name, flags and the user slots of each editor generation's .w3i, as the files hold them.
TEST_P(RealMapInfoTest, ReadsTheEditorsLayout) {
  const RealMapInfo& expected = GetParam();
  std::string why;
  const std::optional<MapInfo> info = readMapInfo(spanOf(fileBytes(expected.file)), why);
  ASSERT_TRUE(info) << why;
  EXPECT_EQ(info->formatVersion, expected.version);
  EXPECT_EQ(info->name, expected.name);
  EXPECT_EQ(info->flags, expected.flags);
  EXPECT_EQ(info->players, expected.players);
}

INSTANTIATE_TEST_SUITE_P(
    EveryEditor, RealMapInfoTest,
    ::testing::Values(RealMapInfo{"roc-v18.w3i", 18, "TRIGSTR_015", 0x9c78, 10},
                      RealMapInfo{"tft-v25-forest-defense.w3i", 25, "Forest Defense 0.18w", 0x1e478, 8},
                      RealMapInfo{"tft-v25-jurassic-park.w3i", 25, "TRIGSTR_001", 0xdd78, 7},
                      RealMapInfo{"tft-v27-gold-rush.w3i", 27, "TRIGSTR_001", 0xdc14, 8},
                      RealMapInfo{"reforged-v28-new-lua-map.w3i", 28, "TRIGSTR_001", 0x9c14, 1},
                      RealMapInfo{"reforged-v31-gods-arena.w3i", 31, "Gods' Arena v0.16.1 Beta", 0xdc69, 8},
                      RealMapInfo{"reforged-v32-example-map.w3i", 32, "TRIGSTR_001", 0x289c10, 1},
                      RealMapInfo{"reforged-v33-example-map.w3i", 33, "TRIGSTR_001", 0x289c10, 1}),
    [](const ::testing::TestParamInfo<RealMapInfo>& param) {
      std::string name = param.param.file;
      name.resize(name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// The header made from a map's .w3i and .wts is byte for byte the one its editor wrote.
TEST(MapHeaderTest, IsTheHeaderTheEditorWrote) {
  for (const std::string map : {"tft-v25-jurassic-park", "tft-v25-forest-defense"}) {
    SCOPED_TRACE(map);
    const Bytes w3i = fileBytes(map + ".w3i");
    std::optional<Bytes> wts;
    if (fs::exists(fs::path(FERRULE_WAR3MAP_MAPS) / (map + ".wts"))) wts = fileBytes(map + ".wts");
    const MapHeaderOutcome made = headerOf(w3i, wts);
    ASSERT_TRUE(made.header) << made.note;
    EXPECT_EQ(made.note, "");
    EXPECT_EQ(Bytes(made.header->begin(), made.header->end()), fileBytes(map + ".header"));
  }
}

TEST(MapHeaderTest, TakesTriggerStringNamesFromTheStrings) {
  struct Case {
    const char* map;
    const char* name;
  };
  for (const Case& c : {Case{"tft-v27-gold-rush", "Gold Rush"},
                        Case{"reforged-v28-new-lua-map", "Just another Warcraft III map"},
                        Case{"reforged-v33-example-map", "Just another Warcraft III map"}}) {
    SCOPED_TRACE(c.map);
    const Bytes w3i = fileBytes(std::string(c.map) + ".w3i");
    const Bytes wts = fileBytes(std::string(c.map) + ".wts");
    const MapHeaderOutcome made = headerOf(w3i, wts);
    ASSERT_TRUE(made.header) << made.note;
    EXPECT_EQ(made.note, "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(made.header->data() + 8)), c.name);
  }
}

TEST(MapHeaderTest, Layout) {
  const auto header = encodeMapHeader("Map", 0x01020304, 12);
  const Bytes expected = bytesOf(std::string_view("HM3W\0\0\0\0Map\0\x04\x03\x02\x01\x0c\0\0\0", 20));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), header.begin()));
  EXPECT_TRUE(std::all_of(header.begin() + 20, header.end(), [](std::uint8_t b) { return b == 0; }));
}

// A name too long for 512 bytes is cut at the start of a UTF-8 character, and one holding a NUL at
// the NUL: the flags and players always follow the name's own NUL inside the header.
TEST(MapHeaderTest, NamesAreCutToFit) {
  struct Case {
    std::string name;
    std::string written;
  };
  const std::string longAscii(600, 'a');
  std::string longUtf8(kLongestMapHeaderName - 1, 'a');
  longUtf8 += "\xC3\xA9\xC3\xA9";  // "éé": the first straddles the limit
  for (const Case& c : {Case{longAscii, std::string(kLongestMapHeaderName, 'a')},
                        Case{longUtf8, std::string(kLongestMapHeaderName - 1, 'a')},
                        Case{std::string("two\0parts", 9), "two"}, Case{"", ""}}) {
    const auto header = encodeMapHeader(c.name, 0xAABBCCDD, 0x11223344);
    const auto* name = reinterpret_cast<const char*>(header.data() + 8);
    EXPECT_EQ(std::string(name, strnlen(name, kMapHeaderSize - 8)), c.written);
    const std::size_t after = 8 + c.written.size() + 1;
    ASSERT_LE(after + 8, kMapHeaderSize);
    EXPECT_EQ(header[after], 0xDD);
    EXPECT_EQ(header[after + 7], 0x11);
  }
}

TEST(TriggerStringTest, FindsTheTextOfItsNumber) {
  struct Case {
    const char* label;
    std::string wts;
    std::uint32_t number;
    std::optional<std::string> text;
  };
  const std::string two =
      "STRING 1\r\n{\r\nfirst\r\n}\r\n\r\nSTRING 2\r\n// a comment\r\n{\r\nline one\r\nline two\r\n}\r\n";
  const std::vector<Case> cases = {
      {"first", two, 1, "first"},
      {"with a comment and two lines", two, 2, "line one\r\nline two"},
      {"absent", two, 3, std::nullopt},
      {"byte order mark and LF only", "\xEF\xBB\xBFSTRING 7\n{\nseven\n}\n", 7, "seven"},
      {"no closing brace", "STRING 1\r\n{\r\nnever closed\r\n", 1, std::nullopt},
      {"no opening brace", "STRING 1\r\ntext\r\nSTRING 2\r\n{\r\nx\r\n}\r\n", 1, std::nullopt},
      {"empty text", "STRING 1\r\n{\r\n}\r\n", 1, ""},
      {"number 10 is not 1", "STRING 10\r\n{\r\nten\r\n}\r\n", 1, std::nullopt},
      {"empty file", "", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(triggerString(spanOf(bytesOf(c.wts)), c.number), c.text);
  }
}

TEST(TriggerStringTest, NumbersOfNames) {
  EXPECT_EQ(triggerStringNumber("TRIGSTR_001"), 1u);
  EXPECT_EQ(triggerStringNumber("TRIGSTR_123456789"), 123456789u);
  EXPECT_EQ(triggerStringNumber("TRIGSTR_1234567890"), std::nullopt);  // more than nine digits
  EXPECT_EQ(triggerStringNumber("TRIGSTR_"), std::nullopt);
  EXPECT_EQ(triggerStringNumber("TRIGSTR_1a"), std::nullopt);
  EXPECT_EQ(triggerStringNumber("My Map"), std::nullopt);
}

// What a .w3i that lies gives: no header and why, or the header with the name it holds.
TEST(MapHeaderTest, LyingFilesGiveAReasonNeverACrash) {
  const Bytes real = fileBytes("tft-v25-jurassic-park.w3i");
  const Bytes wts = fileBytes("tft-v25-jurassic-park.wts");
  auto withVersion = [&](std::uint32_t version) {
    Bytes b = real;
    std::memcpy(b.data(), &version, 4);
    return b;
  };
  // The player count's place in the real file: after the records it says there are 12 of.
  std::string why;
  ASSERT_TRUE(readMapInfo(spanOf(real), why));
  Bytes hugeCount = real;
  {
    // The count is the last u32 before the first record, whose number is 0 and type 1.
    const Bytes firstRecord = {0, 0, 0, 0, 1, 0, 0, 0};
    const auto at =
        std::search(hugeCount.begin() + 100, hugeCount.end(), firstRecord.begin(), firstRecord.end());
    ASSERT_NE(at, hugeCount.end());
    ASSERT_EQ(*(at - 4), 12);
    std::fill(at - 4, at, 0xFF);
  }
  Bytes nameWithoutNul = bytesOf(std::string("\x19\0\0\0\0\0\0\0\0\0\0\0TRIGSTR_001", 23));
  struct Case {
    const char* label;
    Bytes w3i;
    std::optional<Bytes> wts;
    bool header;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"empty", {}, wts, false, "war3map.w3i is too short to hold its format version"},
      {"unknown format", withVersion(29), wts, false,
       "war3map.w3i is of format 29, not one the editors of Reign of Chaos (18), The Frozen Throne (23 to "
       "27) "
       "or Reforged (28, 31 to 33) write"},
      {"name without its NUL", nameWithoutNul, wts, false, "war3map.w3i ends before the map's flags"},
      {"huge player count", hugeCount, wts, false,
       "war3map.w3i states 4294967295 player records, more than its bytes hold"},
      {"cut inside the players", Bytes(real.begin(), real.begin() + 450), wts, false,
       "war3map.w3i states 12 player records, more than its bytes hold"},
      {"no strings", real, std::nullopt, true, "the map's name stays TRIGSTR_001: there is no war3map.wts"},
      {"string missing", real, bytesOf("STRING 2\r\n{\r\nx\r\n}\r\n"), true,
       "the map's name stays TRIGSTR_001: war3map.wts has no complete string 1"},
      {"string without its end brace", real, bytesOf("STRING 1\r\n{\r\nJurassic"), true,
       "the map's name stays TRIGSTR_001: war3map.wts has no complete string 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const MapHeaderOutcome made = headerOf(c.w3i, c.wts);
    EXPECT_EQ(made.header.has_value(), c.header);
    if (!c.note.empty()) {
      EXPECT_EQ(made.note, c.note);
    }
    EXPECT_FALSE(made.note.empty());
    if (made.header) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(made.header->data() + 8)), "TRIGSTR_001");
    }
  }
  // Every prefix of every real file: each gives its header or says why not.
  for (const char* file : {"roc-v18.w3i", "tft-v25-jurassic-park.w3i", "reforged-v31-gods-arena.w3i",
                           "reforged-v33-example-map.w3i"}) {
    const Bytes whole = fileBytes(file);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      std::string reason;
      const auto info = readMapInfo(std::span(whole.data(), size), reason);
      EXPECT_TRUE(info || !reason.empty()) << file << " cut to " << size;
    }
  }
}

}  // namespace
