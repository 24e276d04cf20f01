#pragma once

#include <string_view>

#include "ferrule/game_format.h"
#include "mpq/mpq_archive_builder.h"
#include "mpq/mpq_writer.h"

// How an archive is written: the rules of the game format the user chose (one row per format, with the
// file kinds of its game's archives, in game_formats.cpp), at the conversion's zlib level.
namespace ferrule::convert {

struct GameFormatRow;

// The user's ArchiveFormat made into what the writer is told: how each file is stored, and the files
// the archive adds of its own.
class ArchiveFormatRules {
 public:
  // Zlib files at `zlibLevel` (0-9); PKWARE implode has no level.
  ArchiveFormatRules(const ArchiveFormat& format, int zlibLevel);

  // Whether the archive ends with "(attributes)": the game's archives do, or the user asked for it.
  bool attributes() const { return m_attributes; }

  // How the file archived as `name` is stored, by its extension compared without regard to ASCII
  // case. Its time and CRC-32 are left unset.
  mpq::FileOptions fileOptions(std::string_view name) const;

  // The archive's own files, "(listfile)" and "(attributes)" when written, and the largest archive the
  // format's games load, as `settings` tell the archive builder.
  void describeOwnFiles(mpq::ArchiveSettings& settings) const;

 private:
  const GameFormatRow& m_game;
  int m_level;
  bool m_attributes;
};

// The extension of the last part of the archived name `name` ("\"-separated), without its dot; empty
// when that part has none.
std::string_view extensionOf(std::string_view name);

}  // namespace ferrule::convert
