#include "ferrule/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace ferrule::platform {
namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

StagedFile::StagedFile(std::string narrowTarget) : m_target(std::move(narrowTarget)) {
  if (m_target.empty()) return;
  std::string stem = folderOf(m_target) + "/." + nameOf(m_target) + ".";
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(entropy()));
    std::string candidate = stem + suffix + ".part";
    // O_EXCL: never reuse or follow anything already there. The mode lets the umask decide, as for any
    // new file of the user's.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      m_temporaryPath = std::move(candidate);
      return;
    }
    if (errno == ENAMETOOLONG) {
      // A target name near the file system's limit leaves no room for the suffix: use a short one.
      stem = folderOf(m_target) + "/.ferrule.";
      continue;
    }
    if (errno != EEXIST) return;
  }
}

StagedFile::~StagedFile() {
  if (ok() && !m_committed) ::unlink(m_temporaryPath.c_str());
}

bool StagedFile::commit() {
  if (!ok() || m_committed) return false;
  if (::rename(m_temporaryPath.c_str(), m_target.c_str()) != 0) return false;
  m_committed = true;
  return true;
}

}  // namespace ferrule::platform
