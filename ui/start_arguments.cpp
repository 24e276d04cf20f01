/*
 * Reads the window program's command line: startAnswer scans the raw arguments before Qt starts
 * and yields help or version text, while pathToOpenAtStart takes Qt's argument list and picks the
 * single path to open.
 */
#include "start_arguments.h"

#include <string_view>

#include "ferrule/version.h"

namespace ferrule::ui {
namespace {

using namespace Qt::StringLiterals;

constexpr std::string_view kEndOfOptions = "--";

constexpr const char* kUsage =
    "Usage: ferrule [ZIP|FOLDER]\n"
    "       ferrule --help | --version\n"
    "\n"
    "Shows a window that turns a ZIP archive into an MPQ archive, for the games\n"
    "chosen in its Game menu. A ZIP or folder named here is opened at start.\n"
    "\n"
    "  --help     print this help\n"
    "  --version  print the program's name and version\n"
    "\n"
    "ferrule-convert converts from the command line, many ZIPs at once.\n";

}  // namespace

std::optional<std::string> startAnswer(std::span<const char* const> arguments) {
  for (const char* argument : arguments) {
    // A null entry or "--" stops the scan, so a later "--help" is left as a path.
    if (argument == nullptr || argument == kEndOfOptions) break;
    if (std::string_view(argument) == "--help") return kUsage;
    if (std::string_view(argument) == "--version") {
      return std::string(kProductName) + ' ' + kVersionText + '\n';
    }
  }
  return std::nullopt;
}

QString pathToOpenAtStart(const QStringList& arguments) {
  // Drops the program's name, element zero.
  QStringList given = arguments.mid(1);
  if (!given.isEmpty() && given.first() == u"--"_s) given.removeFirst();
  // For example, ["ferrule", "--", "a.zip"] gives "a.zip", but two paths give empty.
  return given.size() == 1 ? given.first() : QString();
}

}  // namespace ferrule::ui
