#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Contents and folders the writer tests build their archives from.
namespace ferrule::mpq {

enum class Content { Text, Noise, Zeros };

// `size` bytes of the given kind; `seed` makes different files differ.
inline std::vector<std::uint8_t> makeContent(Content kind, std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  static const char kWords[] = "footman peasant gold lumber tower of the human alliance ";
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    switch (kind) {
      case Content::Text:
        bytes[i] =
            static_cast<std::uint8_t>((state & 0x3F) == 0 ? '\n' : kWords[(i + seed) % (sizeof kWords - 1)]);
        break;
      case Content::Noise:
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
        break;
      case Content::Zeros:
        bytes[i] = 0;
        break;
    }
  }
  return bytes;
}

// A fresh, empty folder for one test, removed with everything in it afterwards.
class TempFolder {
 public:
  TempFolder() {
    const char* root = std::getenv("FERRULE_TEST_TMP");
    const std::filesystem::path base = root != nullptr ? root : std::filesystem::temp_directory_path();
    for (unsigned attempt = 0;; ++attempt) {
      m_path = base / ("mpq-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
      std::filesystem::create_directories(base);
      if (std::filesystem::create_directory(m_path)) {
        break;
      }
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return m_path; }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace ferrule::mpq
