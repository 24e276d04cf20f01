#pragma once

#include <string>

#include "ferrule/convert.h"

namespace ferrule::frontend {

// The status line for a progress report: "STATUS: Adding.. maps\a.txt(3/12" (no closing parenthesis),
// or "Done.".
std::u16string statusText(const convert::Progress& progress);

}  // namespace ferrule::frontend
