/*
 * Makes a uniquely named folder with mkdtemp under the chosen root, and removes it with everything
 * in it on destruction.
 */
#include "scratch/scratch_dir.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ferrule::testing {

ScratchDir::ScratchDir() {
  const char* root = std::getenv("FERRULE_TEST_TMP");
  // An empty FERRULE_TEST_TMP counts as unset.
  const std::filesystem::path base = (root != nullptr && *root != '\0')
                                         ? std::filesystem::path(root)
                                         : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed and then
  // kept as the path.
  std::string pattern = (base / "ferrule-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a folder under " + base.string());
  m_path = pattern;
}

ScratchDir::~ScratchDir() {
  // Removal errors are swallowed so the destructor cannot throw.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ferrule::testing
