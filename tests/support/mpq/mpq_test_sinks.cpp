/*
 * Test sinks and sink factories for the MPQ writer. MemorySink puts writes into a shared
 * MemoryArchive's byte vector and marks it on commit. FailingSink passes writes to an inner sink
 * until a byte budget runs out, and can refuse the commit. The factories wrap the real file sink
 * with a callback; here that callback changes or cuts the temporary archives found in a folder's
 * ".ferrule-" subfolders.
 */
#include "mpq/mpq_test_sinks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ferrule::testing {
namespace {

// The temporary archives in `folder`: each in the folder of its own that the file sink makes there,
// both named ".ferrule-...".
std::vector<std::filesystem::path> temporaryArchivesIn(const std::filesystem::path& folder) {
  // Looks one folder level down only; a file lying directly in `folder`, or a folder without the
  // prefix, is skipped.
  std::vector<std::filesystem::path> found;
  for (const auto& own : std::filesystem::directory_iterator(folder)) {
    if (!own.is_directory() || !own.path().filename().string().starts_with(".ferrule-")) continue;
    for (const auto& item : std::filesystem::directory_iterator(own.path())) {
      if (item.is_regular_file() && item.path().filename().string().starts_with(".ferrule-"))
        found.push_back(item.path());
    }
  }
  return found;
}

}  // namespace

bool MemorySink::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t>& archive = m_archive->bytes;
  // Grows the vector as far as the write reaches, zero-filling any gap: 4 bytes written at offset
  // 20 into 10 bytes leave bytes 10 to 19 zero and a size of 24.
  if (archive.size() < offset + bytes.size()) {
    archive.resize(offset + bytes.size());
  }
  std::copy(bytes.begin(), bytes.end(), archive.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

std::vector<std::uint8_t> bytesOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool MemorySink::commit() {
  m_archive->committed = true;
  return true;
}

// With a budget of 100, a write of 150 passes its first 100 bytes on and fails with ENOSPC. From
// then on, every non-empty write fails having written nothing, while empty writes still succeed.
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

// Refuses without calling the inner commit, so the inner sink is never committed.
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

mpq::ArchiveSinkFactory changedBeforeReadBack(std::filesystem::path folder, std::uint64_t offset,
                                              bool fromTables) {
  return [folder, offset, fromTables](const char* path,
                                      const mpq::SinkOptions& options) -> std::unique_ptr<mpq::ArchiveSink> {
    auto inner = mpq::createFileSink(path, options);
    if (!inner) return nullptr;
    return std::make_unique<ReadBackIntrudedSink>(std::move(inner), [folder, offset, fromTables] {
      flipTemporaryArchiveByte(folder, offset, fromTables);
    });
  };
}

// Each temporary archive found is cut to `keep` bytes, or padded with zeros if it is shorter;
// errors throw from std::filesystem.
mpq::ArchiveSinkFactory cutBeforeReadBack(std::filesystem::path folder, std::uint64_t keep) {
  return
      [folder, keep](const char* path, const mpq::SinkOptions& options) -> std::unique_ptr<mpq::ArchiveSink> {
        auto inner = mpq::createFileSink(path, options);
        if (!inner) return nullptr;
        return std::make_unique<ReadBackIntrudedSink>(std::move(inner), [folder, keep] {
          for (const auto& temporary : temporaryArchivesIn(folder))
            std::filesystem::resize_file(temporary, keep);
        });
      };
}

// Only the first temporary archive found is handled. Bytes 16 to 19 are read as a little-endian
// offset: 00 10 00 00 gives 4096. With `fromTables`, `offset` counts back from there, so 1 flips
// byte 4095; otherwise it counts from the file's start. The byte is XORed with 0x20. Returns false
// when no archive is found, when the file is under 32 bytes, or when the spot lies outside it.
bool flipTemporaryArchiveByte(const std::filesystem::path& folder, std::uint64_t offset, bool fromTables) {
  for (const auto& temporary : temporaryArchivesIn(folder)) {
    std::ifstream in(temporary, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 32) return false;
    std::uint32_t hashTableOffset = 0;
    for (int i = 3; i >= 0; --i) {
      hashTableOffset = hashTableOffset << 8 | static_cast<std::uint8_t>(bytes[16 + i]);
    }
    if (fromTables && offset > hashTableOffset) return false;
    const std::uint64_t at = fromTables ? hashTableOffset - offset : offset;
    if (at >= bytes.size()) return false;
    std::FILE* file = std::fopen(temporary.c_str(), "r+b");
    if (file == nullptr) return false;
    const bool flipped = std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 &&
                         std::fputc(static_cast<std::uint8_t>(bytes[at]) ^ 0x20, file) != EOF;
    return std::fclose(file) == 0 && flipped;
  }
  return false;
}

}  // namespace ferrule::testing
