#pragma once

#include <string>

namespace ferrule::platform {

// A file that is written whole under a temporary name beside its target, then moved over the target in
// one step, so that a failure at any point leaves whatever was at the target untouched.
class StagedFile {
 public:
  // Reserves a new, empty temporary file in the target's folder. `ok()` is false when the folder takes
  // no new file (missing, not writable, not a folder).
  explicit StagedFile(std::string narrowTarget);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool ok() const { return !m_temporaryPath.empty(); }
  const std::string& temporaryPath() const { return m_temporaryPath; }

  // Moves the temporary file over the target. Returns false when it cannot (a folder stands at the
  // target, the folder refuses the change); the temporary file is then removed.
  bool commit();

 private:
  std::string m_target;
  std::string m_temporaryPath;
  bool m_committed = false;
};

}  // namespace ferrule::platform
