#include <algorithm>
#include <cstdio>
#include <span>
#include <variant>

#include "check_command.h"
#include "command_line.h"
#include "convert_command.h"
#include "ferrule/temporary_files.h"
#include "ferrule/version.h"
#include "folder_input.h"
#include "list_command.h"

int main(int argc, char** argv) {
  using namespace ferrule::cli;
  // An archive being written when Ctrl+C, a kill or a closed pipe ends the run leaves no temporary file.
  ferrule::platform::removeTemporaryFilesOnSignals();
  const auto parsed = parseCommandLine(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "ferrule-convert: %s\n\n%s", error->message.c_str(), usageText().c_str());
    return kUsage;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);
  if (const int refused = refuseExcludesOutsideFolders(line.zipPaths, line.excludes, stderr);
      refused != kAllAdded)
    return refused;
  int status = kAllAdded;
  switch (line.action) {
    case Action::Help:
      std::fputs(usageText().c_str(), stdout);
      break;
    case Action::Version:
      std::printf("%s %s\n", ferrule::kProductName, ferrule::kVersionText);
      break;
    case Action::List:
      status = isFolderInput(line.zipPaths.front())
                   ? listFolder(line.zipPaths.front(), line.excludes, stdout, stderr)
                   : listZip(line.zipPaths.front(), stdout, stderr);
      break;
    case Action::Check:
      status = checkArchive(*line.checkPath, line.zipPaths.front(), line.excludes, stdout, stderr);
      break;
    case Action::Convert:
      status = runConvert(line, stdout, stderr);
      break;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "ferrule-convert: cannot write the output\n");
    // A listing is the output itself. Archives are complete whatever became of the summary, so their
    // status stands; only a run that was otherwise clean says that the summary was lost.
    if (line.action == Action::List || line.action == Action::Check)
      return std::max<int>(status, kOutputNotWritten);
    return status == kAllAdded ? kSummaryNotWritten : status;
  }
  return status;
}
