#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mpq/md5.h"

// The "(attributes)" file: what it records of each file, and its bytes.
namespace ferrule::mpq {

struct FileAttributes {
  std::uint32_t crc32 = 0;
  std::uint64_t fileTime = 0;  // FILETIME: 100-ns ticks since 1601-01-01 UTC; 0 for none
  Md5Digest md5{};
};

// The FILETIME of `seconds` since 1970-01-01 UTC; times before 1601 give 0, times past the last
// FILETIME give the last.
std::uint64_t fileTimeFromUnixSeconds(std::int64_t seconds);

// What `flags` (kAttribute* bits) ask to record of `data`, with `fileTime`; the rest stays zero. The
// CRC32 is `knownCrc32` when the caller has one already checked against `data` (a ZIP entry's), and is
// computed otherwise.
FileAttributes attributesOf(std::span<const std::uint8_t> data, std::uint64_t fileTime, std::uint32_t flags,
                            std::optional<std::uint32_t> knownCrc32 = std::nullopt);

// The length of an "(attributes)" with `flags` for `blockCount` blocks.
std::uint64_t attributesSize(std::uint32_t flags, std::uint64_t blockCount);

// The "(attributes)" with `flags` over `blocks`, one element per block, in block order.
std::vector<std::uint8_t> encodeAttributes(std::uint32_t flags, std::span<const FileAttributes> blocks);

}  // namespace ferrule::mpq
