#include "progress_display.h"

#include <algorithm>
#include <optional>
#include <string>

#include "frontend/printable_name.h"

namespace ferrule::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

std::string formatBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 3) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string formatDuration(double seconds) {
  if (seconds < 0 || seconds > 359999) return "--:--";
  const auto whole = static_cast<long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(Mode mode, std::FILE* stream, bool readsBack)
    : m_mode(mode), m_stream(stream), m_start(std::chrono::steady_clock::now()), m_overall(readsBack) {}

void ProgressDisplay::update(const convert::Progress& progress) {
  switch (m_mode) {
    case Mode::Silent:
      return;
    case Mode::Lines:
      if (progress.bytesOnly) return;  // one line per file and per stage
      if (progress.stage == convert::Progress::Stage::Adding) {
        std::fprintf(m_stream, "adding %s (%d/%d)\n",
                     frontend::printableNarrowName(progress.archivedName).c_str(), progress.index + 1,
                     progress.total);
      } else if (progress.stage == convert::Progress::Stage::Verifying) {
        std::fprintf(m_stream, "checking the archive: reading back %d files\n", progress.total);
      }
      return;
    case Mode::Bar:
      // A new stage, and the end, are drawn at once.
      drawBar(progress, !progress.bytesOnly && progress.stage != convert::Progress::Stage::Adding);
      return;
  }
}

void ProgressDisplay::drawBar(const convert::Progress& progress, bool force) {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - m_start).count();
  m_overall.update(progress, elapsed);
  if (!force && m_drawn && now - m_lastDraw < kRedrawInterval) return;
  m_lastDraw = now;
  m_drawn = true;

  // One bar and one time left from the first file added to the last byte read back; once the build is
  // done, every file has been dealt with, also those skipped before their bytes were read (a damaged
  // entry, a name taken twice): the bar ends full, with nothing left.
  const double fraction = m_overall.fraction();
  const std::optional<double> left = m_overall.secondsLeft();
  std::string bar(kBarWidth, ' ');
  const int filled = static_cast<int>(fraction * kBarWidth);
  for (int i = 0; i < filled; ++i) bar[i] = '=';
  if (filled < kBarWidth) bar[filled] = '>';
  const int percent = static_cast<int>(fraction * 100);
  const std::string leftText = formatDuration(left.value_or(-1));

  if (progress.stage == convert::Progress::Stage::Verifying) {
    std::fprintf(m_stream, "\r[%s] %3d%%  checking the archive: reading back %d files  %s left \x1b[K",
                 bar.c_str(), percent, progress.total, leftText.c_str());
  } else {
    // The bytes and the rate are those of the adding: handed to the compressors, or skipped.
    const bool ended = progress.stage == convert::Progress::Stage::Done;
    const double total = static_cast<double>(progress.bytesTotal);
    const double done = ended ? total : std::min(total, static_cast<double>(progress.bytesDone));
    const double rate = elapsed > 0 ? done / elapsed : 0;
    const int files = ended ? progress.total : progress.index + 1;
    std::fprintf(m_stream, "\r[%s] %3d%%  %d/%d files  %s/%s  %s/s  %s left \x1b[K", bar.c_str(), percent,
                 files, progress.total, formatBytes(done).c_str(), formatBytes(total).c_str(),
                 formatBytes(rate).c_str(), leftText.c_str());
  }
  std::fflush(m_stream);
}

void ProgressDisplay::finish() {
  if (m_mode == Mode::Bar && m_drawn) {
    std::fputc('\n', m_stream);
    m_drawn = false;
  }
}

}  // namespace ferrule::cli
