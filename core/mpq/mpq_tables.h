#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mpq/mpq_format.h"

// The archive's directory: the header, the hash table that finds a file by name and the block table
// that says where its bytes are, encoded as they go on disk.
namespace ferrule::mpq {

struct BlockEntry {
  std::uint32_t offset = 0;      // from the archive header to the file's sector offset table
  std::uint32_t storedSize = 0;  // sector offset table plus sectors
  std::uint32_t fileSize = 0;    // uncompressed
  std::uint32_t flags = 0;
};

struct ArchiveHeader {
  std::uint32_t archiveSize = 0;  // header start to end of the block table
  std::uint32_t hashTableOffset = 0;
  std::uint32_t blockTableOffset = 0;
  std::uint32_t hashTableEntries = 0;
  std::uint32_t blockTableEntries = 0;
};

std::array<std::uint8_t, kHeaderSize> encodeHeader(const ArchiveHeader& header);

// Open addressing over a power-of-two number of slots, as readers probe it: from the name's start
// index onward, wrapping, to the first empty slot.
class HashTable {
 public:
  // `slotCount` must be a power of two.
  explicit HashTable(std::uint32_t slotCount);

  std::uint32_t slotCount() const { return static_cast<std::uint32_t>(m_slots.size()); }
  std::size_t freeSlots() const { return m_slots.size() - m_used; }

  // True when a reader looking up `name` would find an entry: same name hashes, so names that differ
  // only in ASCII case are the same name.
  bool contains(std::string_view name) const { return find(name).has_value(); }

  // The block index of the entry a reader would find for `name`, if any.
  std::optional<std::uint32_t> find(std::string_view name) const;

  // Points the first free slot of `name`'s probe sequence at `blockIndex`. The caller has checked
  // that the table is not full and does not contain the name.
  void insert(std::string_view name, std::uint32_t blockIndex);

  // Empties the slot insert() gave `name`, which must be the name inserted last: no later name's probe
  // sequence can have passed over that slot, so every other name is found as before.
  void removeLastInserted(std::string_view name);

  // The table as it goes on disk: every slot, encrypted as one block with the hash-table key.
  std::vector<std::uint8_t> encode() const;

 private:
  struct Slot {
    std::uint32_t nameA = kHashSlotEmpty;
    std::uint32_t nameB = kHashSlotEmpty;
    std::uint32_t blockIndex = kHashSlotEmpty;
  };

  std::vector<Slot> m_slots;
  std::size_t m_used = 0;
};

// The block table as it goes on disk, encrypted as one block with the block-table key.
std::vector<std::uint8_t> encodeBlockTable(std::span<const BlockEntry> blocks);

}  // namespace ferrule::mpq
