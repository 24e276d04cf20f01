#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An MPQ archive as StormLib, a reader nobody here wrote, sees it. The archive is opened read-only,
// so looking never changes it.
namespace ferrule::testing {

struct StormFileInfo {
  std::uint32_t flags = 0;  // block flags, e.g. 0x80030200
  std::uint32_t key = 0;    // the encryption key StormLib used
  std::uint32_t fileSize = 0;
  std::uint32_t compressedSize = 0;  // sector offset table and sectors
  std::uint64_t byteOffset = 0;      // from the archive header
};

class StormArchive {
 public:
  explicit StormArchive(const std::filesystem::path& path);
  ~StormArchive();
  StormArchive(const StormArchive&) = delete;
  StormArchive& operator=(const StormArchive&) = delete;

  bool isOpen() const { return m_archive != nullptr; }
  std::uint32_t openError() const { return m_openError; }  // StormLib's error when not open

  // StormLib's MPQ_FLAG_* bits for the open archive.
  std::uint32_t archiveFlags() const;
  // Those of archiveFlags() that mean StormLib found the structure damaged (malformed, tables cut
  // off); 0 when it found nothing wrong.
  std::uint32_t defectFlags() const;
  // SFileVerifyArchive's result; 0 (ERROR_NO_SIGNATURE) for an unsigned archive.
  std::uint32_t verifyArchive() const;
  std::uint32_t hashTableSize() const;
  std::uint32_t blockTableSize() const;
  std::uint32_t sectorSize() const;

  // Every name StormLib enumerates; a block it cannot name shows up as "File%08u.xxx".
  std::vector<std::string> listNames() const;
  bool hasFile(std::string_view name) const;
  // The file's whole content, or nothing when it cannot be opened or read, or its length is wrong.
  std::optional<std::vector<std::uint8_t>> readFile(std::string_view name) const;
  std::optional<StormFileInfo> fileInfo(std::string_view name) const;
  // True when SFileVerifyFile finds no error in the file.
  bool verifyFile(std::string_view name) const;
  // SFileVerifyFile's VERIFY_FILE_* result for the checks in `flags` (SFILE_VERIFY_*).
  std::uint32_t verifyFile(std::string_view name, std::uint32_t flags) const;
  // The FILETIME StormLib reports for the file, from "(attributes)"; 0 when it has none.
  std::optional<std::uint64_t> fileTime(std::string_view name) const;
  // The file's block as the archive stores it (sector offset table and sectors, still encrypted),
  // read from the archive file where StormLib says the block is.
  std::optional<std::vector<std::uint8_t>> storedBlock(std::string_view name) const;

 private:
  std::filesystem::path m_path;
  void* m_archive = nullptr;
  std::uint32_t m_openError = 0;
};

}  // namespace ferrule::testing
