#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "ferrule/file_source.h"
#include "ferrule/zip_catalogue.h"

namespace ferrule::convert {

// How much data entries found damaged may cost before one whose local header lies in their data is
// refused unread (ZipFileSource). No ZIP whose sizes tell the truth has a local header there; an
// overlapped bomb with wrong checksums has thousands, each inflating the same kernel again.
inline constexpr std::uint64_t kWastedAtMost = std::uint64_t{256} << 20;

// The stretches of the ZIP that the entries read so far really use, from each local header to where its
// data ends. They never overlap one another, so the neighbours of a new stretch are the only ones to
// check.
class CoveredRanges {
 public:
  // Takes [start, end) unless it overlaps a stretch already taken; false then.
  bool take(std::uint64_t start, std::uint64_t end);
  // Whether `offset` lies in a stretch already taken.
  bool covers(std::uint64_t offset) const;
  // Where the first stretch taken after `offset` starts; the largest offset when there is none.
  std::uint64_t nextStartAfter(std::uint64_t offset) const;
  // Adds [start, end) whatever it overlaps, joining it with the stretches it meets.
  void add(std::uint64_t start, std::uint64_t end);

 private:
  std::map<std::uint64_t, std::uint64_t> m_ranges;  // start to end; touching stretches are joined
};

// A ZIP's file entries as a source of files. Its reading finds each entry's local header where the
// catalogue says and reads the entry whole into the buffer of a caller that gathers it (GatherPieces),
// or a piece at a time for any other caller, checking its CRC-32 either way, with the rules every reader of
// ZIP entries follows: an entry read whole takes the stretch of the ZIP its bytes really use, from its local
// header to where its data ends (where a deflate stream ends, which may be short of the size the
// catalogue states); one found damaged, or not read, takes only its local header, so that a size that
// lies cannot take its neighbours from them. An entry whose local header starts inside a stretch already
// taken is skipped unread as OverlapsAnother, so that several catalogue entries pointing at the same data
// (as a ZIP bomb has them, to make a few kilobytes inflate many times over) cost one reading; one whose
// bytes would run into the next stretch taken is refused too, having read no byte of it, so that no entry
// costs more than the gap it lies in.
//
// The data of an entry found damaged takes nothing, yet may hold the local headers of further entries,
// as an overlapped ZIP bomb whose checksums are wrong has them: each of those would inflate the same
// data again. Such entries are read only until the entries found damaged have cost `wastedAtMost`
// bytes of data between them; past that, an entry whose local header lies in data an entry found
// damaged has read is refused as overlapping, unread. Only a ZIP whose sizes lie reaches that point.
//
// A file's time is the entry's as unzip reads it from its local header (zip::modificationTimeOf); its
// CRC-32 the catalogue's, which the data was checked against.
class ZipFileSource final : public FileSource {
 public:
  ZipFileSource(std::u16string zipPath, std::span<const zip::ZipEntry> fileEntries,
                std::uint64_t wastedAtMost = kWastedAtMost)
      : m_zipPath(std::move(zipPath)), m_entries(fileEntries), m_wastedAtMost(wastedAtMost) {}

  std::size_t count() const override { return m_entries.size(); }
  std::u16string name(std::size_t index) const override { return m_entries[index].EntryName; }
  std::uint64_t size(std::size_t index) const override { return m_entries[index].uncompressedSize; }
  std::uint64_t storedSize(std::size_t index) const override { return m_entries[index].compressedSize; }
  std::optional<std::uint32_t> listedCrc32(std::size_t index) const override {
    return static_cast<std::uint32_t>(m_entries[index].Info.crc);
  }
  std::optional<SkipReason> listingVerdict(std::size_t index, int& systemError) const override;
  std::string_view describedAs() const override { return "the ZIP"; }
  bool stillThere() const override;
  std::unique_ptr<EntryReading> startReading(bool wantTimes, bool stoppable) const override;

 private:
  std::u16string m_zipPath;
  std::span<const zip::ZipEntry> m_entries;
  std::uint64_t m_wastedAtMost;
};

// What a ZIP's catalogue record alone rules out: no name or no position (Unreadable), a cut name, a NUL
// in the name.
std::optional<SkipReason> catalogueVerdict(const zip::ZipEntry& entry);

}  // namespace ferrule::convert
