#pragma once

#include <cstdint>
#include <cstring>
#include <span>

// Where a reader finds an archive's bytes: held in memory, or read from a file as they are needed.
namespace ferrule::mpq {

class ArchiveBytes {
 public:
  virtual ~ArchiveBytes() = default;

  // The archive's length, as it was when the bytes were handed over.
  virtual std::uint64_t size() const = 0;

  // Copies the out.size() bytes at `offset` into `out`. Returns false when they could not all be read:
  // they lie past size(), or the file was cut short or failed to read meanwhile (`out` is then
  // unspecified). Safe to call from several threads at once.
  virtual bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;

 protected:
  // Whether the `length` bytes at `offset` lie within size().
  bool holdsRange(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }
};

// Bytes held in memory, which must outlive it.
class ArchiveBytesInMemory final : public ArchiveBytes {
 public:
  explicit ArchiveBytesInMemory(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  std::uint64_t size() const override { return m_bytes.size(); }

  bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    if (!holdsRange(offset, out.size())) return false;
    if (!out.empty()) std::memcpy(out.data(), m_bytes.data() + offset, out.size());
    return true;
  }

 private:
  std::span<const std::uint8_t> m_bytes;
};

}  // namespace ferrule::mpq
