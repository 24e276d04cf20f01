#pragma once

#include <span>
#include <string_view>

#include "ferrule/game_format.h"
#include "mpq/mpq_writer.h"

// What each game format writes: one row per format, with the file kinds of its game's archives.
namespace ferrule::convert {

// The file kind for names whose extension is one of `extensions` (lower case, without the dot).
struct ExtensionRule {
  std::span<const std::string_view> extensions;
  mpq::FileOptions file;
};

struct GameFormatRules {
  GameFormat format;
  mpq::FileOptions file;                      // every file that no exception names
  std::span<const ExtensionRule> exceptions;  // the first that names the extension wins
  mpq::FileOptions internalFile;              // "(listfile)", and "(attributes)" when written
  bool attributes;                            // the game's archives end with "(attributes)"
};

const GameFormatRules& rulesFor(GameFormat format);

// The extension of the last part of the archived name `name` ("\"-separated), without its dot; empty
// when that part has none.
std::string_view extensionOf(std::string_view name);

// How `rules` store the file archived as `name` (its extension compared without regard to ASCII case),
// zlib files at `zlibLevel`. The file time is left 0.
mpq::FileOptions fileOptionsFor(const GameFormatRules& rules, std::string_view name, int zlibLevel);

// How `rules` store "(listfile)" and "(attributes)", zlib at `zlibLevel`.
mpq::FileOptions internalFileOptions(const GameFormatRules& rules, int zlibLevel);

}  // namespace ferrule::convert
