/*
 * Wraps a read-only StormLib archive handle: the constructor either opens it or keeps the error.
 * Each query goes through SFileGetFileInfo, a verify call or a search, and gives zero, empty or
 * nothing when the archive did not open. File queries hold the file open only while they run.
 * storedBlock takes the offset and size that StormLib reports and reads those raw bytes straight
 * from the archive file.
 */
#include "storm/storm_oracle.h"

#include <StormLib.h>

#include <fstream>
#include <memory>

#include "storm/read_back.h"

namespace ferrule::testing {
namespace {

// A null handle or a failed query yields T{}, so a real 0 cannot be told apart from failure.
template <typename T>
T infoOf(void* archive, SFileInfoClass what) {
  T value{};
  if (archive == nullptr || !SFileGetFileInfo(archive, what, &value, sizeof value, nullptr)) {
    return T{};
  }
  return value;
}

struct FileCloser {
  void operator()(void* file) const { SFileCloseFile(file); }
};

// The unique_ptr makes SFileCloseFile run on every return path; it is empty when the archive is
// not open or the file cannot be opened.
std::unique_ptr<void, FileCloser> openFile(void* archive, std::string_view name) {
  HANDLE file = nullptr;
  const std::string terminated(name);
  if (archive == nullptr || !SFileOpenFileEx(archive, terminated.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
    return nullptr;
  }
  return std::unique_ptr<void, FileCloser>(file);
}

}  // namespace

StormArchive::StormArchive(const std::filesystem::path& path) : m_path(path) {
  HANDLE archive = nullptr;
  if (SFileOpenArchive(path.c_str(), 0, MPQ_OPEN_READ_ONLY, &archive)) {
    m_archive = archive;
  } else {
    // Kept for openError(); m_archive stays null, which every other member checks.
    m_openError = GetLastError();
  }
}

StormArchive::~StormArchive() {
  if (m_archive != nullptr) {
    SFileCloseArchive(m_archive);
  }
}

std::uint32_t StormArchive::archiveFlags() const { return infoOf<DWORD>(m_archive, SFileMpqFlags); }

std::uint32_t StormArchive::defectFlags() const {
  // Only these three bits count as damage; the other MPQ flags are ignored.
  return archiveFlags() & (MPQ_FLAG_MALFORMED | MPQ_FLAG_HASH_TABLE_CUT | MPQ_FLAG_BLOCK_TABLE_CUT);
}

std::uint32_t StormArchive::verifyArchive() const { return SFileVerifyArchive(m_archive); }

std::uint32_t StormArchive::hashTableSize() const { return infoOf<DWORD>(m_archive, SFileMpqHashTableSize); }

std::uint32_t StormArchive::blockTableSize() const {
  return infoOf<DWORD>(m_archive, SFileMpqBlockTableSize);
}

std::uint32_t StormArchive::sectorSize() const { return infoOf<DWORD>(m_archive, SFileMpqSectorSize); }

std::vector<std::string> StormArchive::listNames() const {
  std::vector<std::string> names;
  SFILE_FIND_DATA found{};
  // A null search means no open archive or no match, so the list stays empty; otherwise the first
  // match is already in `found`, hence do/while.
  HANDLE search = m_archive == nullptr ? nullptr : SFileFindFirstFile(m_archive, "*", &found, nullptr);
  if (search == nullptr) {
    return names;
  }
  do {
    names.emplace_back(found.cFileName);
  } while (SFileFindNextFile(search, &found));
  SFileFindClose(search);
  return names;
}

bool StormArchive::hasFile(std::string_view name) const {
  const std::string terminated(name);
  return m_archive != nullptr && SFileHasFile(m_archive, terminated.c_str());
}

std::optional<std::vector<std::uint8_t>> StormArchive::readFile(std::string_view name) const {
  return stormReadBack(m_archive, name);
}

std::optional<StormFileInfo> StormArchive::fileInfo(std::string_view name) const {
  const auto file = openFile(m_archive, name);
  if (!file) {
    return std::nullopt;
  }
  StormFileInfo info;
  info.flags = infoOf<DWORD>(file.get(), SFileInfoFlags);
  info.key = infoOf<DWORD>(file.get(), SFileInfoEncryptionKey);
  info.fileSize = infoOf<DWORD>(file.get(), SFileInfoFileSize);
  info.compressedSize = infoOf<DWORD>(file.get(), SFileInfoCompressedSize);
  info.byteOffset = infoOf<ULONGLONG>(file.get(), SFileInfoByteOffset);
  return info;
}

bool StormArchive::verifyFile(std::string_view name) const {
  const std::string terminated(name);
  // Only the error bits are tested, so the non-error bits that SFILE_VERIFY_ALL may report do not
  // fail a file.
  return m_archive != nullptr &&
         (SFileVerifyFile(m_archive, terminated.c_str(), SFILE_VERIFY_ALL) & VERIFY_FILE_ERROR_MASK) == 0;
}

std::uint32_t StormArchive::verifyFile(std::string_view name, std::uint32_t flags) const {
  const std::string terminated(name);
  return m_archive == nullptr ? VERIFY_OPEN_ERROR : SFileVerifyFile(m_archive, terminated.c_str(), flags);
}

std::optional<std::uint64_t> StormArchive::fileTime(std::string_view name) const {
  const auto file = openFile(m_archive, name);
  if (!file) {
    return std::nullopt;
  }
  ULONGLONG time = 0;
  // Unlike fileInfo, a failed query here gives nothing rather than 0.
  if (!SFileGetFileInfo(file.get(), SFileInfoFileTime, &time, sizeof time, nullptr)) {
    return std::nullopt;
  }
  return time;
}

std::optional<std::vector<std::uint8_t>> StormArchive::storedBlock(std::string_view name) const {
  const std::optional<StormFileInfo> info = fileInfo(name);
  if (!info) {
    return std::nullopt;
  }
  std::ifstream in(m_path, std::ios::binary);
  // Reads compressedSize bytes at byteOffset in the archive file; a seek past the end or a short
  // read makes the read fail, and nothing is returned.
  std::vector<std::uint8_t> bytes(info->compressedSize);
  in.seekg(static_cast<std::streamoff>(info->byteOffset));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace ferrule::testing
