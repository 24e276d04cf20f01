#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ferrule/mpq_sink.h"

// Sinks that stand in for the archive file, and a guard that puts them behind MpqOpenArchiveForUpdate.
namespace ferrule::test {

// Keeps the archive in `bytes`, which it shares with the test; `committed` tells whether commit() ran.
struct MemoryArchive {
  std::vector<std::uint8_t> bytes;
  bool committed = false;
};

class MemorySink final : public mpq::ArchiveSink {
 public:
  explicit MemorySink(std::shared_ptr<MemoryArchive> archive) : m_archive(std::move(archive)) {}
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  bool commit() override;

 private:
  std::shared_ptr<MemoryArchive> m_archive;
};

// Passes writes on to `inner` until `budget` bytes have been written, then fails every write (a full
// disk). With failCommit, commit() fails too even when every write fitted.
class FailingSink final : public mpq::ArchiveSink {
 public:
  FailingSink(std::unique_ptr<mpq::ArchiveSink> inner, std::uint64_t budget, bool failCommit = false)
      : m_inner(std::move(inner)), m_budget(budget), m_failCommit(failCommit) {}
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  bool commit() override;

 private:
  std::unique_ptr<mpq::ArchiveSink> m_inner;
  std::uint64_t m_budget;
  bool m_failCommit;
};

// Makes MpqOpenArchiveForUpdate use `factory` while it lives, then restores the one before.
class ScopedSinkFactory {
 public:
  explicit ScopedSinkFactory(mpq::ArchiveSinkFactory factory)
      : m_previous(mpq::setArchiveSinkFactory(std::move(factory))) {}
  ~ScopedSinkFactory() { mpq::setArchiveSinkFactory(std::move(m_previous)); }
  ScopedSinkFactory(const ScopedSinkFactory&) = delete;
  ScopedSinkFactory& operator=(const ScopedSinkFactory&) = delete;

 private:
  mpq::ArchiveSinkFactory m_previous;
};

}  // namespace ferrule::test
