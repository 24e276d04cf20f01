#pragma once

#include <StormLib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading one file back through StormLib, as the tests' oracle and the benchmarks' check both do. Header
// only, so that a program that links StormLib but not the oracle (the benchmarks) uses it too.
namespace ferrule::testing {

// The whole content of the file `name` in `archive`, an archive StormLib has open; nothing when the file
// cannot be opened or read, or its length is not the size StormLib states.
inline std::optional<std::vector<std::uint8_t>> stormReadBack(HANDLE archive, std::string_view name) {
  HANDLE file = nullptr;
  const std::string terminated(name);
  if (archive == nullptr || !SFileOpenFileEx(archive, terminated.c_str(), SFILE_OPEN_FROM_MPQ, &file)) {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> content;
  DWORD high = 0;
  const DWORD size = SFileGetFileSize(file, &high);
  if (size != SFILE_INVALID_SIZE && high == 0) {
    // One byte more than the size: a reader that returns more than the file holds is caught too.
    std::vector<std::uint8_t> bytes(std::size_t{size} + 1);
    DWORD got = 0;
    SFileReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    if (got == size) {
      bytes.resize(got);
      content = std::move(bytes);
    }
  }
  SFileCloseFile(file);
  return content;
}

}  // namespace ferrule::testing
