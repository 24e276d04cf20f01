#include "zip_file_source.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>

#include "entry_prefetcher.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "zip/zip_entry_reader.h"

namespace ferrule::convert {
namespace {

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

EntryReadResult skipped(SkipReason reason) {
  EntryReadResult result;
  result.end = EntryReadEnd::Skipped;
  result.skip = reason;
  return result;
}

EntryReadResult ended(EntryReadEnd end) {
  EntryReadResult result;
  result.end = end;
  return result;
}

class ZipEntryReading final : public EntryReading {
 public:
  ZipEntryReading(std::unique_ptr<zip::ZipEntryReader> reader, std::span<const zip::ZipEntry> entries,
                  std::uint64_t wastedAtMost, bool wantTimes)
      : m_reader(std::move(reader)),
        m_entries(entries),
        m_wastedAtMost(wastedAtMost),
        m_wantTimes(wantTimes) {}

  EntryReadResult read(std::size_t index, std::uint64_t sizeLimit, const EntryPieces& pieces,
                       std::stop_token stop) override;

 private:
  EntryReadResult readAt(const zip::ZipEntry& entry, std::uint64_t sizeLimit, const EntryPieces& pieces,
                         const std::stop_token& stop);

  std::unique_ptr<zip::ZipEntryReader> m_reader;
  std::span<const zip::ZipEntry> m_entries;
  const std::uint64_t m_wastedAtMost;
  const bool m_wantTimes;
  CoveredRanges m_covered;      // the stretches entries read whole really use
  CoveredRanges m_damagedData;  // the data entries found damaged have read, overlaps joined
  std::uint64_t m_wasted = 0;   // the bytes of data entries found damaged have cost
};

EntryReadResult ZipEntryReading::read(std::size_t index, std::uint64_t sizeLimit, const EntryPieces& pieces,
                                      std::stop_token stop) {
  return readAt(m_entries[index], sizeLimit, pieces, stop);
}

EntryReadResult ZipEntryReading::readAt(const zip::ZipEntry& entry, std::uint64_t sizeLimit,
                                        const EntryPieces& pieces, const std::stop_token& stop) {
  zip::EntryLocation where;
  zip::EntryReadStatus status = m_reader->locate(entry, where);
  if (status == zip::EntryReadStatus::ReadError) return ended(EntryReadEnd::SourceUnreadable);
  if (!where.headerFound) return skipped(reasonFor(status));
  // Data cannot legitimately run into the stretch of another entry: none is read past its start.
  const std::uint64_t limit = m_covered.nextStartAfter(where.headerStart);
  if (m_covered.covers(where.headerStart) || where.dataStart > limit ||
      (m_wasted >= m_wastedAtMost && m_damagedData.covers(where.headerStart)))
    return skipped(SkipReason::OverlapsAnother);
  std::uint64_t usedEnd = where.dataStart;  // only the local header, unless the data is read whole
  if (status == zip::EntryReadStatus::Ok) {
    // A caller that gathers the entry whole has it inflated straight into its buffer, which is fastest;
    // any other is handed it a piece at a time, holding no more of it than a piece.
    const GatherPieces* gather = pieces.target<GatherPieces>();
    try {
      if (gather != nullptr) {
        status = m_reader->readEntry(where, sizeLimit, limit, *gather->buffer, usedEnd, stop);
      } else {
        const auto hand = [&pieces](std::span<const unsigned char> piece) { return pieces(piece); };
        status = m_reader->readEntryInPieces(where, sizeLimit, limit, hand, usedEnd, stop);
      }
    } catch (const std::bad_alloc&) {
      status = zip::EntryReadStatus::OutOfMemory;
    }
    if (status == zip::EntryReadStatus::Damaged || status == zip::EntryReadStatus::ChecksumMismatch) {
      m_damagedData.add(where.dataStart, std::min(where.dataEnd(), limit));
      m_wasted += std::max(where.compressedSize, where.uncompressedSize);
    }
  }
  // An entry found damaged, or not read, keeps its local header only: what its data really uses is not
  // known, and a size that lies must not take the entries after it from them.
  m_covered.take(where.headerStart, status == zip::EntryReadStatus::Ok ? usedEnd : where.dataStart);
  switch (status) {
    case zip::EntryReadStatus::Ok:
      break;
    case zip::EntryReadStatus::ReadError:
      return ended(EntryReadEnd::SourceUnreadable);
    case zip::EntryReadStatus::OutOfMemory:
      return ended(EntryReadEnd::OutOfMemory);
    case zip::EntryReadStatus::Stopped:
      return ended(EntryReadEnd::Stopped);
    default:
      return skipped(reasonFor(status));
  }
  EntryReadResult result;
  result.crc32 = static_cast<std::uint32_t>(entry.Info.crc);
  if (m_wantTimes) result.modificationTime = zip::modificationTimeOf(entry, where.times);
  return result;
}

}  // namespace

bool CoveredRanges::take(std::uint64_t start, std::uint64_t end) {
  const auto next = m_ranges.lower_bound(start);
  if (next != m_ranges.end() && next->first < end) return false;
  if (next != m_ranges.begin()) {
    const auto previous = std::prev(next);
    if (previous->second > start) return false;
    // The entries of a ZIP usually follow one another without a gap: a stretch that begins where the one
    // before it ends lengthens that one, so the map stays small.
    if (previous->second == start) {
      previous->second = end;
      return true;
    }
  }
  m_ranges.emplace_hint(next, start, end);
  return true;
}

bool CoveredRanges::covers(std::uint64_t offset) const {
  const auto after = m_ranges.upper_bound(offset);
  return after != m_ranges.begin() && std::prev(after)->second > offset;
}

std::uint64_t CoveredRanges::nextStartAfter(std::uint64_t offset) const {
  const auto after = m_ranges.upper_bound(offset);
  return after == m_ranges.end() ? std::numeric_limits<std::uint64_t>::max() : after->first;
}

void CoveredRanges::add(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  auto next = m_ranges.upper_bound(start);
  if (next != m_ranges.begin() && std::prev(next)->second >= start) {
    --next;
    start = next->first;
  }
  while (next != m_ranges.end() && next->first <= end) {
    end = std::max(end, next->second);
    next = m_ranges.erase(next);
  }
  m_ranges.emplace_hint(next, start, end);
}

std::optional<SkipReason> catalogueVerdict(const zip::ZipEntry& entry) {
  if (entry.EntryName.empty() || !entry.Position.known) return SkipReason::Unreadable;
  if (entry.nameCut) return SkipReason::NameCut;
  // The catalogue shows a NUL as a space, or drops it at either end: archived so, the file would take a
  // name the ZIP does not give it.
  if (entry.nameHasNul) return SkipReason::NulInName;
  return std::nullopt;
}

std::optional<SkipReason> ZipFileSource::listingVerdict(std::size_t index, int& systemError) const {
  systemError = 0;
  return catalogueVerdict(m_entries[index]);
}

bool ZipFileSource::stillThere() const { return platform::FileExists(m_zipPath); }

std::unique_ptr<EntryReading> ZipFileSource::startReading(bool wantTimes, bool) const {
  auto reader = std::make_unique<zip::ZipEntryReader>(platform::toNarrow(m_zipPath));
  if (!reader->isOpen()) return nullptr;
  return std::make_unique<ZipEntryReading>(std::move(reader), m_entries, m_wastedAtMost, wantTimes);
}

std::unique_ptr<FileSource> zipFileSource(const std::u16string& zipPath,
                                          std::span<const zip::ZipEntry> fileEntries) {
  return std::make_unique<ZipFileSource>(zipPath, fileEntries);
}

}  // namespace ferrule::convert
