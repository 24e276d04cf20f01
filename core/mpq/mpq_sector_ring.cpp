#include "mpq/mpq_sector_ring.h"

namespace ferrule::mpq {

SectorRing::SectorRing(std::size_t slotCount) : m_slots(slotCount == 0 ? 1 : slotCount) {
  for (auto& slot : m_slots) {
    slot = std::make_unique<SectorSlot>();
  }
}

SectorSlot& SectorRing::claim() {
  SectorSlot& slot = *m_slots[(m_head + m_inFlight) % m_slots.size()];
  // No worker holds the slot now: it was written out, and the pool's queue hands it over afresh.
  slot.done.store(false, std::memory_order_relaxed);
  ++m_inFlight;
  return slot;
}

void SectorRing::waitHalfFree() {
  waitDone(*m_slots[(m_head + m_inFlight - m_slots.size() / 2 - 1) % m_slots.size()]);
}

void SectorRing::release() {
  m_head = (m_head + 1) % m_slots.size();
  --m_inFlight;
}

void SectorRing::markDone(SectorSlot& slot) noexcept {
  // The caller's thread publishes the slot it sleeps on before it looks at that slot's flag, and this
  // thread sets the flag before it looks at the slot published: one of the two sees the other, so the
  // caller either finds the sector done or is woken.
  slot.done.store(true);
  if (m_awaited.load() == &slot) {
    { std::lock_guard lock(m_doneMutex); }
    m_doneChanged.notify_one();
  }
}

void SectorRing::waitDone(SectorSlot& slot) {
  std::unique_lock lock(m_doneMutex);
  m_awaited.store(&slot);
  m_doneChanged.wait(lock, [&slot] { return slot.done.load(); });
  m_awaited.store(nullptr);
}

}  // namespace ferrule::mpq
