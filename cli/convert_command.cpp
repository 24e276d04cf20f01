#include "convert_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "ferrule/system_reason.h"
#include "ferrule/target_name.h"
#include "frontend/front_end_texts.h"
#include "frontend/zip_file_entries.h"
#include "printable_name.h"
#include "progress_display.h"

namespace ferrule::cli {
namespace {

ProgressDisplay::Mode displayMode(const CommandLine& options, std::FILE* err) {
  if (options.quiet) return ProgressDisplay::Mode::Silent;
  return ::isatty(::fileno(err)) ? ProgressDisplay::Mode::Bar : ProgressDisplay::Mode::Lines;
}

int exitStatusFor(std::int32_t result) {
  switch (static_cast<convert::BuildError>(result)) {
    case convert::BuildError::ZipGone:
      return kInputMissing;
    case convert::BuildError::ZipUnreadable:
      return kInputUnreadable;
    case convert::BuildError::ArchiveNotCreated:
      return kOutputNotCreated;
    case convert::BuildError::ArchiveNotWritten:
      return kOutputNotWritten;
    case convert::BuildError::ArchiveExists:
      return kOutputExists;
    case convert::BuildError::OutOfMemory:
      return kOutOfMemory;
  }
  return kOutputNotWritten;
}

const char* failureText(int status) {
  switch (status) {
    case kInputMissing:
      return "the ZIP file does not exist";
    case kInputUnreadable:
      return "the file cannot be read as a ZIP archive";
    case kOutputNotCreated:
      return "the MPQ archive cannot be created there";
    case kOutputNotWritten:
      return "the MPQ archive could not be written completely; any earlier file there is unchanged";
    case kOutputExists:
      return "a file appeared there while the archive was built and was left as it was; give --force to "
             "replace it";
    case kOutOfMemory:
      return frontend::kOutOfMemoryText;
  }
  return "failed";
}

// The system's reason and what to do about it, after a failure text: ": Permission denied. Choose another
// folder." Nothing when the failure was not the system's.
std::string reasonSuffix(int systemError) {
  if (systemError == 0 || systemError == EEXIST) return {};
  return ": " + platform::systemReason(systemError) + ". " + platform::remedyFor(systemError);
}

int convertOne(const std::string& zipPath, const std::string& mpqPath, const CommandLine& options,
               std::FILE* out, std::FILE* err) {
  std::u16string zip = platform::fromNarrow(zipPath);
  const std::u16string mpq = platform::fromNarrow(mpqPath);
  std::vector<zip::ZipEntry> fileEntries;
  const frontend::ZipOpenResult opened = frontend::openZipFileEntries(zip, fileEntries);
  switch (opened.status) {
    case frontend::ZipOpenStatus::Opened:
      break;
    case frontend::ZipOpenStatus::Missing:
      std::fprintf(err, "ferrule-convert: %s: %s\n", zipPath.c_str(), failureText(kInputMissing));
      return kInputMissing;
    case frontend::ZipOpenStatus::Folder:
      std::fprintf(err, "ferrule-convert: %s: this is a folder, not a ZIP file\n", zipPath.c_str());
      return kInputUnreadable;
    case frontend::ZipOpenStatus::NotAFile:
      std::fprintf(err, "ferrule-convert: %s: this is a pipe, socket or device, not a ZIP file\n",
                   zipPath.c_str());
      return kInputUnreadable;
    case frontend::ZipOpenStatus::Unreadable:
      std::fprintf(err, "ferrule-convert: %s: %s\n", zipPath.c_str(), frontend::kUnreadableZipText);
      return kInputUnreadable;
    case frontend::ZipOpenStatus::OutOfMemory:
      std::fprintf(err, "ferrule-convert: %s: %s\n", zipPath.c_str(), frontend::kOutOfMemoryText);
      return kOutOfMemory;
  }
  const std::int32_t fileCount = opened.fileCount;
  if (platform::sameFile(zip, mpq)) {
    std::fprintf(err, "ferrule-convert: %s: the archive would replace its own ZIP\n", mpqPath.c_str());
    return kOutputExists;
  }
  if (!options.force && platform::FileExists(mpq)) {
    std::fprintf(err, "ferrule-convert: %s already exists; give --force to replace it\n", mpqPath.c_str());
    return kOutputExists;
  }

  ProgressDisplay display(displayMode(options, err), err);
  convert::BuildSettings settings;
  settings.format = options.format;
  const convert::BuildOutcome outcome = convert::BuildMpqArchive(
      zip, fileEntries, fileCount, mpq, frontend::kCompressionLevel, options.force,
      [&display](const convert::Progress& p) { display.update(p); }, settings);
  display.finish();

  if (convert::isError(outcome.result)) {
    const int status = exitStatusFor(outcome.result);
    std::fprintf(err, "ferrule-convert: %s: %s%s\n", mpqPath.c_str(), failureText(status),
                 reasonSuffix(outcome.systemError).c_str());
    return status;
  }
  for (const auto& skipped : outcome.skipped) {
    std::fprintf(err, "skipped: %s: %s", printableName(skipped.entryName).c_str(),
                 convert::describe(skipped.reason));
    if (!skipped.clashesWith.empty()) std::fprintf(err, ": %s", printableName(skipped.clashesWith).c_str());
    std::fputc('\n', err);
  }
  std::fprintf(out, "%d files were added to %s\n", outcome.result, mpqPath.c_str());
  if (!outcome.skipped.empty()) {
    std::fprintf(out, "%zu of %d files were skipped\n", outcome.skipped.size(), fileCount);
    return kSomeSkipped;
  }
  return kAllAdded;
}

}  // namespace

int runConvert(const CommandLine& options, std::FILE* out, std::FILE* err) {
  int status = kAllAdded;
  for (const auto& zipPath : options.zipPaths) {
    const std::string mpqPath =
        options.outputPath ? *options.outputPath
                           : platform::toNarrow(convert::ProposedMpqPath(platform::fromNarrow(zipPath)));
    int one = kOutOfMemory;
    try {
      one = convertOne(zipPath, mpqPath, options, out, err);
    } catch (const std::bad_alloc&) {
      std::fprintf(err, "ferrule-convert: %s: %s\n", zipPath.c_str(), frontend::kOutOfMemoryText);
    }
    status = std::max(status, one);
  }
  return status;
}

}  // namespace ferrule::cli
