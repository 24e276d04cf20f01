#pragma once

#include <chrono>
#include <cstdio>

#include "ferrule/convert.h"
#include "frontend/conversion_progress.h"

namespace ferrule::cli {

// Shows a conversion's progress: a bar redrawn in place on a terminal (files, bytes, rate, time left),
// one plain line per file otherwise, or nothing. The bar and the time left run once across the adding
// and the read-back, as the window's do (frontend::ConversionProgress).
class ProgressDisplay {
 public:
  enum class Mode { Bar, Lines, Silent };

  // With `readsBack`, the build reads the archive back after adding its files (BuildSettings::verify).
  ProgressDisplay(Mode mode, std::FILE* stream, bool readsBack);

  void update(const convert::Progress& progress);
  // Ends the bar's line so that what follows starts on a fresh one.
  void finish();

 private:
  void drawBar(const convert::Progress& progress, bool force);

  Mode m_mode;
  std::FILE* m_stream;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastDraw;
  bool m_drawn = false;
  frontend::ConversionProgress m_overall;
};

}  // namespace ferrule::cli
