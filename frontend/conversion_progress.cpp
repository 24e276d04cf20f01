#include "frontend/conversion_progress.h"

#include <algorithm>

namespace ferrule::frontend {
namespace {

using Stage = convert::Progress::Stage;

// A pace told from less than this much time is mostly noise.
constexpr double kSecondsToTellPace = 1.0;

}  // namespace

void ConversionProgress::update(const convert::Progress& progress, double seconds) {
  m_now = std::max(m_now, seconds);
  // A report of an earlier stage, read late, tells nothing new.
  if (progress.stage < m_stage) return;
  switch (progress.stage) {
    case Stage::Adding:
      m_toAdd = progress.bytesToDo;
      m_added = std::max(m_added, std::min(progress.bytesDone, progress.bytesToDo));
      break;
    case Stage::Verifying:
      if (m_stage != Stage::Verifying) {
        m_readBackBegan = m_now;
        m_added = m_toAdd;
      }
      m_toReadBack = progress.bytesToDo;
      m_readBack = std::max(m_readBack, std::min(progress.bytesDone, progress.bytesToDo));
      break;
    case Stage::Done:
      break;
  }
  m_stage = progress.stage;
}

double ConversionProgress::readBackWork() const {
  if (!m_readsBack) return 0;
  return kReadBackShare * double(m_stage == Stage::Adding ? m_toAdd : m_toReadBack);
}

double ConversionProgress::doneWork() const {
  return double(m_added) + (m_stage == Stage::Verifying ? kReadBackShare * double(m_readBack) : 0);
}

double ConversionProgress::fraction() const {
  if (m_stage == Stage::Done) return 1;
  const double total = double(m_toAdd) + readBackWork();
  return total > 0 ? std::min(1.0, doneWork() / total) : 0;
}

std::optional<double> ConversionProgress::secondsLeft() const {
  if (m_stage == Stage::Done) return 0.0;
  if (m_now < kSecondsToTellPace) return std::nullopt;
  if (m_stage == Stage::Verifying) {
    const double readingFor = m_now - m_readBackBegan;
    const double toRead = double(m_toReadBack - m_readBack);
    if (readingFor >= kSecondsToTellPace && m_readBack > 0) return toRead * readingFor / double(m_readBack);
    // The read-back has only begun: its share of the work, at the pace of the adding.
    if (m_toAdd == 0 || m_readBackBegan <= 0) return std::nullopt;
    return kReadBackShare * toRead * m_readBackBegan / double(m_toAdd);
  }
  const double done = doneWork();
  if (done <= 0) return std::nullopt;
  return (double(m_toAdd) + readBackWork() - done) * m_now / done;
}

}  // namespace ferrule::frontend
