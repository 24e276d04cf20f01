#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zip/zip_entry_reader.h"

namespace ferrule::convert {

// One entry's data as the reader left it.
struct FetchedEntry {
  zip::EntryReadStatus status = zip::EntryReadStatus::NotReachable;
  platform::FileBuffer data;
};

// Reads ZIP entries, in the order asked, on a thread of its own while the caller adds the entries
// before them to the archive: inflating the next entry overlaps with compressing the current one.
// It runs ahead by at most `aheadBytes` of data, or by one entry when that one is larger, so memory
// stays within the entry being added, one more entry and `aheadBytes`. Once it has run that far ahead
// it rests until the caller has taken half of it, so that the two threads wake each other once per
// many entries rather than once per entry.
class EntryPrefetcher {
 public:
  struct Request {
    zip::EntryLocation location;
    std::uint64_t expectedSize = 0;  // as the catalogue gives it, to plan how far to run ahead
  };

  // Reads nothing yet when `requests` is empty. Entries of `sizeLimit` bytes or more are not read.
  EntryPrefetcher(std::unique_ptr<zip::ZipEntryReader> reader, std::vector<Request> requests,
                  std::uint64_t sizeLimit, std::uint64_t aheadBytes);
  ~EntryPrefetcher();  // stops reading and waits for the reading thread
  EntryPrefetcher(const EntryPrefetcher&) = delete;
  EntryPrefetcher& operator=(const EntryPrefetcher&) = delete;

  // The next entry, in the order of the requests, waiting until it has been read. Call it once per
  // request.
  FetchedEntry next();

  // Hands a buffer back, so that a later entry is read into memory already in use.
  void recycle(platform::FileBuffer buffer);

 private:
  FetchedEntry read(const Request& request, platform::FileBuffer buffer);
  void run();
  bool readerMayGoOn() const;  // with m_mutex held

  std::unique_ptr<zip::ZipEntryReader> m_reader;
  const std::vector<Request> m_requests;
  const std::uint64_t m_sizeLimit;
  const std::uint64_t m_aheadBytes;
  std::size_t m_nextInline = 0;  // without a thread, the next request next() reads itself

  std::mutex m_mutex;
  std::condition_variable m_roomMade;    // the reading thread waits here for the caller to take entries
  std::condition_variable m_entryReady;  // the caller waits here for the next entry
  std::deque<FetchedEntry> m_ready;      // read, not yet taken
  std::uint64_t m_readyBytes = 0;
  std::vector<platform::FileBuffer> m_spare;
  bool m_stop = false;
  bool m_readerWaits = false;       // the reading thread sleeps on m_roomMade
  bool m_callerWaits = false;       // the caller sleeps on m_entryReady
  std::uint64_t m_readerWants = 0;  // the expected size of the entry the reading thread waits to read
  std::thread m_thread;             // last: it starts once everything it uses is in place
};

}  // namespace ferrule::convert
