#pragma once

#include <string>
#include <string_view>

namespace ferrule::platform {

// Writes `bytes` as the file at `path` (opened in the narrow encoding) the way every file we write is
// written (platform/atomic_file.h): beside the target under a temporary name, then put in place whole,
// or not at all. A regular file at `path` is replaced only with `mayReplace`, and keeps its mode; a
// folder, a pipe, a socket or a device is never touched. Returns 0 once the file has its name, else why
// not, and then whatever was at `path` is as it was: EEXIST for a file that may not be replaced, or
// appeared meanwhile, otherwise an errno value or kNotRegularFile (system_reason.h).
int writeWholeFile(const std::u16string& path, std::string_view bytes, bool mayReplace);

}  // namespace ferrule::platform
