#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ferrule::testing {

// A fresh folder for one test's files, removed with everything in it when the object goes. It is made
// under $FERRULE_TEST_TMP when the build sets it (inside the build folder), else the system's temp folder.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path file(std::string_view name) const { return m_path / name; }
  // The names of what the folder holds now, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path m_path;
};

}  // namespace ferrule::testing
