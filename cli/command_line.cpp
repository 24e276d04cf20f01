/*
 * Turns the program's arguments into a CommandLine in two stages. First, a single walk over the
 * arguments records paths, flags and option values, refusing unknown options, missing values and
 * repeats as soon as they appear. Then the chosen action is checked for options that do not apply
 * to it. --help and --version replace everything else, --check takes precedence over --list, and a
 * plain conversion is the fallback. The --game error messages and the --game lines of usageText
 * both list the formats from convert::gameFormatNames.
 */
#include "command_line.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "ferrule/game_format.h"

namespace ferrule::cli {
namespace {

// Joins the known format names with ", " for error messages: names A and B give "A, B"; an empty
// table gives an empty string.
std::string gameNames() {
  std::string names;
  for (const convert::GameFormatName& known : convert::gameFormatNames()) {
    if (!names.empty()) names += ", ";
    names += known.name;
  }
  return names;
}

}  // namespace

std::variant<CommandLine, UsageError> parseCommandLine(std::span<const char* const> arguments) {
  CommandLine line;
  bool list = false;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  bool gameGiven = false;
  // Uses an index so that an option taking a value can advance i past the argument it consumes.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view text(arguments[i]);
    // An argument is a path when options have ended, when it is empty, when it is the single "-",
    // or when it does not begin with '-', so "" and "-" land in zipPaths instead of being refused.
    // empty() is tested before front(), which must not be called on an empty view.
    if (optionsEnded || text.empty() || text == "-" || text.front() != '-') {
      line.zipPaths.emplace_back(text);
    } else if (text == "--") {
      // After "--", even "--help" is taken as a path.
      optionsEnded = true;
    } else if (text == "--list") {
      list = true;
    } else if (text == "--help" || text == "-h") {
      help = true;
    } else if (text == "--version") {
      version = true;
    } else if (text == "--force" || text == "-f") {
      line.force = true;
    } else if (text == "--no-verify") {
      line.verify = false;
    } else if (text == "--quiet" || text == "-q") {
      line.quiet = true;
    } else if (text == "-o" || text == "--output") {
      // Each option that takes a value first checks that another argument follows. That argument
      // is then taken whatever it looks like, so "-o --force" names an archive "--force" rather
      // than setting force.
      if (i + 1 == arguments.size()) return UsageError{std::string(text) + " needs the archive's path"};
      // Repeats are refused here, while --exclude collects every pattern it is given.
      if (line.outputPath) return UsageError{"only one -o may be given"};
      line.outputPath = arguments[++i];
    } else if (text == "--report") {
      if (i + 1 == arguments.size()) return UsageError{"--report needs the path of the report to write"};
      if (line.reportPath) return UsageError{"only one --report may be given"};
      line.reportPath = arguments[++i];
    } else if (text == "--check") {
      if (i + 1 == arguments.size()) return UsageError{"--check needs the archive's path, then the ZIP's"};
      if (line.checkPath) return UsageError{"only one --check may be given"};
      line.checkPath = arguments[++i];
    } else if (text == "--game") {
      if (i + 1 == arguments.size()) return UsageError{"--game needs a name: one of " + gameNames()};
      // A separate flag is needed because format.game holds a default value, which cannot show
      // whether --game was given.
      if (gameGiven) return UsageError{"only one --game may be given"};
      const std::string_view name(arguments[++i]);
      // The name is looked up before it is stored, so an unknown name fails at once with the list
      // of known ones.
      const std::optional<convert::GameFormat> game = convert::gameFormatNamed(name);
      if (!game)
        return UsageError{"unknown game format " + std::string(name) + ": the formats are " + gameNames()};
      line.format.game = *game;
      gameGiven = true;
    } else if (text == "--exclude") {
      if (i + 1 == arguments.size()) return UsageError{"--exclude needs a pattern of names to leave out"};
      line.excludes.emplace_back(arguments[++i]);
    } else if (text == "--attributes") {
      line.format.attributes = true;
    } else {
      // Only whole arguments are matched, so joined short flags such as "-fq" are unknown options.
      return UsageError{"unknown option " + std::string(text)};
    }
  }

  // Reached only when the walk found no error, so "--help --bogus" still fails on --bogus.
  // Otherwise the returned line keeps defaults everywhere but action, dropping the paths and
  // options given with it.
  if (help || version) {
    CommandLine only;
    only.action = help ? Action::Help : Action::Version;
    return only;
  }
  // --check's value is the archive, and the one remaining path is the ZIP or folder: "--check
  // a.mpq b.zip" gives checkPath a.mpq and zipPaths {b.zip}; a second path is refused.
  if (line.checkPath) {
    if (list) return UsageError{"--check and --list cannot be given together"};
    if (line.zipPaths.size() != 1) return UsageError{"--check takes one archive and exactly one ZIP"};
    if (line.outputPath || line.force)
      return UsageError{"--check writes no archive: -o and --force do not apply"};
    if (gameGiven || line.format.attributes || line.reportPath)
      return UsageError{"--check writes no archive: --game, --attributes and --report do not apply"};
    line.action = Action::Check;
    return line;
  }
  // --no-verify is refused here too, since verify stays true unless it was given; --exclude is
  // accepted with both --list and --check.
  if (list) {
    if (line.zipPaths.size() != 1) return UsageError{"--list takes exactly one ZIP"};
    if (line.outputPath || line.force || !line.verify)
      return UsageError{"--list writes no archive: -o, --force and --no-verify do not apply"};
    if (gameGiven || line.format.attributes || line.reportPath)
      return UsageError{"--list writes no archive: --game, --attributes and --report do not apply"};
    line.action = Action::List;
    return line;
  }
  // Every line still left is a conversion, which needs at least one path.
  if (line.zipPaths.empty()) return UsageError{"nothing to do: give the ZIP to convert"};
  // Without -o each ZIP gets an archive named after itself, so several ZIPs are accepted; -o names
  // only one archive.
  if (line.outputPath && line.zipPaths.size() > 1) {
    return UsageError{"-o names one archive, but several ZIPs were given"};
  }
  line.action = Action::Convert;
  return line;
}

// Built at run time because the --game lines come from the format table; the fixed parts around
// them are literal.
std::string usageText() {
  std::string text =
      "Usage: ferrule-convert [--force] [--quiet] [--no-verify] [--game NAME]\n"
      "                       [--attributes] [--exclude GLOB]... ZIP|FOLDER...\n"
      "                       [-o MPQ] [--report FILE]\n"
      "       ferrule-convert [--exclude GLOB]... --list ZIP|FOLDER\n"
      "       ferrule-convert [--exclude GLOB]... --check MPQ ZIP|FOLDER\n"
      "       ferrule-convert --help | --version\n"
      "\n"
      "Converts each ZIP, or each folder, into an MPQ archive: every stored or\n"
      "deflated file of a ZIP, every regular file under a folder at any depth, is\n"
      "added as the game format asks (by default deflate-compressed at level 9 and\n"
      "encrypted), and a (listfile) names them all. A folder's files are named by\n"
      "their paths in it, with \\ between the parts; symbolic links, devices, pipes\n"
      "and sockets are skipped, not followed.\n"
      "Without -o, each archive is written beside its ZIP, named after it with .mpq\n"
      "in place of a trailing .zip, or added to any other name (data.zip gives\n"
      "data.mpq, data gives data.mpq); beside a folder, named after it (the folder\n"
      "data gives data.mpq; with --game war3map, a folder map.w3x gives\n"
      "map.packed.w3x).\n"
      "\n"
      "  -o, --output MPQ  write the archive to MPQ (one ZIP only)\n"
      "  -f, --force       replace a file that was at the archive's path before the\n"
      "                    run (never a folder, pipe or device, nor an archive\n"
      "                    written earlier in the same run)\n"
      "  -q, --quiet       show no progress\n"
      "  --no-verify       do not read the archive back before it takes its name (by\n"
      "                    default every file is read back and compared with what was\n"
      "                    added, and an archive that differs is not put in place)\n"
      "  --game NAME       write the archive for the games of NAME (default classic):\n";
  // Adds one line for each known format: its name, then the games it serves.
  for (const convert::GameFormatName& known : convert::gameFormatNames()) {
    std::string name(known.name);
    // Pads each name with spaces to at least 10 characters, always adding at least one space: the
    // 7-letter classic gets 3 spaces and a 12-letter name gets one, so the descriptions after
    // short names line up.
    name.resize(std::max<std::size_t>(name.size() + 1, 10), ' ');
    // The 22 leading spaces place the format lines under --game's description, which starts at
    // column 20.
    text += "                      " + name + std::string(known.games) + "\n";
  }
  text +=
      "  --attributes      end the archive with an (attributes) file: CRC32, MD5 and\n"
      "                    the ZIP's time of each file (war3map and wow always have it)\n"
      "  --report FILE     write FILE, a JSON report of every conversion: each ZIP\n"
      "                    entry with its names, method, flags, sizes, CRC-32, and\n"
      "                    \"added\" or why not; also when a conversion fails. One FILE\n"
      "                    for all the ZIPs; an existing one is replaced only with\n"
      "                    --force, never a ZIP or an archive of the run\n"
      "  --exclude GLOB    leave out a folder's files whose names (with / between the\n"
      "                    parts, relative to the folder) match GLOB: * within a\n"
      "                    part, ** across parts; a folder that matches is left out\n"
      "                    whole. Excluded files are not listed at all. Repeatable;\n"
      "                    refused with a ZIP\n"
      "  --list ZIP        list the files ZIP holds, one a line: uncompressed size in\n"
      "                    bytes, compression method, name as stored; folders are left\n"
      "                    out. Of a FOLDER: each file that would be added with its\n"
      "                    size, and each that would be skipped with the reason\n"
      "  --check MPQ ZIP   check that the archive MPQ, written by any program, holds\n"
      "                    every file of ZIP byte for byte under the name a conversion\n"
      "                    gives it; one line a file: ok, missing, different at offset\n"
      "                    N, in the archive but not in the ZIP, or in a method that\n"
      "                    cannot be decoded; or every file of FOLDER\n"
      "  -h, --help        show this text\n"
      "  --version         print the program's name and version\n"
      "\n"
      "Every file that is not added is named, with the reason.\n"
      "\n"
      "Exit status (with several ZIPs, the highest any of them earned):\n"
      "  0  done: every file was added (or listed, or found in the archive checked)\n"
      "  1  the archive was written, but some files were skipped\n"
      "  2  wrong arguments, or a --report file that would replace a ZIP or an archive\n"
      "  3  the ZIP does not exist\n"
      "  4  the ZIP cannot be read as a ZIP (or is a folder or device), holds no\n"
      "     entries, or could not be read to its end\n"
      "  5  the archive already exists, or a file appeared there while it was built\n"
      "     (give --force to replace it), or it would replace its own ZIP or an\n"
      "     archive written earlier in the same run; or the --report file exists\n"
      "     and --force was not given\n"
      "  6  the archive cannot be created there (no such folder, no permission,\n"
      "     name too long, or a folder, pipe or device in its place, or in the\n"
      "     --report file's)\n"
      "  7  the archive (or the listing, or the --report file) could not be written\n"
      "     completely, or the conversion failed inside ferrule-convert (the message\n"
      "     says how); any earlier file at its path is unchanged\n"
      "  8  everything was done, but what it prints could not be written to standard\n"
      "     output (a worse status is never hidden by this one)\n"
      "  9  there was not enough memory to finish; any earlier file at the\n"
      "     archive's path is unchanged\n"
      "  10 the archive did not read back as written (the first file that differed,\n"
      "     or its header or table, is named); any earlier file at the archive's\n"
      "     path is unchanged\n"
      "  11 the ZIP holds more files than the format's games load in one archive;\n"
      "     no archive was made for it\n"
      "  12 --check: the archive does not hold exactly the ZIP's files byte for byte,\n"
      "     or its (listfile) cannot be read whole\n"
      "  13 --check: the archive is not an MPQ archive, is damaged before its files,\n"
      "     or cannot be read (a folder, pipe or device, no permission, a read error\n"
      "     or a file cut short while checked); status 3 when it does not exist\n"
      "  14 a folder's file changed while it was read (it is named); no archive was\n"
      "     made of it, and any earlier file at the archive's path is unchanged\n";
  return text;
}

}  // namespace ferrule::cli
