#pragma once

#include <string>

namespace ferrule::cli {

// A ZIP entry's name as ferrule-convert prints it: the front ends' printable name (control characters
// become '?'), in the narrow encoding, with the bytes that were not text written as they are stored.
std::string printableName(const std::u16string& name);

}  // namespace ferrule::cli
