#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "ferrule/zip_catalogue.h"

namespace ferrule::zip {

// The list the catalogue's entries are read into, and how it takes memory: the count the end records
// claim never sizes anything by itself, since a writer without ZIP64 records wraps it at 65,536 and a
// crafted one makes it up; the directory's bytes and the records actually read bound every reservation.
class EntryList {
 public:
  static constexpr std::uint64_t kMostEntries =
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

  // Reserves for the start at most the claimed count, the records `directorySize` bytes could hold, and
  // 65,536, with huge pages advised for it. Throws std::bad_alloc.
  EntryList(std::uint64_t claimedCount, std::uint64_t directorySize);

  std::size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  bool full() const { return m_entries.size() >= kMostEntries; }

  // Adds one entry, `bytesLeft` bytes of the directory standing from its record on. Where the list is
  // full and the claimed count is more than it holds, it grows in one step to the least of that count,
  // the records the bytes left could hold, eight times the entries so far, and kMostEntries; otherwise
  // as a vector grows. Throws std::bad_alloc.
  void add(ZipEntry&& entry, std::uint64_t bytesLeft);

  // Adds a blank entry (a new ZipEntry), for a record that cannot be read. Throws std::bad_alloc.
  void addBlank() { m_entries.emplace_back(); }

  // The entries, the room held for nothing given back where it is more than an eighth of them (a failed
  // shrink keeps the list as it is); the list is empty afterwards.
  std::vector<ZipEntry> release();

 private:
  std::vector<ZipEntry> m_entries;
  std::uint64_t m_claimedCount = 0;
};

}  // namespace ferrule::zip
