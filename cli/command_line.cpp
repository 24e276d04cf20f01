#include "command_line.h"

#include <string_view>

namespace ferrule::cli {

std::variant<CommandLine, UsageError> parseCommandLine(std::span<const char* const> arguments) {
  CommandLine line;
  bool list = false;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (const char* argument : arguments) {
    const std::string_view text(argument);
    if (optionsEnded || text.empty() || text == "-" || text.front() != '-') {
      line.zipPaths.emplace_back(text);
    } else if (text == "--") {
      optionsEnded = true;
    } else if (text == "--list") {
      list = true;
    } else if (text == "--help" || text == "-h") {
      help = true;
    } else if (text == "--version") {
      version = true;
    } else {
      return UsageError{"unknown option " + std::string(text)};
    }
  }

  if (help) return CommandLine{Action::Help, {}};
  if (version) return CommandLine{Action::Version, {}};
  if (!list) {
    if (line.zipPaths.empty()) return UsageError{"nothing to do"};
    return UsageError{"only --list is available: give --list ZIP"};
  }
  if (line.zipPaths.size() != 1) return UsageError{"--list takes exactly one ZIP"};
  line.action = Action::List;
  return line;
}

std::string usageText() {
  return "Usage: ferrule-convert --list ZIP\n"
         "       ferrule-convert --help | --version\n"
         "\n"
         "  --list ZIP   list the files ZIP holds, one a line: uncompressed size in bytes,\n"
         "               compression method, name as stored; folders are left out\n"
         "  --help       show this text\n"
         "  --version    print the program's name and version\n"
         "\n"
         "Exit status: 0 done, 1 the ZIP could not be read, 2 wrong arguments.\n";
}

}  // namespace ferrule::cli
