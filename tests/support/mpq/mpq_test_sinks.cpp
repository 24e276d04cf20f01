#include "mpq/mpq_test_sinks.h"

#include <algorithm>
#include <cerrno>

namespace ferrule::testing {

bool MemorySink::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t>& archive = m_archive->bytes;
  if (archive.size() < offset + bytes.size()) {
    archive.resize(offset + bytes.size());
  }
  std::copy(bytes.begin(), bytes.end(), archive.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

bool MemorySink::commit() {
  m_archive->committed = true;
  return true;
}

bool FailingSink::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > m_budget) {
    // A full disk takes what fits, then refuses.
    m_inner->writeAt(offset, bytes.first(m_budget));
    m_budget = 0;
    m_error = ENOSPC;
    return false;
  }
  m_budget -= bytes.size();
  return m_inner->writeAt(offset, bytes);
}

bool FailingSink::commit() {
  if (m_failCommit) {
    m_error = EIO;
    return false;
  }
  return m_inner->commit();
}

mpq::ArchiveSinkFactory intrudedFileSinks(std::function<void()> beforeCommit) {
  return
      [beforeCommit](const char* path, const mpq::SinkOptions& options) -> std::unique_ptr<mpq::ArchiveSink> {
        auto inner = mpq::createFileSink(path, options);
        if (!inner) return nullptr;
        return std::make_unique<IntrudedSink>(std::move(inner), beforeCommit);
      };
}

}  // namespace ferrule::testing
