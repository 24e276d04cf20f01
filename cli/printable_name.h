#pragma once

#include <string>

namespace ferrule::cli {

// A ZIP entry's name as it may be printed: its bytes as stored, except that control characters become
// '?'. A name is untrusted input: a line break or a terminal escape sequence in it would break the
// one-line-per-file output or drive the terminal.
std::string printableName(const std::u16string& name);

}  // namespace ferrule::cli
