#include "entry_prefetcher.h"

#include <new>
#include <system_error>

namespace ferrule::convert {
namespace {

// One spare is enough for the reader to reuse the buffer of the entry just added, and keeps memory to
// the entry being added and the one being read.
constexpr std::size_t kSpareBuffers = 1;

}  // namespace

EntryPrefetcher::EntryPrefetcher(std::unique_ptr<zip::ZipEntryReader> reader, std::vector<Request> requests,
                                 std::uint64_t sizeLimit, std::uint64_t aheadBytes)
    : m_reader(std::move(reader)),
      m_requests(std::move(requests)),
      m_sizeLimit(sizeLimit),
      m_aheadBytes(aheadBytes) {
  if (m_requests.empty()) return;
  try {
    m_thread = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: next() reads each entry itself, as it is asked for.
  }
}

EntryPrefetcher::~EntryPrefetcher() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_roomMade.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool EntryPrefetcher::readerMayGoOn() const {
  return m_stop || m_ready.empty() || m_readyBytes + m_readerWants <= m_aheadBytes / 2;
}

FetchedEntry EntryPrefetcher::read(const Request& request, platform::FileBuffer buffer) {
  FetchedEntry entry;
  try {
    entry.status = m_reader->readEntry(request.location, m_sizeLimit, buffer);
  } catch (const std::bad_alloc&) {
    entry.status = zip::EntryReadStatus::OutOfMemory;
  }
  if (entry.status == zip::EntryReadStatus::Ok) {
    entry.data = std::move(buffer);
  } else {
    recycle(std::move(buffer));
  }
  return entry;
}

void EntryPrefetcher::run() {
  for (const Request& request : m_requests) {
    platform::FileBuffer buffer;
    {
      std::unique_lock lock(m_mutex);
      if (!m_ready.empty() && m_readyBytes + request.expectedSize > m_aheadBytes) {
        m_readerWants = request.expectedSize;
        m_readerWaits = true;
        m_roomMade.wait(lock, [this] { return readerMayGoOn(); });
        m_readerWaits = false;
      }
      if (m_stop) return;
      if (!m_spare.empty()) {
        buffer = std::move(m_spare.back());
        m_spare.pop_back();
      }
    }
    FetchedEntry entry = read(request, std::move(buffer));
    bool wake = false;
    {
      std::lock_guard lock(m_mutex);
      m_readyBytes += entry.data.size();
      m_ready.push_back(std::move(entry));
      wake = m_callerWaits;
    }
    if (wake) m_entryReady.notify_one();
  }
}

FetchedEntry EntryPrefetcher::next() {
  if (!m_thread.joinable()) {
    platform::FileBuffer buffer;
    if (!m_spare.empty()) {
      buffer = std::move(m_spare.back());
      m_spare.pop_back();
    }
    return read(m_requests.at(m_nextInline++), std::move(buffer));
  }
  std::unique_lock lock(m_mutex);
  if (m_ready.empty()) {
    m_callerWaits = true;
    m_entryReady.wait(lock, [this] { return !m_ready.empty(); });
    m_callerWaits = false;
  }
  FetchedEntry entry = std::move(m_ready.front());
  m_ready.pop_front();
  m_readyBytes -= entry.data.size();
  const bool wake = m_readerWaits && readerMayGoOn();
  lock.unlock();
  if (wake) m_roomMade.notify_one();
  return entry;
}

void EntryPrefetcher::recycle(platform::FileBuffer buffer) {
  if (buffer.capacity() == 0) return;
  std::lock_guard lock(m_mutex);
  if (m_spare.size() < kSpareBuffers) m_spare.push_back(std::move(buffer));
}

}  // namespace ferrule::convert
