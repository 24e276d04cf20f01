#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The 512-byte header that starts a Warcraft III map (.w3m, .w3x), before its MPQ header, and where its
// values come from: the map's "war3map.w3i" (name, flags, players) and, for a name given as
// "TRIGSTR_n", string n of its "war3map.wts". Both files are the map's own and may lie: every count and
// length they state is checked against their bytes, and nothing is allocated beyond what they hold.
namespace ferrule::convert {

inline constexpr std::size_t kMapHeaderSize = 512;
// "HM3W", 4 unused bytes, the name and its NUL, the flags and the players: 17 bytes besides the name.
inline constexpr std::size_t kLongestMapHeaderName = kMapHeaderSize - 17;

// "war3map.w3i" and "war3map.wts" of this many bytes or more are not read for the header.
// An editor's .w3i is a few KiB; a .wts with every text of a large map a few MiB.
inline constexpr std::uint64_t kLargestMapInfo = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kLargestMapStrings = std::uint64_t{64} << 20;

// What "war3map.w3i" gives the header.
struct MapInfo {
  std::uint32_t formatVersion = 0;
  std::string name;  // as the file holds it: the name itself, or "TRIGSTR_n"
  std::uint32_t flags = 0;
  // The player slots a person may take: the player records of type 1 ("user"). Computer, neutral and
  // rescuable slots are left out: in the headers the editors wrote, Jurassic Park Survival (12 records:
  // 7 user, 4 computer, 1 neutral) says 7, Forest Defense (8 user, 2 computer) says 8, and maps of only
  // user slots say their count.
  std::uint32_t players = 0;
};

// Reads "war3map.w3i" in the layouts the editors wrote: format 18 (Reign of Chaos), 23 to 27 (The
// Frozen Throne; the betas' 23 and 24 lack the water tinting that 25 adds, 27 adds the game version
// after the editor version), 28 (adds the script language) and 31 to 33 (Reforged: adds the graphics
// modes and the game data version, and two more words to each player record; 32 and 33 more fields
// before the players). The name and the flags lie in the same place in every format; the player records
// follow fields that differ, so a format not listed gives no header at all. Returns nothing, with `why`
// telling it in plain English, when the file is of another format or ends, or states a count, past its bytes.
std::optional<MapInfo> readMapInfo(std::span<const std::uint8_t> w3i, std::string& why);

// The text of string `number` of a "war3map.wts": after a line "STRING <number>" (comment lines
// starting with "//" may follow), the lines between a line "{" and the next line "}", joined with CR LF,
// each without its trailing CR. A UTF-8 byte order mark at the start is skipped. Nothing when the file
// has no such string or the string has no closing "}".
std::optional<std::string> triggerString(std::span<const std::uint8_t> wts, std::uint32_t number);

// The number n of a name "TRIGSTR_n" (n one to nine decimal digits, leading zeros allowed); nothing
// for any other name.
std::optional<std::uint32_t> triggerStringNumber(std::string_view name);

// The header of a map called `name`: "HM3W", four zero bytes, the name and a NUL, the flags and the
// players as little-endian u32, zero bytes to 512. The name is cut at its first NUL and to
// kLongestMapHeaderName bytes, at the start of a UTF-8 character, so that the header always fits.
std::array<std::uint8_t, kMapHeaderSize> encodeMapHeader(std::string_view name, std::uint32_t flags,
                                                         std::uint32_t players);

// The header of the map whose "war3map.w3i" gave `info` (readMapInfo; a .w3i that cannot be read gives
// no header) and whose "war3map.wts" is `wts` (nothing when the map has none); `note` tells what is
// missing in plain English, empty when the header holds all the map gives. The rules:
// - a name "TRIGSTR_n" is string n of the .wts; when that cannot be found the name is written as the
//   .w3i holds it ("TRIGSTR_n", as the game shows a string it cannot find), and `note` says why;
// - the flags as the .w3i holds them; the players as MapInfo counts them.
// Always gives a header; `header` is optional for a caller that tells of a .w3i that could not be read.
struct MapHeaderOutcome {
  std::optional<std::array<std::uint8_t, kMapHeaderSize>> header;
  std::string note;
};
MapHeaderOutcome mapHeaderFor(const MapInfo& info, std::optional<std::span<const std::uint8_t>> wts);

}  // namespace ferrule::convert
