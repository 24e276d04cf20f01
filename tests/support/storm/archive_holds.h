#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ferrule::testing {

// The files an archive should hold: archived name and content, byte for byte.
using ArchivedFiles = std::vector<std::pair<std::string, std::string>>;

// How the archive at `path`, as StormLib reads it, differs from one that holds exactly `files` and a
// "(listfile)" naming each of them once: one line per difference, none when it matches. StormLib must
// open it and find no damage; each file must read back byte for byte and pass SFileVerifyFile; no other
// name may be found; each line of the "(listfile)" must end in CR LF.
std::vector<std::string> archiveDifferences(const std::filesystem::path& path, const ArchivedFiles& files);

}  // namespace ferrule::testing
