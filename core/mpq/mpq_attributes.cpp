/*
 * Computes the per-file records of the "(attributes)" file and serialises them. attributesOf fills
 * only the fields whose flag is set, and fileTimeFromUnixSeconds supplies the FILETIME it records.
 * encodeAttributes writes the version and flags, then one array per set flag across all blocks,
 * into a buffer of exactly attributesSize bytes.
 */
#include "mpq/mpq_attributes.h"

#include <libdeflate.h>

#include <algorithm>
#include <limits>

#include "mpq/mpq_bytes.h"
#include "mpq/mpq_format.h"

namespace ferrule::mpq {
namespace {

constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::uint64_t kTicksPerSecond = 10000000;

}  // namespace

std::uint64_t fileTimeFromUnixSeconds(std::int64_t seconds) {
  // The largest whole second whose tick count still fits in 64 bits; later seconds clamp to the
  // maximum.
  constexpr std::uint64_t kLastSecond = std::numeric_limits<std::uint64_t>::max() / kTicksPerSecond;
  // Any second before 1601 maps to 0, which the struct treats as no time.
  if (seconds < -kSecondsFrom1601To1970) {
    return 0;
  }
  // Compared before adding, which could overflow the signed sum.
  if (seconds > static_cast<std::int64_t>(kLastSecond) - kSecondsFrom1601To1970) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  // Example: Unix second 0 gives 11644473600 × 10,000,000 = 116444736000000000 ticks.
  return static_cast<std::uint64_t>(seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
}

FileAttributes attributesOf(std::span<const std::uint8_t> data, std::uint64_t fileTime, std::uint32_t flags,
                            std::optional<std::uint32_t> knownCrc32) {
  FileAttributes attributes;
  if ((flags & kAttributeCrc32) != 0) {
    // A caller-supplied CRC skips a pass over the data; otherwise libdeflate computes it from seed
    // 0.
    attributes.crc32 = knownCrc32 ? *knownCrc32 : libdeflate_crc32(0, data.data(), data.size());
  }
  if ((flags & kAttributeFileTime) != 0) {
    attributes.fileTime = fileTime;
  }
  if ((flags & kAttributeMd5) != 0) {
    attributes.md5 = md5Of(data);
  }
  return attributes;
}

std::uint64_t attributesSize(std::uint32_t flags, std::uint64_t blockCount) {
  const std::uint64_t perBlock = ((flags & kAttributeCrc32) != 0 ? 4 : 0) +
                                 ((flags & kAttributeFileTime) != 0 ? 8 : 0) +
                                 ((flags & kAttributeMd5) != 0 ? 16 : 0);
  // Example: all three flags over 3 blocks give 8 + 28 × 3 = 92 bytes.
  return 8 + perBlock * blockCount;
}

std::vector<std::uint8_t> encodeAttributes(std::uint32_t flags, std::span<const FileAttributes> blocks) {
  // Each loop below writes the same width per block that attributesSize counts, so `out` ends
  // exactly at the buffer's end.
  std::vector<std::uint8_t> bytes(attributesSize(flags, blocks.size()));
  std::uint8_t* out = bytes.data();
  storeLe32(out, kAttributesVersion);
  storeLe32(out + 4, flags);
  out += 8;
  // The arrays go in flag order (all CRCs, then all times, then all digests), not interleaved per
  // block.
  if ((flags & kAttributeCrc32) != 0) {
    for (const FileAttributes& block : blocks) {
      storeLe32(out, block.crc32);
      out += 4;
    }
  }
  if ((flags & kAttributeFileTime) != 0) {
    for (const FileAttributes& block : blocks) {
      // Low half first, so the 64-bit time is little-endian.
      storeLe32(out, static_cast<std::uint32_t>(block.fileTime));
      storeLe32(out + 4, static_cast<std::uint32_t>(block.fileTime >> 32));
      out += 8;
    }
  }
  if ((flags & kAttributeMd5) != 0) {
    for (const FileAttributes& block : blocks) {
      std::copy(block.md5.begin(), block.md5.end(), out);
      out += 16;
    }
  }
  return bytes;
}

}  // namespace ferrule::mpq
