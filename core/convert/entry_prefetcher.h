#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "ferrule/file_source.h"
#include "platform/file_buffer.h"

namespace ferrule::convert {

// One entry's data as its source's reading left it: how the reading ended and, when it was read, its
// bytes gathered whole. A streamed entry has neither yet: its bytes come through
// EntryPrefetcher::nextPiece, and how its reading ended once the last of them came.
struct FetchedEntry {
  EntryReadResult result;
  platform::FileBuffer data;
  bool streamed = false;
};

// How EntryPrefetcher::nextPiece answered.
enum class StreamStep {
  Piece,    // the next piece of the streamed entry
  Ended,    // its reading ended, as told; no more pieces come
  Stopped,  // the caller's stop was requested first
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
//
// An entry listed at `streamedFrom` bytes or more is never held whole: next() gives it as streamed, and
// its pieces go from the reading thread to the caller through a queue of a few pieces (kStreamPieces),
// the reading thread waiting while the queue is full. The caller takes them with nextPiece, in order, up
// to the reading's end, before it asks for the next entry; the reading thread meanwhile reads the
// entries after it ahead as usual. Only one entry streams at a time.
class EntryPrefetcher {
 public:
  // Reads nothing yet when `toRead` is empty; `source` must outlive it, and `reading` is a pass over it.
  // Entries of `sizeLimit` bytes or more are not read. Throws std::bad_alloc when its reading thread
  // cannot start, for want of memory or of threads alike. `stoppable`: the reading of a large entry
  // ends within milliseconds when the prefetcher goes.
  EntryPrefetcher(std::unique_ptr<EntryReading> reading, const FileSource& source,
                  std::vector<std::size_t> toRead, std::uint64_t sizeLimit, std::uint64_t aheadBytes,
                  bool stoppable = false,
                  std::uint64_t streamedFrom = std::numeric_limits<std::uint64_t>::max());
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

  // The next piece of the streamed entry next() gave last, in `piece`, valid until the next call; or, once
  // every piece was taken, how its reading ended, in `ended`: only with Read are the pieces given the
  // entry's. Waits for the reading thread, or until `stop` is requested (Stopped: the stream is then
  // left as it is, and the prefetcher can only be dropped). Throws what stopped the reading thread, as
  // next() does.
  StreamStep nextPiece(std::span<const std::uint8_t>& piece, EntryReadResult& ended, std::stop_token stop);

  // Takes the rest of the streamed entry next() gave last, appending its pieces to `gather` when given,
  // and gives how its reading ended; Stopped when `stop` was requested first.
  EntryReadResult finishStream(platform::FileBuffer* gather, std::stop_token stop);

  // The pieces the queue of a streamed entry holds at most.
  static constexpr std::size_t kStreamPieces = 8;

 private:
  // What the reading thread waits for.
  enum class ReaderWait : std::uint8_t { None, Room, PieceRoom, StreamTaken };

  bool handPiece(std::span<const std::uint8_t> piece, const std::stop_token& stop);
  FetchedEntry stream(std::size_t index, const std::stop_token& stop);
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
  const std::uint64_t m_streamedFrom;

  std::mutex m_mutex;
  std::condition_variable_any m_roomMade;    // the reading thread waits here for the caller, or the stop
  std::condition_variable_any m_entryReady;  // the caller waits here for the next entry, or its stop
  std::deque<FetchedEntry> m_ready;          // read, not yet taken
  std::uint64_t m_readyBytes = 0;
  std::vector<platform::FileBuffer> m_spare;
  std::exception_ptr m_readerFailure;           // what stopped the reading thread, as for want of memory
  ReaderWait m_readerWaits = ReaderWait::None;  // the reading thread sleeps on m_roomMade, for this
  bool m_callerWaits = false;                   // the caller sleeps on m_entryReady
  std::uint64_t m_readerWants = 0;  // the expected size of the entry the reading thread waits to read
  // The streamed entry's pieces handed over and not yet taken, and how its reading ended once it did;
  // the pieces taken, for the reading thread to fill again; the piece the caller holds.
  std::deque<platform::FileBuffer> m_pieces;
  std::optional<EntryReadResult> m_streamEnd;
  std::vector<platform::FileBuffer> m_emptyPieces;
  platform::FileBuffer m_pieceHeld;
  bool m_streamOpen = false;  // from the streamed entry's turn in m_ready until the caller took its end
  // Last: it starts once everything it uses is in place, and stops before any of it goes away.
  std::jthread m_thread;
};

}  // namespace ferrule::convert
