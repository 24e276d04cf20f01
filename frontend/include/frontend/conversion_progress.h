#pragma once

#include <cstdint>
#include <optional>

#include "ferrule/convert.h"

namespace ferrule::frontend {

// A conversion's progress as one measure across its stages, so that a bar fills once and a time left
// counts down once, from the first file added to the last byte read back: both front ends show it so.
// The work is the bytes handed to the compressors while the files are added and then, when the archive
// is read back, the bytes read back, each counted as kReadBackShare of a byte added, as reading back
// costs a fraction of compressing. Until the read-back begins its bytes are taken to be all those to
// add (none skipped).
class ConversionProgress {
 public:
  // What a byte read back costs, as a share of a byte added.
  static constexpr double kReadBackShare = 0.25;

  // With `readsBack`, the build reads the archive back after adding its files (BuildSettings::verify).
  explicit ConversionProgress(bool readsBack) : m_readsBack(readsBack) {}

  // Takes the build's latest report `progress`, at `seconds` since the conversion began. It may be
  // given again, the same report later, so that the time left follows the clock between reports.
  void update(const convert::Progress& progress, double seconds);

  // The share of the work done, from 0 to 1: it never goes back, and is 1 once the build is done.
  double fraction() const;

  // The seconds the conversion should still take, at the pace of its work so far; nothing until a
  // second has gone by with some work done, 0 once the build is done. While the archive is read back,
  // the read-back's own pace, once a second of it has gone by; the pace of the adding until then.
  std::optional<double> secondsLeft() const;

 private:
  // The work of the adding and of the read-back, and the work done, in bytes added.
  double readBackWork() const;
  double doneWork() const;

  bool m_readsBack;
  convert::Progress::Stage m_stage = convert::Progress::Stage::Adding;
  std::uint64_t m_toAdd = 0;
  std::uint64_t m_added = 0;
  std::uint64_t m_toReadBack = 0;
  std::uint64_t m_readBack = 0;
  double m_now = 0;
  double m_readBackBegan = 0;  // the seconds at which the read-back was first reported
};

}  // namespace ferrule::frontend
