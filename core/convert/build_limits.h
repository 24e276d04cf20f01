#pragma once

#include <cstdint>

#include "ferrule/convert.h"

// The limits of a build that a test lowers to reach them without gigabytes. The program builds through
// BuildMpqArchive, with the limits the formats set.
namespace ferrule::convert {

struct BuildLimits {
  // The format's largest archive (GameLimits::largestArchive) is divided by this.
  std::uint64_t largestArchiveDivisor = 1;
};

// BuildMpqArchive, within `limits`.
BuildOutcome buildWithLimits(const BuildRequest& request, const BuildLimits& limits) noexcept;

}  // namespace ferrule::convert
