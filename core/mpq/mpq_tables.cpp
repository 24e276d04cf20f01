/*
 * Encodes the archive's directory structures into their on-disk byte form: the fixed-size header,
 * the hash table that maps names to block indices, and the block table. HashTable uses open
 * addressing with linear probing over a power-of-two slot count. Insert places a name in the first
 * empty slot from its start index onward, and find stops at the first empty slot. Both tables are
 * encrypted, each as one block, after every entry is laid out.
 */
#include "mpq/mpq_tables.h"

#include "mpq/mpq_bytes.h"
#include "mpq/mpq_crypto.h"

namespace ferrule::mpq {

// The format version and sector-size shift are constants written to every header; only the sizes
// and offsets come from the caller.
std::array<std::uint8_t, kHeaderSize> encodeHeader(const ArchiveHeader& header) {
  std::array<std::uint8_t, kHeaderSize> bytes{};
  std::uint8_t* p = bytes.data();
  storeLe32(p + 0x00, kArchiveSignature);
  storeLe32(p + 0x04, kHeaderSize);
  storeLe32(p + 0x08, header.archiveSize);
  storeLe16(p + 0x0C, kFormatVersion1);
  storeLe16(p + 0x0E, kSectorSizeShift);
  storeLe32(p + 0x10, header.hashTableOffset);
  storeLe32(p + 0x14, header.blockTableOffset);
  storeLe32(p + 0x18, header.hashTableEntries);
  storeLe32(p + 0x1C, header.blockTableEntries);
  return bytes;
}

HashTable::HashTable(std::uint32_t slotCount) : m_slots(slotCount) {}

std::optional<std::uint32_t> HashTable::find(std::string_view name) const {
  // Masking stands in for a modulo only because the slot count is a power of two: with 8 slots the
  // mask is 7, so a hash of 13 starts at slot 5.
  const std::uint32_t mask = slotCount() - 1;
  const std::uint32_t start = hashName(name, HashType::TableIndex) & mask;
  const std::uint32_t nameA = hashName(name, HashType::NameA);
  const std::uint32_t nameB = hashName(name, HashType::NameB);
  std::uint32_t index = start;
  do {
    const Slot& slot = m_slots[index];
    // An empty slot ends the search because insert always fills the first empty slot along the
    // probe, so a stored name never lies past one.
    if (slot.blockIndex == kHashSlotEmpty) {
      return std::nullopt;
    }
    if (slot.nameA == nameA && slot.nameB == nameB) {
      return slot.blockIndex;
    }
    index = (index + 1) & mask;
  } while (index != start);
  return std::nullopt;
}

void HashTable::insert(std::string_view name, std::uint32_t blockIndex) {
  const std::uint32_t mask = slotCount() - 1;
  std::uint32_t index = hashName(name, HashType::TableIndex) & mask;
  // This loop ends only because the caller guarantees that a free slot exists.
  while (m_slots[index].blockIndex != kHashSlotEmpty) {
    index = (index + 1) & mask;
  }
  m_slots[index] = {hashName(name, HashType::NameA), hashName(name, HashType::NameB), blockIndex};
  ++m_used;
}

void HashTable::removeLastInserted(std::string_view name) {
  const std::uint32_t mask = slotCount() - 1;
  const std::uint32_t nameA = hashName(name, HashType::NameA);
  const std::uint32_t nameB = hashName(name, HashType::NameB);
  for (std::uint32_t index = hashName(name, HashType::TableIndex) & mask;
       m_slots[index].blockIndex != kHashSlotEmpty; index = (index + 1) & mask) {
    if (m_slots[index].nameA == nameA && m_slots[index].nameB == nameB) {
      // A default Slot sets every field to kHashSlotEmpty, so later probes stop here.
      m_slots[index] = {};
      --m_used;
      return;
    }
  }
}

std::vector<std::uint8_t> HashTable::encode() const {
  // Filling with 0xFF first means empty slots need no writes.
  std::vector<std::uint8_t> bytes(m_slots.size() * kTableEntrySize, 0xFF);
  std::uint8_t* p = bytes.data();
  for (const Slot& slot : m_slots) {
    // An empty slot stays all 0xFF, as other writers leave it.
    if (slot.blockIndex != kHashSlotEmpty) {
      storeLe32(p + 0x0, slot.nameA);
      storeLe32(p + 0x4, slot.nameB);
      storeLe16(p + 0x8, kLocaleNeutral);
      p[0xA] = kPlatformDefault;
      p[0xB] = 0;
      storeLe32(p + 0xC, slot.blockIndex);
    }
    p += kTableEntrySize;
  }
  encryptBlock(bytes, kHashTableKey);
  return bytes;
}

std::vector<std::uint8_t> encodeBlockTable(std::span<const BlockEntry> blocks) {
  std::vector<std::uint8_t> bytes(blocks.size() * kTableEntrySize);
  std::uint8_t* p = bytes.data();
  for (const BlockEntry& block : blocks) {
    storeLe32(p + 0x0, block.offset);
    storeLe32(p + 0x4, block.storedSize);
    storeLe32(p + 0x8, block.fileSize);
    storeLe32(p + 0xC, block.flags);
    p += kTableEntrySize;
  }
  encryptBlock(bytes, kBlockTableKey);
  return bytes;
}

}  // namespace ferrule::mpq
