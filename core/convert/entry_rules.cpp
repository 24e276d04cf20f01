/*
 * Decides whether each entry of a source becomes a file of the archive: first from what the
 * listing or ZIP catalogue says of it, then by the archive builder's name rules, then by how its
 * reading ended, and last by whether an earlier entry already took its archived name. TakenNames
 * holds those names as an open-addressed table of packed hash and entry index, probed linearly.
 * Walking entries in order and taking a name only for an entry let through makes the first entry
 * of each name win.
 */
#include "entry_rules.h"

#include "ferrule/narrow_text.h"
#include "mpq/mpq_archive_builder.h"
#include "platform/ascii_case.h"
#include "zip_file_source.h"

namespace ferrule::convert {
namespace {

// The part of a name's hash the table keeps: FNV-1a over the name in ASCII upper case, folded to 32
// bits.
std::uint32_t hashOf(std::string_view name) {
  // FNV-1a's 64-bit offset basis and prime; upper-casing each byte makes "a.txt" and "A.TXT" hash
  // alike, as holderOf's case-blind comparison needs.
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : name) {
    hash ^= static_cast<std::uint8_t>(platform::asciiUpper(c));
    hash *= 0x100000001B3u;
  }
  // The high half is XORed into the low half, so both halves of the 64-bit hash shape the 32 bits
  // kept.
  return static_cast<std::uint32_t>(hash >> 32 ^ hash);
}

}  // namespace

namespace {

// What the rules every archive applies to names say of `name`, as its source gives it.
std::optional<SkipReason> nameVerdict(const std::u16string& name) {
  // An entry with no name at all has nothing to be archived under.
  if (name.empty()) return SkipReason::Unreadable;
  // A file whose stored name is "notes/ ", trimmed, or "dir\": the archive, where "/" and "\" are one
  // separator, would hold a file named like a folder.
  if (name.back() == u'/' || name.back() == u'\\') return SkipReason::FolderName;
  // The rules judge the name in the narrow, archived form the archive would store.
  const std::string archived = platform::toNarrow(archivedNameFor(name));
  if (const std::optional<mpq::AddResult> refused = mpq::ArchiveBuilder::refusalOfName(archived, true))
    return skipReasonFor(*refused);
  return std::nullopt;
}

}  // namespace

std::optional<SkipReason> verdictBeforeReading(const FileSource& source, std::size_t index,
                                               int& systemError) {
  // A listing verdict keeps its system reason; any other outcome leaves `systemError` at 0.
  if (const std::optional<SkipReason> listed = source.listingVerdict(index, systemError)) return listed;
  systemError = 0;
  return nameVerdict(source.name(index));
}

std::optional<SkipReason> verdictBeforeReading(const zip::ZipEntry& entry) {
  if (const std::optional<SkipReason> listed = catalogueVerdict(entry)) return listed;
  return nameVerdict(entry.EntryName);
}

std::vector<ListedVerdict> verdictsBeforeReading(const FileSource& source) {
  std::vector<ListedVerdict> verdicts(source.count());
  TakenNames taken(source);
  for (std::size_t i = 0; i < source.count(); ++i) {
    ListedVerdict& verdict = verdicts[i];
    verdict.skip = verdictBeforeReading(source, i, verdict.systemError);
    // An entry left out takes no name, so a later entry of the same name can still be added.
    if (verdict.skip) continue;
    const std::string name = platform::toNarrow(archivedNameFor(source.name(i)));
    // For "a.txt" at index 0 and "A.TXT" at index 3, entry 3 gets DuplicateName with takenBy 0.
    verdict.takenBy = taken.holderOf(name);
    if (verdict.takenBy) {
      verdict.skip = SkipReason::DuplicateName;
    } else {
      taken.take(i, name);
    }
  }
  return verdicts;
}

std::optional<SkipReason> skipReasonFor(mpq::AddResult refused) {
  switch (refused) {
    case mpq::AddResult::DuplicateName:
      return SkipReason::DuplicateName;
    case mpq::AddResult::ReservedName:
      return SkipReason::ReservedName;
    case mpq::AddResult::LineBreakInName:
      return SkipReason::LineBreakInName;
    case mpq::AddResult::NameTooLong:
      return SkipReason::NameCut;
    case mpq::AddResult::EmptyName:
      return SkipReason::Unreadable;  // no name to give the file
    case mpq::AddResult::FileTooLarge:
      return SkipReason::TooLarge;
    case mpq::AddResult::ArchiveFull:
      return SkipReason::ArchiveFull;
    // Added and failures that end the work are no verdict on the file.
    default:
      return std::nullopt;
  }
}

EntryPrefetcher readEntries(std::unique_ptr<EntryReading> reading, const FileSource& source,
                            std::vector<std::size_t> toRead, bool stoppable, std::uint64_t streamedFrom) {
  // The limit is one past the largest file: a reader leaves out an entry whose size is at least
  // the limit, so a file of exactly largestFile() is still read.
  return EntryPrefetcher(std::move(reading), source, std::move(toRead),
                         mpq::ArchiveBuilder::largestFile() + 1, kReadAhead, stoppable, streamedFrom);
}

std::optional<SkipReason> verdictOnRead(const FetchedEntry& fetched) {
  if (fetched.result.end == EntryReadEnd::Skipped) return fetched.result.skip;
  return std::nullopt;
}

std::optional<std::size_t> TakenNames::holderOf(std::string_view name) const {
  // With no slot yet, the mask below would wrap around.
  if (m_slots.empty()) return std::nullopt;
  const std::uint32_t hash = hashOf(name);
  const std::size_t mask = m_slots.size() - 1;
  // Probing always stops at an empty slot, since take keeps the table at most half full.
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = m_slots[at];
    if (slot == 0) return std::nullopt;
    // A mismatched hash is passed over without rebuilding that entry's name.
    if (static_cast<std::uint32_t>(slot >> 32) != hash) continue;
    // The low 32 bits hold the index plus one, so entry 0 is stored as 1 and 0 still means empty.
    const std::size_t index = static_cast<std::uint32_t>(slot) - std::size_t{1};
    if (platform::equalIgnoringAsciiCase(platform::toNarrow(archivedNameFor(m_nameOf(index))), name))
      return index;
  }
}

void TakenNames::take(std::size_t index, std::string_view name) {
  // The table doubles before an insert would fill more than half: with 16 slots, the 8th name
  // fits, and the 9th (2*9 > 16) grows it to 32.
  if (2 * (m_taken + 1) > m_slots.size()) {
    std::vector<std::uint64_t> old = std::move(m_slots);
    m_slots.assign(std::max<std::size_t>(16, 2 * old.size()), 0);
    const std::size_t mask = m_slots.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      // Rehashing reuses the stored hash, so no name is made again.
      std::size_t at = static_cast<std::uint32_t>(slot >> 32) & mask;
      while (m_slots[at] != 0) at = (at + 1) & mask;
      m_slots[at] = slot;
    }
  }
  const std::uint32_t hash = hashOf(name);
  const std::size_t mask = m_slots.size() - 1;
  std::size_t at = hash & mask;
  while (m_slots[at] != 0) at = (at + 1) & mask;
  m_slots[at] = std::uint64_t{hash} << 32 | (static_cast<std::uint32_t>(index) + 1u);
  ++m_taken;
}

EntryVerdict verdictAfterReading(const FetchedEntry& fetched, std::string_view name,
                                 const TakenNames& taken) {
  EntryVerdict verdict;
  verdict.skip = verdictOnRead(fetched);
  if (verdict.skip) return verdict;
  // Nothing is taken here; the caller calls take once the entry is added.
  verdict.takenBy = taken.holderOf(name);
  if (verdict.takenBy) verdict.skip = SkipReason::DuplicateName;
  return verdict;
}

}  // namespace ferrule::convert
