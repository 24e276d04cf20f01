#pragma once

#include <cstdint>
#include <string>

#include "ferrule/convert.h"

namespace ferrule::convert {

// How many bytes of work pass between two reports of the bytes done alone (Progress::bytesOnly).
inline constexpr std::uint64_t kBytesReportEvery = std::uint64_t{256} << 10;

// The build's reports to its caller (Progress), kept between them: the stage and its work in bytes, the
// entry reported last, and the bytes done since, told on their own no more often than every
// kBytesReportEvery. Without a sink it only counts.
class ProgressReporter {
 public:
  explicit ProgressReporter(const ProgressSink& sink) : m_sink(sink) {}

  // The adding stage's work, once every entry was planned, before any is reported: `total` files of
  // `bytesTotal` uncompressed bytes in all. Reports nothing.
  void plan(std::int32_t total, std::uint64_t bytesTotal);
  // Entry `index`, archived as `archivedName`, of `size` bytes read whole, is about to be added.
  void entry(std::int32_t index, const std::u16string& archivedName, std::uint64_t size);
  // The build reached `stage`, with `total` files and the stage's work in bytes; the bytes done start
  // from 0, or are all done when it is Done.
  void stage(Progress::Stage stage, std::int32_t total, std::uint64_t bytesToDo);
  // `bytes` more of the stage's work are done.
  void addBytesDone(std::uint64_t bytes) { bytesDone(m_report.bytesDone + bytes); }
  // The stage's work done so far is `bytes`; told when kBytesReportEvery more are done than were told.
  void bytesDone(std::uint64_t bytes);

  Progress::Stage currentStage() const { return m_report.stage; }
  std::uint64_t bytesDoneSoFar() const { return m_report.bytesDone; }
  std::uint64_t bytesTotal() const { return m_report.bytesTotal; }

 private:
  const ProgressSink& m_sink;
  Progress m_report;                  // the last report, bytes done since included
  std::uint64_t m_bytesReported = 0;  // the bytes done in the last report
};

}  // namespace ferrule::convert
