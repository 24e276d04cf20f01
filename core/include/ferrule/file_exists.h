#pragma once

#include <string>

namespace ferrule::platform {

// True when `path` names an existing regular file, symbolic links followed; false for a folder, a device,
// a missing path, or any error while looking. Names compare with case here, so the path is used as given.
bool FileExists(const std::u16string& path);

}  // namespace ferrule::platform
