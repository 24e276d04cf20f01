#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mpq/mpq_format.h"
#include "mpq/mpq_sectors.h"

// The sectors the writer has handed to its workers and not yet written, oldest first, in a ring of
// slots of a fixed number: the caller's thread fills the slot after the newest, a worker builds it, and
// the caller's thread writes the oldest once it is done and frees it. Only the caller's thread claims,
// waits for and frees slots; a worker touches only the slot it was given, and tells when it is done.
namespace ferrule::mpq {

// Why a worker made nothing of a sector.
enum class SectorFailure : std::uint8_t {
  OutOfMemory,      // there was no memory for its compressor's state
  CompressorThrew,  // its compressor threw something other than a lack of memory
};

// One sector in flight: its raw bytes, how to store them, and what a worker made of them.
struct SectorSlot {
  std::array<std::uint8_t, kSectorSize> raw;
  std::array<std::uint8_t, kSectorSize> stored;
  std::size_t rawSize = 0;
  SectorCoding coding;
  std::optional<std::uint32_t> key;       // the sector's key when the worker encrypts it
  std::optional<std::size_t> storedSize;  // nothing when the worker failed, as `failure` tells
  SectorFailure failure = SectorFailure::OutOfMemory;
  std::atomic<bool> done = false;  // set by markDone once storedSize and stored are final
};

class SectorRing {
 public:
  // A ring of `slotCount` slots (at least one), all free. Throws std::bad_alloc.
  explicit SectorRing(std::size_t slotCount);
  SectorRing(const SectorRing&) = delete;
  SectorRing& operator=(const SectorRing&) = delete;

  bool empty() const { return m_inFlight == 0; }
  bool full() const { return m_inFlight == m_slots.size(); }
  // Whether half the ring or more is free.
  bool halfFree() const { return m_inFlight <= m_slots.size() / 2; }

  // Takes the free slot after the newest one in flight, not done, for the caller to fill and hand to a
  // worker. The ring must not be full.
  SectorSlot& claim();

  // The oldest slot in flight; the ring must not be empty.
  SectorSlot& oldest() { return *m_slots[m_head]; }
  // Whether the worker is done with the oldest slot.
  bool oldestDone() const { return m_slots[m_head]->done.load(std::memory_order_acquire); }
  // Sleeps until the worker is done with the oldest slot.
  void waitOldest() { waitDone(*m_slots[m_head]); }
  // Sleeps until the worker is done with the slot whose writing frees half the ring. The slots before
  // it are mostly done by then too, so the caller's thread sleeps once for many sectors rather than
  // once per sector, while the workers keep the other half to do. The ring must be more than half full.
  void waitHalfFree();
  // Frees the oldest slot, once written.
  void release();

  // On a worker's thread: the worker is done with `slot`. Wakes the caller's thread when it sleeps on
  // that slot. Takes the mutex only then, once per wait rather than once per sector.
  void markDone(SectorSlot& slot) noexcept;

 private:
  void waitDone(SectorSlot& slot);

  std::vector<std::unique_ptr<SectorSlot>> m_slots;
  std::size_t m_head = 0;  // the oldest slot in flight
  std::size_t m_inFlight = 0;
  std::mutex m_doneMutex;
  std::condition_variable m_doneChanged;
  std::atomic<const SectorSlot*> m_awaited = nullptr;  // the slot the caller's thread sleeps on
};

}  // namespace ferrule::mpq
