#pragma once

#include <cstdint>

#include "ferrule/convert.h"

// The limits of a build that a test lowers to reach them without gigabytes. The program builds through
// BuildMpqArchive, with the limits the formats set.
namespace ferrule::convert {

// The size from which an entry is streamed, a piece at a time, rather than held whole while it is added
// or compared (EntryPrefetcher's `streamedFrom`): memory then stays within a few entries of less than
// this, whatever the size of the files. Below it, reading an entry whole is faster.
inline constexpr std::uint64_t kStreamedFrom = std::uint64_t{64} << 20;

struct BuildLimits {
  // The format's largest archive (GameLimits::largestArchive) is divided by this.
  std::uint64_t largestArchiveDivisor = 1;
  // Entries of this size or more are streamed rather than held whole (kStreamedFrom); 0 streams every
  // entry, which must give the same archive and the same outcome.
  std::uint64_t streamedFrom = kStreamedFrom;
};

// BuildMpqArchive, within `limits`.
BuildOutcome buildWithLimits(const BuildRequest& request, const BuildLimits& limits) noexcept;

}  // namespace ferrule::convert
