#include "ferrule/file_exists.h"

#include <sys/stat.h>

#include "ferrule/narrow_text.h"

namespace ferrule::platform {

bool FileExists(const std::u16string& path) {
  const std::string narrow = toNarrow(path);
  // A NUL would end the path early and test another file.
  if (narrow.empty() || narrow.find('\0') != std::string::npos) return false;
  struct stat info {};
  if (::stat(narrow.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode);
}

}  // namespace ferrule::platform
