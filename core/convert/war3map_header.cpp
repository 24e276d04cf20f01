#include "convert/war3map_header.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ferrule::convert {
namespace {

// Reads a file from its start, little-endian; every read past the end fails, and after one fails so
// do all the others.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  bool ok() const { return m_ok; }
  std::size_t left() const { return m_ok ? m_bytes.size() - m_at : 0; }

  std::uint32_t u32() {
    if (left() < 4) return fail();
    const std::uint8_t* p = m_bytes.data() + m_at;
    m_at += 4;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
  }

  void skip(std::size_t count) {
    if (left() < count) {
      fail();
      return;
    }
    m_at += count;
  }

  // A NUL-terminated string; one without its NUL fails.
  std::string_view text() {
    if (!m_ok) return {};
    const auto* begin = m_bytes.data() + m_at;
    const auto* end = m_bytes.data() + m_bytes.size();
    const auto* nul = std::find(begin, end, std::uint8_t{0});
    if (nul == end) {
      fail();
      return {};
    }
    m_at += static_cast<std::size_t>(nul - begin) + 1;
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin)};
  }

  void skipTexts(int count) {
    for (int i = 0; i < count; ++i) text();
  }

 private:
  std::uint32_t fail() {
    m_ok = false;
    return 0;
  }

  std::span<const std::uint8_t> m_bytes;
  std::size_t m_at = 0;
  bool m_ok = true;
};

// The fields between the tileset and the player records, by format: what the editors wrote, as the
// maps they saved show.
//   18: campaign background (u32), loading screen text, title, subtitle, loading screen (u32),
//       prologue text, title, subtitle.
//   23-24: loading screen background (u32), its model, text, title, subtitle, game data set (u32),
//       prologue model, text, title, subtitle, fog style (u32), fog start, end and density (3 floats),
//       fog colour (4 bytes), weather (u32), sound environment (string), light environment (1 byte).
//   25-26: and the water tinting (4 bytes).
//   27: the same; only the game version after the editor version is new.
//   28: and the script language (u32).
//   31: and the graphics modes and the game data version (2 u32).
//   32: and 8 bytes more; 33: 12 bytes more.
// Each player record: number, type, race, fixed start (u32 each), name, start x and y (2 floats), ally
// priorities low and high (2 u32); from 31 on, enemy priorities low and high (2 u32) too.
bool isKnownFormat(std::uint32_t version) {
  return version == 18 || (version >= 23 && version <= 28) || (version >= 31 && version <= 33);
}

void skipToPlayers(Cursor& in, std::uint32_t version) {
  if (version == 18) {
    in.skip(4);
    in.skipTexts(3);
    in.skip(4);
    in.skipTexts(3);
    return;
  }
  in.skip(4);
  in.skipTexts(4);
  in.skip(4);
  in.skipTexts(4);
  in.skip(4 + 12 + 4 + 4);
  in.text();
  in.skip(1);
  if (version >= 25) in.skip(4);
  if (version >= 28) in.skip(4);
  if (version >= 31) in.skip(8);
  if (version == 32) in.skip(8);
  if (version == 33) in.skip(12);
}

constexpr std::uint32_t kUserPlayer = 1;
// The fewest bytes a player record takes: four u32, an empty name, two floats and two u32.
constexpr std::size_t kSmallestPlayerRecord = 4 * 4 + 1 + 2 * 4 + 2 * 4;

std::string_view lineWithoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint32_t> decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

}  // namespace

std::optional<MapInfo> readMapInfo(std::span<const std::uint8_t> w3i, std::string& why) {
  Cursor in(w3i);
  MapInfo info;
  info.formatVersion = in.u32();
  if (!in.ok()) {
    why = "war3map.w3i is too short to hold its format version";
    return std::nullopt;
  }
  if (!isKnownFormat(info.formatVersion)) {
    why = "war3map.w3i is of format " + std::to_string(info.formatVersion) +
          ", not one the editors of Reign of Chaos (18), The Frozen Throne (23 to 27) or Reforged (28, 31 to "
          "33) write";
    return std::nullopt;
  }
  in.skip(8);                                 // saves, editor version
  if (info.formatVersion >= 27) in.skip(16);  // the game version: major, minor, patch, build
  info.name = std::string(in.text());
  in.skipTexts(3);                 // author, description, recommended players
  in.skip(8 * 4 + 4 * 4 + 2 * 4);  // camera bounds, their complements, the playable size
  info.flags = in.u32();
  in.skip(1);  // tileset
  if (!in.ok()) {
    why = "war3map.w3i ends before the map's flags";
    return std::nullopt;
  }
  skipToPlayers(in, info.formatVersion);
  const std::uint32_t records = in.u32();
  if (!in.ok()) {
    why = "war3map.w3i ends before its player records";
    return std::nullopt;
  }
  // A count the bytes left cannot hold is refused before any record is read.
  if (records > in.left() / kSmallestPlayerRecord) {
    why = "war3map.w3i states " + std::to_string(records) + " player records, more than its bytes hold";
    return std::nullopt;
  }
  for (std::uint32_t i = 0; i < records; ++i) {
    in.skip(4);
    const std::uint32_t type = in.u32();
    in.skip(8);
    in.text();
    in.skip(16);
    if (info.formatVersion >= 31) in.skip(8);
    if (type == kUserPlayer) ++info.players;
  }
  if (!in.ok()) {
    why = "war3map.w3i ends inside its player records";
    return std::nullopt;
  }
  return info;
}

std::optional<std::uint32_t> triggerStringNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "TRIGSTR_";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  return decimal(name.substr(kPrefix.size()));
}

std::optional<std::string> triggerString(std::span<const std::uint8_t> wts, std::uint32_t number) {
  std::string_view text(reinterpret_cast<const char*>(wts.data()), wts.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Where it stands: looking for "STRING <number>", then for its "{", then inside it.
  enum class State { Seeking, Opening, Inside } state = State::Seeking;
  std::string found;
  bool firstLine = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = lineWithoutCr(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const std::string_view bare = trimmed(line);
    switch (state) {
      case State::Seeking:
        if (bare.starts_with("STRING ") && decimal(trimmed(bare.substr(7))) == number) state = State::Opening;
        break;
      case State::Opening:
        if (bare == "{") {
          state = State::Inside;
        } else if (!bare.empty() && !bare.starts_with("//")) {
          state = State::Seeking;  // a "STRING" line with no text after it
        }
        break;
      case State::Inside:
        if (bare == "}") return found;
        if (!firstLine) found += "\r\n";
        found += line;
        firstLine = false;
        break;
    }
  }
  return std::nullopt;
}

std::array<std::uint8_t, kMapHeaderSize> encodeMapHeader(std::string_view name, std::uint32_t flags,
                                                         std::uint32_t players) {
  name = name.substr(0, name.find('\0'));
  if (name.size() > kLongestMapHeaderName) {
    std::size_t cut = kLongestMapHeaderName;
    // Back to the start of a UTF-8 character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<std::uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  std::array<std::uint8_t, kMapHeaderSize> header{};
  std::memcpy(header.data(), "HM3W", 4);
  std::memcpy(header.data() + 8, name.data(), name.size());
  std::size_t at = 8 + name.size() + 1;
  for (const std::uint32_t value : {flags, players}) {
    for (int shift = 0; shift < 32; shift += 8) header[at++] = static_cast<std::uint8_t>(value >> shift);
  }
  return header;
}

MapHeaderOutcome mapHeaderFor(const MapInfo& info, std::optional<std::span<const std::uint8_t>> wts) {
  MapHeaderOutcome outcome;
  std::string name = info.name;
  if (const std::optional<std::uint32_t> number = triggerStringNumber(name)) {
    std::optional<std::string> text;
    if (!wts) {
      outcome.note = "the map's name stays " + name + ": there is no war3map.wts";
    } else if (!(text = triggerString(*wts, *number))) {
      outcome.note =
          "the map's name stays " + name + ": war3map.wts has no complete string " + std::to_string(*number);
    } else {
      name = std::move(*text);
    }
  }
  outcome.header = encodeMapHeader(name, info.flags, info.players);
  return outcome;
}

}  // namespace ferrule::convert
