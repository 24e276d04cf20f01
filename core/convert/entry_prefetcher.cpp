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
                                 std::uint64_t aheadBytes, bool stoppable, std::uint64_t streamedFrom)
    : m_reading(std::move(reading)),
      m_source(source),
      m_toRead(std::move(toRead)),
      m_sizeLimit(sizeLimit),
      m_aheadBytes(aheadBytes),
      m_stoppable(stoppable),
      m_streamedFrom(streamedFrom) {
  if (m_toRead.empty()) return;
  // So that handing a buffer or a piece back never allocates.
  m_spare.reserve(kSpareBuffers);
  m_emptyPieces.reserve(kStreamPieces + 2);
  m_thread = platform::startThread([this](std::stop_token stop) { run(stop); });
}

bool EntryPrefetcher::readerMayGoOn() const {
  switch (m_readerWaits) {
    case ReaderWait::Room:
      return m_ready.empty() || m_readyBytes + m_readerWants <= m_aheadBytes / 2;
    case ReaderWait::PieceRoom:
      return m_pieces.size() < kStreamPieces;
    case ReaderWait::StreamTaken:
      return !m_streamOpen;
    case ReaderWait::None:
      break;
  }
  return true;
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

// On the reading thread, from the source's reading: waits for room in the queue, then copies `piece`
// into a piece of its own; false when the prefetcher is going.
bool EntryPrefetcher::handPiece(std::span<const std::uint8_t> piece, const std::stop_token& stop) {
  platform::FileBuffer bytes;
  {
    std::unique_lock lock(m_mutex);
    if (m_pieces.size() >= kStreamPieces) {
      m_readerWaits = ReaderWait::PieceRoom;
      m_roomMade.wait(lock, stop, [this] { return readerMayGoOn(); });
      m_readerWaits = ReaderWait::None;
    }
    if (stop.stop_requested()) return false;
    if (!m_emptyPieces.empty()) {
      bytes = std::move(m_emptyPieces.back());
      m_emptyPieces.pop_back();
    }
  }
  bytes.assign(piece.begin(), piece.end());
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    m_pieces.push_back(std::move(bytes));
    wake = m_callerWaits;
  }
  if (wake) m_entryReady.notify_one();
  return true;
}

// On the reading thread: entry `index`, streamed. Its turn in m_ready comes first, once the entry
// streamed before it was taken to its end; then its pieces, then its end.
FetchedEntry EntryPrefetcher::stream(std::size_t index, const std::stop_token& stop) {
  bool wake = false;
  {
    std::unique_lock lock(m_mutex);
    if (m_streamOpen) {
      m_readerWaits = ReaderWait::StreamTaken;
      m_roomMade.wait(lock, stop, [this] { return readerMayGoOn(); });
      m_readerWaits = ReaderWait::None;
    }
    FetchedEntry fetched;
    fetched.streamed = true;
    if (stop.stop_requested()) {
      fetched.result.end = EntryReadEnd::Stopped;
      return fetched;
    }
    m_ready.push_back(std::move(fetched));
    m_streamOpen = true;
    wake = m_callerWaits;
  }
  if (wake) m_entryReady.notify_one();
  FetchedEntry fetched;
  fetched.streamed = true;
  try {
    const auto hand = [this, &stop](std::span<const std::uint8_t> piece) { return handPiece(piece, stop); };
    fetched.result =
        m_reading->read(index, m_sizeLimit, EntryPieces(hand), m_stoppable ? stop : std::stop_token());
  } catch (const std::bad_alloc&) {
    fetched.result = {};
    fetched.result.end = EntryReadEnd::OutOfMemory;
  }
  {
    std::lock_guard lock(m_mutex);
    m_streamEnd = fetched.result;
    wake = m_callerWaits;
  }
  if (wake) m_entryReady.notify_one();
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
    const std::uint64_t expected = m_source.size(index);
    if (expected >= m_streamedFrom) {
      // Its end was handed over with its pieces; given up half-read, nobody takes it.
      if (stream(index, stop).result.end == EntryReadEnd::Stopped && stop.stop_requested()) return;
      continue;
    }
    platform::FileBuffer buffer;
    {
      std::unique_lock lock(m_mutex);
      if (!m_ready.empty() && m_readyBytes + expected > m_aheadBytes) {
        m_readerWants = expected;
        m_readerWaits = ReaderWait::Room;
        m_roomMade.wait(lock, stop, [this] { return readerMayGoOn(); });
        m_readerWaits = ReaderWait::None;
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
  const bool wake = m_readerWaits != ReaderWait::None && readerMayGoOn();
  lock.unlock();
  if (wake) m_roomMade.notify_one();
  return entry;
}

StreamStep EntryPrefetcher::nextPiece(std::span<const std::uint8_t>& piece, EntryReadResult& ended,
                                      std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  if (m_pieceHeld.capacity() != 0 && m_emptyPieces.size() < m_emptyPieces.capacity())
    m_emptyPieces.push_back(std::move(m_pieceHeld));
  m_pieceHeld = {};
  if (m_pieces.empty() && !m_streamEnd) {
    m_callerWaits = true;
    const bool ready =
        m_entryReady.wait(lock, stop, [this] { return !m_pieces.empty() || m_streamEnd || m_readerFailure; });
    m_callerWaits = false;
    if (!ready) return StreamStep::Stopped;
    if (m_pieces.empty() && !m_streamEnd) std::rethrow_exception(m_readerFailure);
  }
  StreamStep step = StreamStep::Piece;
  if (!m_pieces.empty()) {
    m_pieceHeld = std::move(m_pieces.front());
    m_pieces.pop_front();
    piece = std::span<const std::uint8_t>(m_pieceHeld.data(), m_pieceHeld.size());
  } else {
    ended = *m_streamEnd;
    m_streamEnd.reset();
    m_streamOpen = false;
    step = StreamStep::Ended;
  }
  const bool wake = m_readerWaits != ReaderWait::None && readerMayGoOn();
  lock.unlock();
  if (wake) m_roomMade.notify_one();
  return step;
}

EntryReadResult EntryPrefetcher::finishStream(platform::FileBuffer* gather, std::stop_token stop) {
  EntryReadResult ended;
  std::span<const std::uint8_t> piece;
  for (;;) {
    switch (nextPiece(piece, ended, stop)) {
      case StreamStep::Piece:
        if (gather != nullptr) gather->insert(gather->end(), piece.begin(), piece.end());
        break;
      case StreamStep::Ended:
        return ended;
      case StreamStep::Stopped:
        ended = {};
        ended.end = EntryReadEnd::Stopped;
        return ended;
    }
  }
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
