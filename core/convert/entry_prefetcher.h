#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "zip/zip_entry_reader.h"

namespace ferrule::convert {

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

// One entry's data as the reader left it.
struct FetchedEntry {
  zip::EntryReadStatus status = zip::EntryReadStatus::NotReachable;
  // Its local header starts in the stretch of the ZIP an earlier entry really used (it was not read), or
  // its own bytes would run into such a stretch.
  bool overlapsAnother = false;
  zip::LocalHeaderTimes times;  // the times its local header gives, where one was found
  platform::FileBuffer data;
};

// Finds and reads ZIP entries, in the order asked, on a thread of its own while the caller adds the
// entries before them to the archive: reading the next entry overlaps with compressing the current one.
// Each entry's local header is found where the catalogue says. An entry read whole takes the stretch of
// the ZIP its bytes really use, from its local header to where its data ends (where a deflate stream
// ends, which may be short of the size the catalogue states); one found damaged, or not read, takes only
// its local header, so that a size that lies cannot take its neighbours from them. An entry whose local
// header starts inside a stretch already taken is not read, so that several catalogue entries pointing
// at the same data (as a ZIP bomb has them, to make a few kilobytes inflate many times over) cost one
// reading; one whose bytes would run into the next stretch taken is refused too, having read no byte of
// it, so that no entry costs more than the gap it lies in. It runs ahead by at most `aheadBytes` of data, or
// by one entry when that one is larger, so memory stays within the entry being added, one more entry and
// `aheadBytes`. Once it has run that far ahead it rests until the caller has taken half of it, so that the
// two threads wake each other once per many entries rather than once per entry.
//
// The data of an entry found damaged takes nothing, yet may hold the local headers of further entries,
// as an overlapped ZIP bomb whose checksums are wrong has them: each of those would inflate the same
// data again. Such entries are read only until the entries found damaged have cost `wastedAtMost`
// bytes of data between them; past that, an entry whose local header lies in data an entry found
// damaged has read is refused as overlapping, unread. Only a ZIP whose sizes lie reaches that point.
class EntryPrefetcher {
 public:
  // Reads nothing yet when `entries` is empty; the entries must outlive it. Entries of `sizeLimit`
  // bytes or more are not read. Throws std::bad_alloc when its reading thread cannot start, for want
  // of memory or of threads alike. With `stoppable`, a large deflated entry is inflated so that its
  // reading ends within milliseconds when the prefetcher goes (ZipEntryReader::readEntry's `stop`), at
  // some cost in speed: for a caller that may cancel.
  EntryPrefetcher(std::unique_ptr<zip::ZipEntryReader> reader, std::vector<const zip::ZipEntry*> entries,
                  std::uint64_t sizeLimit, std::uint64_t aheadBytes, std::uint64_t wastedAtMost,
                  bool stoppable = false);
  ~EntryPrefetcher() = default;  // stops reading and waits for the reading thread (m_thread goes first)
  EntryPrefetcher(const EntryPrefetcher&) = delete;
  EntryPrefetcher& operator=(const EntryPrefetcher&) = delete;

  // The next entry, in the order given, waiting until it has been read. Call it once per entry. Throws
  // what stopped the reading thread before that entry: std::bad_alloc when it found no memory for its
  // own work. An entry that found no memory to be read into has the status OutOfMemory, which should
  // end the caller's work as well.
  FetchedEntry next();

  // Waits until next() can answer without waiting, or `stop` is requested: false then.
  bool waitForNext(std::stop_token stop);

  // Hands a buffer back, so that a later entry is read into memory already in use.
  void recycle(platform::FileBuffer buffer);

 private:
  // `stop` is the reading thread's: a large entry under way is given up when the prefetcher goes.
  FetchedEntry fetch(const zip::ZipEntry& entry, platform::FileBuffer buffer, const std::stop_token& stop);
  void run(std::stop_token stop);
  void readAll(std::stop_token stop);
  bool readerMayGoOn() const;  // with m_mutex held

  std::unique_ptr<zip::ZipEntryReader> m_reader;
  const std::vector<const zip::ZipEntry*> m_entries;
  const std::uint64_t m_sizeLimit;
  const std::uint64_t m_aheadBytes;
  const std::uint64_t m_wastedAtMost;
  const bool m_stoppable;
  // Used by the reading thread only.
  CoveredRanges m_covered;      // the stretches entries read whole really use
  CoveredRanges m_damagedData;  // the data entries found damaged have read, overlaps joined
  std::uint64_t m_wasted = 0;   // the bytes of data entries found damaged have cost

  std::mutex m_mutex;
  std::condition_variable_any m_roomMade;    // the reading thread waits here for the caller, or the stop
  std::condition_variable_any m_entryReady;  // the caller waits here for the next entry, or its stop
  std::deque<FetchedEntry> m_ready;          // read, not yet taken
  std::uint64_t m_readyBytes = 0;
  std::vector<platform::FileBuffer> m_spare;
  std::exception_ptr m_readerFailure;  // what stopped the reading thread, as for want of memory
  bool m_readerWaits = false;          // the reading thread sleeps on m_roomMade
  bool m_callerWaits = false;          // the caller sleeps on m_entryReady
  std::uint64_t m_readerWants = 0;     // the expected size of the entry the reading thread waits to read
  // Last: it starts once everything it uses is in place, and stops before any of it goes away.
  std::jthread m_thread;
};

}  // namespace ferrule::convert
