#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "mpq/mpq_sink.h"

// Sinks that stand in for the archive file, for the archive builder and the conversion.
namespace ferrule::testing {

// Keeps the archive in `bytes`, which it shares with the test; `committed` tells whether commit() ran.
struct MemoryArchive {
  std::vector<std::uint8_t> bytes;
  bool committed = false;
};

// Every byte of the file at `path`; none when it cannot be read.
std::vector<std::uint8_t> bytesOfFile(const std::filesystem::path& path);

class MemorySink final : public mpq::ArchiveSink {
 public:
  explicit MemorySink(std::shared_ptr<MemoryArchive> archive) : m_archive(std::move(archive)) {}
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  bool readBack(const std::function<void(const mpq::ArchiveBytes&)>& use) override {
    const mpq::ArchiveBytesInMemory bytes(m_archive->bytes);
    use(bytes);
    return true;
  }
  bool commit() override;
  bool cutAt(std::uint64_t size) override {
    m_archive->bytes.resize(std::min<std::size_t>(m_archive->bytes.size(), size));
    return true;
  }

 private:
  std::shared_ptr<MemoryArchive> m_archive;
};

// Passes writes on to `inner` until `budget` bytes have been written, then fails every write as a full
// disk does (ENOSPC). With failCommit, commit() fails too even when every write fitted (EIO).
class FailingSink final : public mpq::ArchiveSink {
 public:
  FailingSink(std::unique_ptr<mpq::ArchiveSink> inner, std::uint64_t budget, bool failCommit = false)
      : m_inner(std::move(inner)), m_budget(budget), m_failCommit(failCommit) {}
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  bool readBack(const std::function<void(const mpq::ArchiveBytes&)>& use) override {
    return m_inner->readBack(use);
  }
  bool commit() override;
  int systemError() const override { return m_error; }

 private:
  std::unique_ptr<mpq::ArchiveSink> m_inner;
  std::uint64_t m_budget;
  bool m_failCommit;
  int m_error = 0;
};

// Passes everything on to `inner`, and runs `beforeCommit` just before the archive is moved into
// place: another program that puts something at the target while the archive is being written.
class IntrudedSink final : public mpq::ArchiveSink {
 public:
  IntrudedSink(std::unique_ptr<mpq::ArchiveSink> inner, std::function<void()> beforeCommit)
      : m_inner(std::move(inner)), m_beforeCommit(std::move(beforeCommit)) {}
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return m_inner->writeAt(offset, bytes);
  }
  bool readBack(const std::function<void(const mpq::ArchiveBytes&)>& use) override {
    return m_inner->readBack(use);
  }
  bool commit() override {
    m_beforeCommit();
    return m_inner->commit();
  }
  int systemError() const override { return m_inner->systemError(); }

 private:
  std::unique_ptr<mpq::ArchiveSink> m_inner;
  std::function<void()> m_beforeCommit;
};

// Passes everything on to `inner`, and runs `whileReadBack` once the archive is written out and its
// length taken, before its bytes are read back for its check: a change made to the file after it was
// written (a bad disk, another program), which the bytes read back show.
class ReadBackIntrudedSink final : public mpq::ArchiveSink {
 public:
  ReadBackIntrudedSink(std::unique_ptr<mpq::ArchiveSink> inner, std::function<void()> whileReadBack)
      : m_inner(std::move(inner)), m_whileReadBack(std::move(whileReadBack)) {}
  bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return m_inner->writeAt(offset, bytes);
  }
  bool readBack(const std::function<void(const mpq::ArchiveBytes&)>& use) override {
    return m_inner->readBack([&](const mpq::ArchiveBytes& bytes) {
      m_whileReadBack();
      use(bytes);
    });
  }
  bool commit() override { return m_inner->commit(); }
  int systemError() const override { return m_inner->systemError(); }

 private:
  std::unique_ptr<mpq::ArchiveSink> m_inner;
  std::function<void()> m_whileReadBack;
};

// A factory of file sinks into which `beforeCommit` intrudes.
mpq::ArchiveSinkFactory intrudedFileSinks(std::function<void()> beforeCommit);

// A factory of file sinks that flip one bit of the archive's byte at `offset` in its temporary file in
// `folder` once it is written out and before it is read back (flipTemporaryArchiveByte).
mpq::ArchiveSinkFactory changedBeforeReadBack(std::filesystem::path folder, std::uint64_t offset,
                                              bool fromTables);

// A factory of file sinks whose temporary file in `folder` is cut to its first `keep` bytes once it is
// written out and its length taken, before it is read back: another program truncating it.
mpq::ArchiveSinkFactory cutBeforeReadBack(std::filesystem::path folder, std::uint64_t keep);

// Flips one bit of the byte `offset` bytes into the temporary archive in `folder` (the one file whose
// name starts ".ferrule-", in the folder of its own there), or with `fromTables` `offset` bytes before its
// hash table, as its header gives it. Returns false when there is no such file or byte.
bool flipTemporaryArchiveByte(const std::filesystem::path& folder, std::uint64_t offset, bool fromTables);

}  // namespace ferrule::testing
