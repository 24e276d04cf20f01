#pragma once

#include <optional>
#include <span>
#include <string_view>

// The games an archive can be made for. Each game's own reader knows only the compression methods and
// file flags of its era, so the conversion picks them by the game: one format per family of games.
namespace ferrule::convert {

enum class GameFormat {
  Classic,    // zlib, encrypted: Warcraft III and every later game (the default)
  StarCraft,  // PKWARE DCL implode, encrypted with the fix key
  Diablo2,    // as StarCraft, the game's data files unencrypted
  Diablo,     // the oldest kind: imploded whole sectors without a mask byte
  War3Map,    // zlib, unencrypted, with "(attributes)", as the World Editor writes maps
  Wow,        // zlib, unencrypted, with "(attributes)"
};

struct GameFormatName {
  GameFormat format;
  std::string_view name;   // as the command line takes it: "starcraft"
  std::string_view games;  // who reads it: "StarCraft, Brood War, Warcraft II BNE"
};

// Every format, the default first, in the order the front ends list them.
std::span<const GameFormatName> gameFormatNames();

// The names of `format`.
const GameFormatName& gameFormatName(GameFormat format);

// The format called `name`, ASCII case ignored; nothing for a name that is none of them.
std::optional<GameFormat> gameFormatNamed(std::string_view name);

// How BuildMpqArchive writes an archive.
struct ArchiveFormat {
  GameFormat game = GameFormat::Classic;
  // Ends the archive with "(attributes)" (CRC32, file time and MD5 of every file) also where the game's
  // format leaves it out.
  bool attributes = false;
};

}  // namespace ferrule::convert
