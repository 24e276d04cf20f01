#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "ferrule/file_source.h"
#include "platform/file_buffer.h"

namespace ferrule::convert {

// One entry's data as its source's reading left it: how the reading ended and, when it was read, its
// bytes gathered whole.
struct FetchedEntry {
  EntryReadResult result;
  platform::FileBuffer data;
};

// What gathers an entry's pieces into one buffer (EntryPieces' callable). A source that reads an entry
// whole anyway finds it through EntryPieces::target and reads into its buffer, saving a copy.
struct GatherPieces {
  platform::FileBuffer* buffer;
  bool operator()(std::span<const std::uint8_t> piece) const {
    buffer->insert(buffer->end(), piece.begin(), piece.end());
    return true;
  }
};

// Reads a source's entries, in the order asked, on a thread of its own while the caller adds the entries
// before them to the archive: reading the next entry overlaps with compressing the current one. It runs
// ahead by at most `aheadBytes` of data (as the source lists the sizes), or by one entry when that one is
// larger, so memory stays within the entry being added, one more entry and `aheadBytes`. Once it has run
// that far ahead it rests until the caller has taken half of it, so that the two threads wake each other
// once per many entries rather than once per entry.
class EntryPrefetcher {
 public:
  // Reads nothing yet when `toRead` is empty; `source` must outlive it, and `reading` is a pass over it.
  // Entries of `sizeLimit` bytes or more are not read. Throws std::bad_alloc when its reading thread
  // cannot start, for want of memory or of threads alike. `stoppable`: the reading of a large entry
  // ends within milliseconds when the prefetcher goes.
  EntryPrefetcher(std::unique_ptr<EntryReading> reading, const FileSource& source,
                  std::vector<std::size_t> toRead, std::uint64_t sizeLimit, std::uint64_t aheadBytes,
                  bool stoppable = false);
  ~EntryPrefetcher() = default;  // stops reading and waits for the reading thread (m_thread goes first)
  EntryPrefetcher(const EntryPrefetcher&) = delete;
  EntryPrefetcher& operator=(const EntryPrefetcher&) = delete;

  // The next entry, in the order given, waiting until it has been read. Call it once per entry. Throws
  // what stopped the reading thread before that entry: std::bad_alloc when it found no memory for its
  // own work. An entry that found no memory to be read into ends OutOfMemory, which should end the
  // caller's work as well.
  FetchedEntry next();

  // Waits until next() can answer without waiting, or `stop` is requested: false then.
  bool waitForNext(std::stop_token stop);

  // Hands a buffer back, so that a later entry is read into memory already in use.
  void recycle(platform::FileBuffer buffer);

 private:
  FetchedEntry fetch(std::size_t index, platform::FileBuffer buffer, const std::stop_token& stop);
  void run(std::stop_token stop);
  void readAll(std::stop_token stop);
  bool readerMayGoOn() const;  // with m_mutex held

  std::unique_ptr<EntryReading> m_reading;
  const FileSource& m_source;
  const std::vector<std::size_t> m_toRead;
  const std::uint64_t m_sizeLimit;
  const std::uint64_t m_aheadBytes;
  const bool m_stoppable;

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
