#include "convert/game_formats.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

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
  GameLimits limits;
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

// The Storm of the 1996-2002 games reads positions as signed 32-bit numbers.
constexpr std::uint64_t kSigned32Archive = 0x7FFFFFFF;
constexpr GameLimits kClassicLimits{mpq::kMaxArchiveSize, mpq::kMaxHashTableSize,
                                    "the archive would pass 4 GiB, the most the MPQ format holds",
                                    "the writer makes"};
constexpr GameLimits kStarCraftLimits{
    kSigned32Archive, mpq::kMaxHashTableSize,
    "the archive would pass 2 GiB, the most StarCraft, Brood War, Warcraft II BNE load", "the writer makes"};
constexpr GameLimits kDiablo2Limits{
    kSigned32Archive, mpq::kMaxHashTableSize,
    "the archive would pass 2 GiB, the most Diablo II, Lord of Destruction load", "the writer makes"};
constexpr GameLimits kDiabloLimits{kSigned32Archive, mpq::kMaxHashTableSize,
                                   "the archive would pass 2 GiB, the most Diablo, Hellfire load",
                                   "the writer makes"};
constexpr GameLimits kWar3MapLimits{
    kSigned32Archive, mpq::kMaxHashTableSize,
    "the archive would pass 2 GiB, the most Warcraft III and The Frozen Throne load", "the writer makes"};
// The client refuses a hash table of more than 65,536 entries; it reads v1 archives up to 4 GiB.
constexpr GameLimits kWowLimits{mpq::kMaxArchiveSize, 65536,
                                "the archive would pass 4 GiB, the most World of Warcraft 1.x loads",
                                "World of Warcraft 1.x loads"};

// In the order of GameFormat.
constexpr GameFormatRow kRules[] = {
    {GameFormat::Classic, kZlibEncrypted, {}, kZlibEncryptedFixKey, false, kClassicLimits},
    {GameFormat::StarCraft, kPkwareEncryptedFixKey, kStarCraftExceptions, kPkware, false, kStarCraftLimits},
    {GameFormat::Diablo2, kPkwareEncryptedFixKey, kDiablo2Exceptions, kPkware, false, kDiablo2Limits},
    // The game never reads "(listfile)"; it is written for the tools, as a file the game could read.
    {GameFormat::Diablo, kImplodeEncrypted, kDiabloExceptions, kImplodeEncrypted, false, kDiabloLimits},
    {GameFormat::War3Map, kZlib, {}, kZlib, true, kWar3MapLimits},
    {GameFormat::Wow, kZlib, kWowExceptions, kZlib, true, kWowLimits},
};

static_assert(std::size(kNames) == std::size(kRules));

const GameFormatRow& rowFor(GameFormat format) {
  for (const GameFormatRow& row : kRules) {
    if (row.format == format) return row;
  }
  return kRules[0];
}

// `n` with a comma between each group of three digits: "65,536".
std::string withThousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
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

const GameLimits& gameLimitsOf(GameFormat format) { return rowFor(format).limits; }

std::int64_t mostFilesFor(const ArchiveFormat& format) {
  const GameFormatRow& row = rowFor(format.game);
  const int ownFiles = 1 + (format.attributes || row.attributes ? 1 : 0);
  return std::int64_t{row.limits.largestHashTable} - ownFiles;
}

std::string tooManyFilesText(const ArchiveFormat& format, std::int64_t fileCount) {
  const GameLimits& limits = gameLimitsOf(format.game);
  const bool attributes = format.attributes || rowFor(format.game).attributes;
  return withThousands(static_cast<std::uint64_t>(std::max<std::int64_t>(fileCount, 0))) +
         " files, and the archive's own \"(listfile)\"" + (attributes ? " and \"(attributes)\"" : "") +
         ", pass the hash table of " + withThousands(limits.largestHashTable) + " entries, the most " +
         limits.hashTableHolder + "; " + withThousands(static_cast<std::uint64_t>(mostFilesFor(format))) +
         " files at most";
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
  settings.maxArchiveSize = m_game.limits.largestArchive;
}

}  // namespace ferrule::convert
