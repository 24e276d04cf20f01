#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// What the games of a format load: the writer keeps every archive of the format within it.
struct GameLimits {
  // Bytes from the MPQ header to the end of its last table. The Storm of the 1996-2002 games reads
  // positions as signed 32-bit numbers (2 GiB less one byte); the v1 format itself places tables up to
  // 4 GiB less one byte.
  std::uint64_t largestArchive;
  // Slots of the hash table: World of Warcraft 1.x refuses more than 65,536; the writer's own maximum
  // for the others.
  std::uint32_t largestHashTable;
  // Why a file that would carry the archive past `largestArchive` is skipped, naming the limit and who
  // sets it: "the archive would pass 2 GiB, the most StarCraft, Brood War, Warcraft II BNE load".
  const char* archiveFullText;
  // Who holds the hash table to `largestHashTable`, after "the most": "World of Warcraft 1.x loads".
  const char* hashTableHolder;
};

// The limits of `format`.
const GameLimits& gameLimitsOf(GameFormat format);

// How BuildMpqArchive writes an archive.
struct ArchiveFormat {
  GameFormat game = GameFormat::Classic;
  // Ends the archive with "(attributes)" (CRC32, file time and MD5 of every file) also where the game's
  // format leaves it out.
  bool attributes = false;
};

// The most file entries a ZIP may hold to be converted into one archive of `format`: the largest hash
// table of its games, less the archive's own "(listfile)" and, where written, "(attributes)".
std::int64_t mostFilesFor(const ArchiveFormat& format);

// Why a ZIP of `fileCount` file entries, more than mostFilesFor(format), is refused: "65,537 files, and
// the archive's own "(listfile)" and "(attributes)", pass the hash table of 65,536 entries, the most World
// of Warcraft 1.x loads; 65,534 files at most".
std::string tooManyFilesText(const ArchiveFormat& format, std::int64_t fileCount);

}  // namespace ferrule::convert
