#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ferrule/game_format.h"

// What ferrule-convert was asked to do, read from its arguments.
namespace ferrule::cli {

enum class Action { Help, Version, List, Convert, Check };

struct CommandLine {
  Action action = Action::Help;
  std::vector<std::string> zipPaths;      // as given, in the narrow encoding: ZIPs and folders
  std::vector<std::string> excludes;      // --exclude: globs over a folder's relative names
  std::optional<std::string> outputPath;  // -o: the one archive to write
  std::optional<std::string> checkPath;   // --check: the archive to check against the one ZIP
  std::optional<std::string> reportPath;  // --report: where the JSON report of the conversions goes
  bool force = false;                     // replace an existing archive
  bool quiet = false;                     // show no progress
  bool verify = true;                     // read the archive back before it takes its name (--no-verify)
  convert::ArchiveFormat format;          // --game and --attributes
};

// A command line that cannot be carried out, with the reason to show before the usage text.
struct UsageError {
  std::string message;
};

// Reads the arguments after the program name. "--" ends the options, so that later arguments are paths
// even when they start with "-". --help and --version win over anything else on the line.
std::variant<CommandLine, UsageError> parseCommandLine(std::span<const char* const> arguments);

std::string usageText();

}  // namespace ferrule::cli
