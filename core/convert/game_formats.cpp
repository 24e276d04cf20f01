#include "convert/game_formats.h"

#include <algorithm>
#include <array>
#include <span>

#include "platform/ascii_case.h"

namespace ferrule::convert {

// The file kind for names whose extension is one of `extensions` (lower case, without the dot).
struct ExtensionRule {
  std::span<const std::string_view> extensions;
  mpq::FileOptions file;
};

// What each game format writes.
struct GameFormatRow {
  GameFormat format;
  mpq::FileOptions file;                      // every file that no exception names
  std::span<const ExtensionRule> exceptions;  // the first that names the extension wins
  mpq::FileOptions internalFile;              // "(listfile)", and "(attributes)" when written
  bool attributes;                            // the game's archives end with "(attributes)"
};

namespace {

using mpq::Compression;
using mpq::FileOptions;
using mpq::kFileAdjustKey;
using mpq::kFileCompress;
using mpq::kFileEncrypted;
using mpq::kFileImplode;

constexpr GameFormatName kNames[] = {
    {GameFormat::Classic, "classic", "Warcraft III and every later game"},
    {GameFormat::StarCraft, "starcraft", "StarCraft, Brood War, Warcraft II BNE"},
    {GameFormat::Diablo2, "diablo2", "Diablo II, Lord of Destruction"},
    {GameFormat::Diablo, "diablo", "Diablo, Hellfire"},
    {GameFormat::War3Map, "war3map", "Warcraft III and The Frozen Throne maps"},
    {GameFormat::Wow, "wow", "World of Warcraft 1.x"},
};

// The level of a zlib kind is the conversion's; PKWARE implode has none.
constexpr FileOptions kZlibEncrypted{kFileCompress | kFileEncrypted, Compression::Zlib, 9, 0};
constexpr FileOptions kZlibEncryptedFixKey{kFileCompress | kFileEncrypted | kFileAdjustKey, Compression::Zlib,
                                           9, 0};
constexpr FileOptions kZlib{kFileCompress, Compression::Zlib, 9, 0};
// Each sector with the mask byte 0x08 and a DCL stream.
constexpr FileOptions kPkware{kFileCompress, Compression::Pkware, 9, 0};
constexpr FileOptions kPkwareEncryptedFixKey{kFileCompress | kFileEncrypted | kFileAdjustKey,
                                             Compression::Pkware, 9, 0};
// Each sector a bare DCL stream, the only compressed kind the oldest reader knows.
constexpr FileOptions kImplodeEncrypted{kFileImplode | kFileEncrypted, Compression::Pkware, 9, 0};
constexpr FileOptions kEncrypted{kFileEncrypted, Compression::None, 9, 0};
constexpr FileOptions kStored{0, Compression::None, 9, 0};

// Video and archives inside the archive are compressed already; the games stream them as they are.
constexpr std::string_view kVideoAndArchives[] = {"smk", "bik", "mpq"};
constexpr ExtensionRule kStarCraftExceptions[] = {{kVideoAndArchives, kStored}};

// The game reads its tables and graphics unencrypted. Sound (.wav) keeps the default kind: PKWARE
// implode is lossless, where the games' own archives used lossy ADPCM.
constexpr std::string_view kDiablo2DataFiles[] = {"txt", "tbl", "d2",  "dc6", "dcc", "cof", "dt1",
                                                  "ds1", "pl2", "dn1", "map", "key", "dat", "ico"};
constexpr ExtensionRule kDiablo2Exceptions[] = {{kDiablo2DataFiles, kPkware}};

constexpr std::string_view kDiabloSoundAndArchives[] = {"wav", "mpq"};
constexpr std::string_view kDiabloVideo[] = {"smk", "bik"};
constexpr ExtensionRule kDiabloExceptions[] = {{kDiabloSoundAndArchives, kEncrypted},
                                               {kDiabloVideo, kStored}};

constexpr std::string_view kWowMusic[] = {"mp3"};
constexpr ExtensionRule kWowExceptions[] = {{kWowMusic, kStored}};

// In the order of GameFormat.
constexpr GameFormatRow kRules[] = {
    {GameFormat::Classic, kZlibEncrypted, {}, kZlibEncryptedFixKey, false},
    {GameFormat::StarCraft, kPkwareEncryptedFixKey, kStarCraftExceptions, kPkware, false},
    {GameFormat::Diablo2, kPkwareEncryptedFixKey, kDiablo2Exceptions, kPkware, false},
    // The game never reads "(listfile)"; it is written for the tools, as a file the game could read.
    {GameFormat::Diablo, kImplodeEncrypted, kDiabloExceptions, kImplodeEncrypted, false},
    {GameFormat::War3Map, kZlib, {}, kZlib, true},
    {GameFormat::Wow, kZlib, kWowExceptions, kZlib, true},
};

static_assert(std::size(kNames) == std::size(kRules));

const GameFormatRow& rowFor(GameFormat format) {
  for (const GameFormatRow& row : kRules) {
    if (row.format == format) return row;
  }
  return kRules[0];
}

FileOptions atLevel(FileOptions options, int zlibLevel) {
  if (options.compression == Compression::Zlib) options.level = zlibLevel;
  return options;
}

}  // namespace

std::span<const GameFormatName> gameFormatNames() { return kNames; }

const GameFormatName& gameFormatName(GameFormat format) {
  for (const GameFormatName& name : kNames) {
    if (name.format == format) return name;
  }
  return kNames[0];
}

std::optional<GameFormat> gameFormatNamed(std::string_view name) {
  for (const GameFormatName& known : kNames) {
    if (platform::equalIgnoringAsciiCase(known.name, name)) return known.format;
  }
  return std::nullopt;
}

std::string_view extensionOf(std::string_view name) {
  const std::size_t partStart = name.find_last_of('\\');
  const std::string_view part = partStart == std::string_view::npos ? name : name.substr(partStart + 1);
  const std::size_t dot = part.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : part.substr(dot + 1);
}

ArchiveFormatRules::ArchiveFormatRules(const ArchiveFormat& format, int zlibLevel)
    : m_game(rowFor(format.game)), m_level(zlibLevel), m_attributes(format.attributes || m_game.attributes) {}

mpq::FileOptions ArchiveFormatRules::fileOptions(std::string_view name) const {
  const std::string_view extension = extensionOf(name);
  if (!extension.empty()) {
    for (const ExtensionRule& rule : m_game.exceptions) {
      if (std::ranges::any_of(rule.extensions, [&](std::string_view known) {
            return platform::equalIgnoringAsciiCase(known, extension);
          })) {
        return atLevel(rule.file, m_level);
      }
    }
  }
  return atLevel(m_game.file, m_level);
}

void ArchiveFormatRules::describeOwnFiles(mpq::ArchiveSettings& settings) const {
  settings.listFile = atLevel(m_game.internalFile, m_level);
  settings.attributes = m_attributes ? mpq::kAttributesAll : 0;
  settings.attributesFile = atLevel(m_game.internalFile, m_level);
}

}  // namespace ferrule::convert
