#include "entry_prefetcher.h"

#include <algorithm>
#include <new>

#include "ferrule/thread_start.h"

namespace ferrule::convert {
namespace {

// One spare is enough for the reader to reuse the buffer of the entry just added, and keeps memory to
// the entry being added and the one being read.
constexpr std::size_t kSpareBuffers = 1;

}  // namespace

EntryPrefetcher::EntryPrefetcher(std::unique_ptr<EntryReading> reading, const FileSource& source,
                                 std::vector<std::size_t> toRead, std::uint64_t sizeLimit,
                                 std::uint64_t aheadBytes, bool stoppable)
    : m_reading(std::move(reading)),
      m_source(source),
      m_toRead(std::move(toRead)),
      m_sizeLimit(sizeLimit),
      m_aheadBytes(aheadBytes),
      m_stoppable(stoppable) {
  if (m_toRead.empty()) return;
  m_spare.reserve(kSpareBuffers);  // so that handing a buffer back never allocates
  m_thread = platform::startThread([this](std::stop_token stop) { run(stop); });
}

bool EntryPrefetcher::readerMayGoOn() const {
  return m_ready.empty() || m_readyBytes + m_readerWants <= m_aheadBytes / 2;
}

FetchedEntry EntryPrefetcher::fetch(std::size_t index, platform::FileBuffer buffer,
                                    const std::stop_token& stop) {
  FetchedEntry fetched;
  buffer.clear();
  try {
    fetched.result = m_reading->read(index, m_sizeLimit, EntryPieces(GatherPieces{&buffer}), stop);
  } catch (const std::bad_alloc&) {
    fetched.result = {};
    fetched.result.end = EntryReadEnd::OutOfMemory;
  }
  if (fetched.result.end == EntryReadEnd::Read) {
    fetched.data = std::move(buffer);
    return fetched;
  }
  recycle(std::move(buffer));
  return fetched;
}

void EntryPrefetcher::run(std::stop_token stop) {
  try {
    readAll(stop);
  } catch (...) {
    // No memory for finding an entry or for the list of those ready, or anything else the reading
    // threw: the caller learns of it when it asks for the next entry, on its own thread, as if it had
    // thrown it itself.
    {
      std::lock_guard lock(m_mutex);
      m_readerFailure = std::current_exception();
    }
    m_entryReady.notify_one();
  }
}

void EntryPrefetcher::readAll(std::stop_token stop) {
  for (const std::size_t index : m_toRead) {
    platform::FileBuffer buffer;
    const std::uint64_t expected = m_source.size(index);
    {
      std::unique_lock lock(m_mutex);
      if (!m_ready.empty() && m_readyBytes + expected > m_aheadBytes) {
        m_readerWants = expected;
        m_readerWaits = true;
        m_roomMade.wait(lock, stop, [this] { return readerMayGoOn(); });
        m_readerWaits = false;
      }
      if (stop.stop_requested()) return;
      if (!m_spare.empty()) {
        buffer = std::move(m_spare.back());
        m_spare.pop_back();
      }
    }
    FetchedEntry fetched = fetch(index, std::move(buffer), m_stoppable ? stop : std::stop_token());
    // Given up half-read: the prefetcher is going, and nobody takes it.
    if (fetched.result.end == EntryReadEnd::Stopped && stop.stop_requested()) return;
    bool wake = false;
    {
      std::lock_guard lock(m_mutex);
      m_readyBytes += fetched.data.size();
      m_ready.push_back(std::move(fetched));
      wake = m_callerWaits;
    }
    if (wake) m_entryReady.notify_one();
  }
}

FetchedEntry EntryPrefetcher::next() {
  std::unique_lock lock(m_mutex);
  if (m_ready.empty()) {
    m_callerWaits = true;
    m_entryReady.wait(lock, [this] { return !m_ready.empty() || m_readerFailure; });
    m_callerWaits = false;
    if (m_ready.empty()) std::rethrow_exception(m_readerFailure);
  }
  FetchedEntry entry = std::move(m_ready.front());
  m_ready.pop_front();
  m_readyBytes -= entry.data.size();
  const bool wake = m_readerWaits && readerMayGoOn();
  lock.unlock();
  if (wake) m_roomMade.notify_one();
  return entry;
}

bool EntryPrefetcher::waitForNext(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  m_callerWaits = true;
  // The wait registers a stop callback that wakes it; an entry ready counts before the stop.
  const bool ready = m_entryReady.wait(lock, stop, [this] { return !m_ready.empty() || m_readerFailure; });
  m_callerWaits = false;
  return ready;
}

void EntryPrefetcher::recycle(platform::FileBuffer buffer) {
  if (buffer.capacity() == 0) return;
  std::lock_guard lock(m_mutex);
  if (m_spare.size() < kSpareBuffers) m_spare.push_back(std::move(buffer));
}

}  // namespace ferrule::convert
