/*
 * Builds the JSON report of conversions by hand, as text in a std::string. appendJsonString turns
 * UTF-16 text into an escaped UTF-8 JSON string. ObjectWriter writes the members of one object and
 * is reused for nested objects through the reference that key() returns. appendEntry writes one
 * entry's object, appendConversionJson writes one conversion's object, and reportJson wraps
 * conversion objects written earlier into the top-level document. Each ObjectWriter writes '{'
 * when it is constructed and must be closed with end().
 */
#include "frontend/conversion_report.h"

#include <charconv>

#include "ferrule/narrow_text.h"
#include "ferrule/version.h"

namespace ferrule::frontend {
namespace {

// The format of the report: raised when a field changes its meaning or goes away, not when one is added.
constexpr int kReportVersion = 1;

constexpr char kHexDigits[] = "0123456789abcdef";

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'"':
        out += "\\\"";
        continue;
      case u'\\':
        out += "\\\\";
        continue;
      case u'\b':
        out += "\\b";
        continue;
      case u'\f':
        out += "\\f";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      out += "\\u";
      // Four digits, highest nibble first: 0x1F gives "001f".
      for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(c >> shift) & 0xF];
    } else if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is then
      // skipped by the ++i.
      platform::appendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
      platform::appendUtf8(out, U'\uFFFD');
    } else {
      platform::appendUtf8(out, c);
    }
  }
  out += '"';
}

void appendNumber(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars always has room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Writes the members of one JSON object, commas between them.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : m_out(out) { m_out += '{'; }
  void end() { m_out += '}'; }

  // Writes ", " before every member but the first, then the quoted name and ": ". It returns the
  // output so that the caller appends the value. The name is written unescaped, so callers pass
  // plain ASCII names.
  std::string& key(std::string_view name) {
    if (!m_first) m_out += ", ";
    m_first = false;
    m_out += '"';
    m_out += name;
    m_out += "\": ";
    return m_out;
  }
  void number(std::string_view name, std::uint64_t value) { appendNumber(key(name), value); }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void null(std::string_view name) { key(name) += "null"; }
  void ascii(std::string_view name, std::string_view value) {
    key(name) += '"';
    m_out += value;
    m_out += '"';
  }
  // `value` as a string; when it is not all text, `name` with "Hex" after it gives its narrow bytes.
  void text(std::string_view name, std::u16string_view value) {
    // holdsNonText is true only for lone surrogates, which the string shows as U+FFFD. The Hex
    // member keeps the narrow bytes, each as two lowercase digits (0xC3 gives "c3"), so the name
    // can still be told apart.
    appendJsonString(key(name), value);
    if (!holdsNonText(value)) return;
    std::string& out = key(std::string(name) + "Hex");
    out += '"';
    for (const char byte : platform::toNarrow(value)) {
      out += kHexDigits[static_cast<unsigned char>(byte) >> 4];
      out += kHexDigits[static_cast<unsigned char>(byte) & 0xF];
    }
    out += '"';
  }

 private:
  std::string& m_out;
  bool m_first = true;
};

constexpr std::string_view kNotReachedText = "not reached: the conversion stopped before this file's turn";

// Every entry object gets the same keys, with null where a value does not apply. `outcome` may be
// null, in which case no entry counts as skipped.
void appendEntry(std::string& out, const convert::FileSource& source, std::size_t index,
                 const convert::EntryRecord& record, const convert::BuildOutcome* outcome) {
  ObjectWriter object(out);
  object.number("index", static_cast<std::uint64_t>(index));
  const std::u16string name = source.name(index);
  object.text("zipName", name);
  object.text("archivedName", convert::archivedNameFor(name));
  const convert::SkippedEntry* skipped = nullptr;
  // A skipped index is used only when it lies within outcome->skipped. Otherwise the record falls
  // through to the "not reached" result instead of being read out of bounds.
  if (record.fate == convert::EntryRecord::Fate::Skipped && outcome != nullptr && record.skippedIndex >= 0 &&
      static_cast<std::size_t>(record.skippedIndex) < outcome->skipped.size()) {
    skipped = &outcome->skipped[static_cast<std::size_t>(record.skippedIndex)];
  }
  const bool added = record.fate == convert::EntryRecord::Fate::Added;
  if (added) {
    object.ascii("result", "added");
    object.null("reasonCode");
  } else if (skipped != nullptr) {
    object.ascii("result", convert::describe(*skipped));
    object.ascii("reasonCode", convert::reasonCode(skipped->reason));
  } else {
    object.ascii("result", kNotReachedText);
    object.ascii("reasonCode", "not-reached");
  }
  if (skipped != nullptr && !skipped->clashesWith.empty()) {
    object.text("clashesWith", skipped->clashesWith);
  } else {
    object.null("clashesWith");
  }
  if (added) {
    object.ascii("compression", convert::compressionName(record.compression));
    object.number("flags", record.blockFlags);
    // The array lists, in the order blockFlagNames() gives, the name of each bit set in
    // blockFlags.
    std::string& names = object.key("flagNames");
    names += '[';
    bool first = true;
    for (const convert::BlockFlagName& flag : convert::blockFlagNames()) {
      if ((record.blockFlags & flag.bit) == 0) continue;
      if (!first) names += ", ";
      first = false;
      names += '"';
      names += flag.name;
      names += '"';
    }
    names += ']';
  } else {
    object.null("compression");
    object.null("flags");
    object.null("flagNames");
  }
  object.number("sizeInZip", source.storedSize(index));
  object.number("size", source.size(index));
  // Written only for an added entry whose archived size is known.
  if (added && record.sizeInArchiveKnown) {
    object.number("sizeInArchive", record.sizeInArchive);
  } else {
    object.null("sizeInArchive");
  }
  // A folder's file has its CRC-32 once it was read and added.
  if (const std::optional<std::uint32_t> listed = source.listedCrc32(index)) {
    // The source's listed CRC-32 takes precedence over the one the build recorded.
    object.number("crc32", *listed);
  } else if (added) {
    object.number("crc32", record.crc32);
  } else {
    object.null("crc32");
  }
  object.end();
}

}  // namespace

std::string jsonString(std::u16string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

// Pairs are stepped over whole. Either half standing alone, such as D800 followed by 'a' or a DC00
// by itself, makes this true.
bool holdsNonText(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      ++i;
    } else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
      return true;
    }
  }
  return false;
}

// With no FileSource given but file entries present, a ZIP file source is built from zipPath. It
// is held in zipSource so it lives until the function returns. With neither given, entries is null
// and both filesInZip and entries are written as null.
void appendConversionJson(std::string& json, const ConversionReport& conversion) {
  const convert::BuildOutcome* outcome = conversion.outcome;
  std::unique_ptr<convert::FileSource> zipSource;
  if (conversion.source == nullptr && conversion.fileEntries != nullptr)
    zipSource = convert::zipFileSource(conversion.zipPath, *conversion.fileEntries);
  const convert::FileSource* entries = conversion.source != nullptr ? conversion.source : zipSource.get();
  ObjectWriter object(json);
  object.text("zip", conversion.zipPath);
  object.text("archive", conversion.mpqPath);
  object.ascii("format", convert::gameFormatName(conversion.format.game).name);
  object.boolean("attributesOption", conversion.format.attributes);
  object.number("status", static_cast<std::uint64_t>(conversion.status));
  // True only when an outcome exists and its error is unset.
  object.boolean("archiveWritten", outcome != nullptr && !outcome->error);
  if (outcome != nullptr && outcome->hashTableSize > 0) {
    object.number("hashTableSize", static_cast<std::uint64_t>(outcome->hashTableSize));
  } else {
    object.null("hashTableSize");
  }
  if (entries != nullptr) {
    object.number("filesInZip", entries->count());
  } else {
    object.null("filesInZip");
  }
  // Counted once the build began its archive; before that, as for a conversion refused (status 6 or
  // 11, say), nothing was added or skipped, and the counts are not known rather than 0.
  std::size_t added = 0;
  if (outcome != nullptr && outcome->hashTableSize > 0) {
    for (const convert::EntryRecord& record : outcome->entries) {
      if (record.fate == convert::EntryRecord::Fate::Added) ++added;
    }
    object.number("filesAdded", added);
    object.number("filesSkipped", outcome->skipped.size());
  } else {
    object.null("filesAdded");
    object.null("filesSkipped");
  }
  {
    // "verified" takes precedence over "not-verified". Every other case, including a null outcome,
    // gives "not-run".
    std::string& out = object.key("verification");
    ObjectWriter verification(out);
    verification.boolean("requested", conversion.verify);
    const bool notVerified = outcome != nullptr && outcome->error == convert::BuildError::NotVerified;
    if (outcome != nullptr && outcome->verified) {
      verification.ascii("result", "verified");
    } else if (notVerified) {
      verification.ascii("result", "not-verified");
    } else {
      verification.ascii("result", "not-run");
    }
    if (notVerified) {
      verification.text("firstDiffering", outcome->notVerified);
    } else {
      verification.null("firstDiffering");
    }
    verification.end();
  }
  // A Warcraft III map without its map header, or with one that lacks what the ZIP could not give.
  if (outcome != nullptr && !outcome->mapHeaderNote.empty()) {
    object.text("mapHeaderNote", platform::fromNarrow(outcome->mapHeaderNote));
  } else {
    object.null("mapHeaderNote");
  }
  if (entries == nullptr) {
    object.null("entries");
  } else {
    std::string& out = object.key("entries");
    out += '[';
    // Entries beyond the outcome's records, or every entry when there is no outcome, get this
    // default-constructed record.
    static const convert::EntryRecord kNotReached;
    for (std::size_t i = 0; i < entries->count(); ++i) {
      // Each entry goes on its own line, indented six spaces. An empty list closes at once as
      // "[]".
      out += i == 0 ? "\n      " : ",\n      ";
      const convert::EntryRecord& record =
          outcome != nullptr && i < outcome->entries.size() ? outcome->entries[i] : kNotReached;
      appendEntry(out, *entries, i, record, outcome);
    }
    out += entries->count() == 0 ? "]" : "\n    ]";
  }
  object.end();
}

// Each string in `conversions` must already be a complete JSON object; it is inserted verbatim.
// The version and the status are written as numbers.
std::string reportJson(std::span<const std::string> conversions, int status) {
  std::string json = "{\n  \"reportVersion\": ";
  appendNumber(json, kReportVersion);
  json += ",\n  \"program\": \"";
  json += kProductName;
  json += ' ';
  json += kVersionText;
  json += "\",\n  \"status\": ";
  appendNumber(json, static_cast<std::uint64_t>(status));
  json += ",\n  \"conversions\": [";
  for (std::size_t i = 0; i < conversions.size(); ++i) {
    json += i == 0 ? "\n    " : ",\n    ";
    json += conversions[i];
  }
  json += conversions.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return json;
}

}  // namespace ferrule::frontend
