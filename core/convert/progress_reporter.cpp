#include "progress_reporter.h"

#include <algorithm>

namespace ferrule::convert {

void ProgressReporter::plan(std::int32_t total, std::uint64_t bytesTotal) {
  m_report.total = total;
  m_report.bytesTotal = bytesTotal;
  m_report.bytesToDo = bytesTotal;
}

void ProgressReporter::entry(std::int32_t index, const std::u16string& archivedName, std::uint64_t size) {
  m_report.index = index;
  m_report.archivedName = archivedName;
  m_report.bytesRead += size;
  m_report.bytesOnly = false;
  if (m_sink) m_sink(m_report);
  m_bytesReported = m_report.bytesDone;
}

void ProgressReporter::stage(Progress::Stage stage, std::int32_t total, std::uint64_t bytesToDo) {
  m_report = Progress{stage, 0, total, {}, m_report.bytesRead, m_report.bytesTotal};
  m_report.bytesToDo = bytesToDo;
  m_report.bytesDone = stage == Progress::Stage::Done ? bytesToDo : 0;
  m_bytesReported = m_report.bytesDone;
  if (m_sink) m_sink(m_report);
}

void ProgressReporter::bytesDone(std::uint64_t bytes) {
  // Never past the stage's work: the archive's own files are handed over too, and a catalogue's size may
  // differ from the data that inflates.
  m_report.bytesDone = std::min(bytes, m_report.bytesToDo);
  if (!m_sink || m_report.bytesDone - m_bytesReported < kBytesReportEvery) return;
  m_bytesReported = m_report.bytesDone;
  m_report.bytesOnly = true;
  m_sink(m_report);
  m_report.bytesOnly = false;
}

}  // namespace ferrule::convert
