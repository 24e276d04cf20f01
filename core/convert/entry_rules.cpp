#include "entry_rules.h"

#include "ferrule/narrow_text.h"
#include "mpq/mpq_archive_builder.h"
#include "platform/ascii_case.h"

namespace ferrule::convert {
namespace {

// The part of a name's hash the table keeps: FNV-1a over the name in ASCII upper case, folded to 32
// bits.
std::uint32_t hashOf(std::string_view name) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : name) {
    hash ^= static_cast<std::uint8_t>(platform::asciiUpper(c));
    hash *= 0x100000001B3u;
  }
  return static_cast<std::uint32_t>(hash >> 32 ^ hash);
}

SkipReason reasonFor(zip::EntryReadStatus status) {
  switch (status) {
    case zip::EntryReadStatus::Encrypted:
      return SkipReason::Encrypted;
    case zip::EntryReadStatus::MethodNotSupported:
      return SkipReason::MethodNotSupported;
    case zip::EntryReadStatus::TooLarge:
      return SkipReason::TooLarge;
    case zip::EntryReadStatus::ChecksumMismatch:
      return SkipReason::ChecksumMismatch;
    case zip::EntryReadStatus::Damaged:
    case zip::EntryReadStatus::NotReachable:
      return SkipReason::Damaged;
    case zip::EntryReadStatus::RunsIntoLimit:
      return SkipReason::OverlapsAnother;
    // No verdict on the entry: the caller's work ends instead.
    case zip::EntryReadStatus::OutOfMemory:
    case zip::EntryReadStatus::ReadError:
    case zip::EntryReadStatus::Stopped:
    case zip::EntryReadStatus::Ok:
      break;
  }
  return SkipReason::Unreadable;
}

}  // namespace

std::optional<SkipReason> verdictBeforeReading(const zip::ZipEntry& entry) {
  if (entry.EntryName.empty() || !entry.Position.known) return SkipReason::Unreadable;
  if (entry.nameCut) return SkipReason::NameCut;
  // The catalogue shows a NUL as a space, or drops it at either end: archived so, the file would take a
  // name the ZIP does not give it.
  if (entry.nameHasNul) return SkipReason::NulInName;
  // A file whose stored name is "notes/ ", trimmed, or "dir\": the archive, where "/" and "\" are one
  // separator, would hold a file named like a folder.
  if (entry.EntryName.back() == u'/' || entry.EntryName.back() == u'\\') return SkipReason::FolderName;
  const std::string name = platform::toNarrow(archivedNameFor(entry.EntryName));
  if (const std::optional<mpq::AddResult> refused = mpq::ArchiveBuilder::refusalOfName(name, true))
    return skipReasonFor(*refused);
  return std::nullopt;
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
    default:
      return std::nullopt;
  }
}

EntryPrefetcher readEntries(std::unique_ptr<zip::ZipEntryReader> zip,
                            std::vector<const zip::ZipEntry*> toRead, bool stoppable) {
  return EntryPrefetcher(std::move(zip), std::move(toRead), mpq::ArchiveBuilder::largestFile() + 1,
                         kReadAhead, kWastedAtMost, stoppable);
}

std::optional<SkipReason> verdictOnRead(const FetchedEntry& fetched) {
  if (fetched.overlapsAnother) return SkipReason::OverlapsAnother;
  if (fetched.status != zip::EntryReadStatus::Ok) return reasonFor(fetched.status);
  return std::nullopt;
}

std::optional<std::size_t> TakenNames::holderOf(std::string_view name) const {
  if (m_slots.empty()) return std::nullopt;
  const std::uint32_t hash = hashOf(name);
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = m_slots[at];
    if (slot == 0) return std::nullopt;
    if (static_cast<std::uint32_t>(slot >> 32) != hash) continue;
    const std::size_t index = static_cast<std::uint32_t>(slot) - std::size_t{1};
    if (platform::equalIgnoringAsciiCase(platform::toNarrow(archivedNameFor(m_entries[index].EntryName)),
                                         name))
      return index;
  }
}

void TakenNames::take(std::size_t index, std::string_view name) {
  if (2 * (m_taken + 1) > m_slots.size()) {
    std::vector<std::uint64_t> old = std::move(m_slots);
    m_slots.assign(std::max<std::size_t>(16, 2 * old.size()), 0);
    const std::size_t mask = m_slots.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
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
  verdict.takenBy = taken.holderOf(name);
  if (verdict.takenBy) verdict.skip = SkipReason::DuplicateName;
  return verdict;
}

}  // namespace ferrule::convert
