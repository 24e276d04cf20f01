#include "convert_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "ferrule/system_reason.h"
#include "ferrule/target_name.h"
#include "ferrule/whole_file.h"
#include "folder_input.h"
#include "frontend/conversion_report.h"
#include "frontend/front_end_texts.h"
#include "frontend/printable_name.h"
#include "frontend/zip_file_entries.h"
#include "progress_display.h"
#include "zip_not_opened.h"

namespace ferrule::cli {
namespace {

ProgressDisplay::Mode displayMode(const CommandLine& options, std::FILE* err) {
  if (options.quiet) return ProgressDisplay::Mode::Silent;
  return ::isatty(::fileno(err)) ? ProgressDisplay::Mode::Bar : ProgressDisplay::Mode::Lines;
}

// The statuses of a build's results are the report's (frontend::conversionStatus); they are the exit
// statuses of this program.
static_assert(frontend::conversionStatus(0, 0) == kAllAdded);
static_assert(frontend::conversionStatus(0, 1) == kSomeSkipped);
static_assert(frontend::conversionStatus(static_cast<std::int32_t>(convert::BuildError::ZipGone), 0) ==
              kInputMissing);
static_assert(frontend::conversionStatus(static_cast<std::int32_t>(convert::BuildError::ZipUnreadable), 0) ==
              kInputUnreadable);
static_assert(frontend::conversionStatus(static_cast<std::int32_t>(convert::BuildError::ArchiveNotCreated),
                                         0) == kOutputNotCreated);
static_assert(frontend::conversionStatus(static_cast<std::int32_t>(convert::BuildError::ArchiveNotWritten),
                                         0) == kOutputNotWritten);
static_assert(frontend::conversionStatus(static_cast<std::int32_t>(convert::BuildError::ArchiveExists), 0) ==
              kOutputExists);
static_assert(frontend::conversionStatus(static_cast<std::int32_t>(convert::BuildError::OutOfMemory), 0) ==
              kOutOfMemory);
static_assert(frontend::conversionStatus(static_cast<std::int32_t>(convert::BuildError::TooManyFiles), 0) ==
              kTooManyFiles);
static_assert(frontend::conversionStatus(static_cast<std::int32_t>(convert::BuildError::NotVerified), 0) ==
              kNotVerified);
static_assert(frontend::conversionStatus(static_cast<std::int32_t>(convert::BuildError::SourceChanged), 0) ==
              kInputChanged);

int exitStatusFor(std::int32_t result) { return frontend::conversionStatus(result, 0); }

// What became of the archive, after its path, for a build that failed at the target.
const char* failureText(int status) {
  switch (status) {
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

// What is said of a symbolic link to nothing at the archive's path, which is replaced only with --force.
constexpr const char* kDanglingLinkText =
    "a symbolic link to nothing is in its place (what it points to does not exist); give --force to "
    "replace the link, or choose another name";

// The archives this run has written, each with the ZIP it was written from: --force replaces what was
// at a path before the run, never what the run itself made there. They are told by the file itself
// (device and inode), so that two spellings of one path, or a link to an archive, are caught too.
class ArchivesWritten {
 public:
  // The ZIP, as given, that the file now at `mpqPath` was written from in this run; null when the run
  // wrote no such file.
  const std::string* zipOf(const std::u16string& mpqPath) const {
    const std::optional<platform::FileIdentity> identity = platform::fileIdentity(mpqPath);
    if (!identity) return nullptr;
    const auto found = m_zipOf.find(*identity);
    return found == m_zipOf.end() ? nullptr : &found->second;
  }

  // Records the archive now at `mpqPath` as written from `zipPath`.
  void add(const std::u16string& mpqPath, const std::string& zipPath) {
    if (const std::optional<platform::FileIdentity> identity = platform::fileIdentity(mpqPath)) {
      m_zipOf.insert_or_assign(*identity, zipPath);
    }
  }

 private:
  std::map<platform::FileIdentity, std::string> m_zipOf;
};

// What one conversion found and made, kept for its report once it has its status.
struct ConversionParts {
  std::vector<zip::ZipEntry> fileEntries;
  bool zipOpened = false;                       // fileEntries are the ZIP's
  std::unique_ptr<convert::FileSource> folder;  // a folder's files, listed
  std::optional<convert::BuildOutcome> outcome;
};

// Converts the ZIP at `zipPath` into `mpqPath`. `zipLabel` goes before what a line of `err` says of the
// archive or of a skipped file: in a batch, the ZIP's path and ": ", so that every line tells which ZIP it
// belongs to; empty for a single ZIP. Lines that name the ZIP already need no label.
int convertOne(const std::string& zipPath, const std::string& mpqPath, const std::string& zipLabel,
               const CommandLine& options, ArchivesWritten& written, ConversionParts& parts, std::FILE* out,
               std::FILE* err) {
  std::u16string zip = platform::fromNarrow(zipPath);
  const std::u16string mpq = platform::fromNarrow(mpqPath);
  std::vector<zip::ZipEntry>& fileEntries = parts.fileEntries;
  const bool folder = isFolderInput(zipPath);
  if (mpqPath.empty()) {
    std::fprintf(
        err,
        "ferrule-convert: %s: this folder has no name of its own to name its archive after; give the "
        "archive's path with -o\n",
        zipPath.c_str());
    return kUsage;
  }
  std::int32_t fileCount = 0;
  if (folder) {
    if (const int status = listFolderInput(zipPath, options.excludes, parts.folder, err); status != kAllAdded)
      return status;
    fileCount = frontend::listedFileCount(*parts.folder);
  } else {
    const frontend::ZipOpenResult opened = frontend::openZipFileEntries(zip, fileEntries);
    if (opened.status != frontend::ZipOpenStatus::Opened)
      return reportZipNotOpened(zipPath, opened.status, err);
    parts.zipOpened = true;
    fileCount = opened.fileCount;
  }
  if (platform::sameFile(zip, mpq)) {
    std::fprintf(err, "ferrule-convert: %s%s: the archive would replace its own %s\n", zipLabel.c_str(),
                 mpqPath.c_str(), folder ? "folder" : "ZIP");
    return kOutputExists;
  }
  if (const std::string* earlierZip = written.zipOf(mpq)) {
    std::fprintf(err,
                 "ferrule-convert: %s: %s was written from %s in this run and is kept; convert this ZIP on "
                 "its own with -o to give it another archive\n",
                 zipPath.c_str(), mpqPath.c_str(), earlierZip->c_str());
    return kOutputExists;
  }
  if (!options.force && platform::FileExists(mpq)) {
    std::fprintf(err, "ferrule-convert: %s%s already exists; give --force to replace it\n", zipLabel.c_str(),
                 mpqPath.c_str());
    return kOutputExists;
  }
  if (!options.force && platform::isDanglingLink(mpq)) {
    std::fprintf(err, "ferrule-convert: %s%s: %s\n", zipLabel.c_str(), mpqPath.c_str(), kDanglingLinkText);
    return kOutputExists;
  }

  ProgressDisplay display(displayMode(options, err), err, options.verify);
  convert::BuildSettings settings;
  settings.format = options.format;
  settings.verify = options.verify;
  const convert::BuildOutcome& outcome = parts.outcome.emplace(convert::BuildMpqArchive({
      .source = parts.folder.get(),
      .zipPath = zip,
      .fileEntries = fileEntries,
      .mpqPath = mpq,
      .mayReplace = options.force,
      .level = frontend::kCompressionLevel,
      .progress = [&display](const convert::Progress& p) { display.update(p); },
      .settings = settings,
  }));
  display.finish();

  if (outcome.error) {
    const int status = exitStatusFor(outcome.result());
    // A failure to read names the ZIP; any other, the archive.
    const convert::BuildError error = *outcome.error;
    if (error == convert::BuildError::ZipGone) {
      return reportZipNotOpened(zipPath, frontend::ZipOpenStatus::Missing, err);
    }
    if (error == convert::BuildError::ZipUnreadable && folder) {
      std::fprintf(
          err, "ferrule-convert: %s: the folder could not be read to its end%s; %s was left as it was\n",
          zipPath.c_str(), frontend::systemReasonSuffix(outcome.systemError).c_str(), mpqPath.c_str());
      return status;
    }
    if (error == convert::BuildError::SourceChanged) {
      std::fprintf(
          err,
          "ferrule-convert: %s: %s changed while it was read, so the archive would hold no one version "
          "of it; %s was left as it was\n",
          zipPath.c_str(), frontend::printableNarrowName(outcome.changedFile).c_str(), mpqPath.c_str());
      return status;
    }
    if (error == convert::BuildError::ZipUnreadable) {
      std::fprintf(err,
                   "ferrule-convert: %s: the ZIP could not be read to its end (a read error, or the file "
                   "changed while it was converted); %s was left as it was\n",
                   zipPath.c_str(), mpqPath.c_str());
      return status;
    }
    if (error == convert::BuildError::TooManyFiles) {
      std::fprintf(err, "ferrule-convert: %s: too many files for the %s format: %s; no archive was made\n",
                   zipPath.c_str(), std::string(convert::gameFormatName(options.format.game).name).c_str(),
                   convert::tooManyFilesText(options.format, fileCount).c_str());
      return status;
    }
    if (error == convert::BuildError::NotVerified) {
      std::fprintf(err,
                   "ferrule-convert: %s%s: the archive did not read back as written: %s differed; it was not "
                   "put in place and any earlier file there is unchanged\n",
                   zipLabel.c_str(), mpqPath.c_str(),
                   frontend::printableNarrowName(outcome.notVerified).c_str());
      return status;
    }
    if (error == convert::BuildError::Internal) {
      std::fprintf(
          err,
          "ferrule-convert: %s%s: the conversion failed inside ferrule-convert (%s); the archive was "
          "not written and any earlier file there is unchanged\n",
          zipLabel.c_str(), mpqPath.c_str(), outcome.internalError.c_str());
      return status;
    }
    if (error == convert::BuildError::ArchiveExists && platform::isDanglingLink(mpq)) {
      std::fprintf(err, "ferrule-convert: %s%s: %s\n", zipLabel.c_str(), mpqPath.c_str(), kDanglingLinkText);
      return status;
    }
    std::fprintf(err, "ferrule-convert: %s%s: %s%s\n", zipLabel.c_str(), mpqPath.c_str(), failureText(status),
                 reasonSuffix(outcome.systemError).c_str());
    return status;
  }
  written.add(mpq, zipPath);
  for (const std::string& warning : frontend::placementWarnings(outcome)) {
    std::fprintf(err, "ferrule-convert: warning: %s%s: %s\n", zipLabel.c_str(), mpqPath.c_str(),
                 warning.c_str());
  }
  if (!outcome.mapHeaderNote.empty()) {
    std::fprintf(err, "ferrule-convert: warning: %s: %s\n", mpqPath.c_str(), outcome.mapHeaderNote.c_str());
  }
  for (const auto& skipped : outcome.skipped) {
    std::fprintf(err, "skipped: %s%s: %s%s", zipLabel.c_str(),
                 frontend::printableNarrowName(skipped.entryName).c_str(), convert::describe(skipped),
                 frontend::systemReasonSuffix(skipped.systemError).c_str());
    if (!skipped.clashesWith.empty())
      std::fprintf(err, ": %s", frontend::printableNarrowName(skipped.clashesWith).c_str());
    std::fputc('\n', err);
  }
  std::fprintf(out, "%d files were added to %s%s\n", outcome.filesAdded, mpqPath.c_str(),
               options.verify ? " and read back as written" : "");
  if (!outcome.skipped.empty()) {
    std::fprintf(out, "%zu of %d files were skipped\n", outcome.skipped.size(), fileCount);
    return kSomeSkipped;
  }
  return kAllAdded;
}

// The path of the archive the ZIP at `zipPath` is converted into.
std::string archivePathFor(const CommandLine& options, const std::string& zipPath) {
  if (options.outputPath) return *options.outputPath;
  if (isFolderInput(zipPath))
    return platform::toNarrow(
        convert::ProposedArchivePathForFolder(platform::fromNarrow(zipPath), options.format.game));
  return platform::toNarrow(convert::ProposedMpqPath(platform::fromNarrow(zipPath), options.format.game));
}

// Why the --report path may not be written before anything is converted: it names a ZIP or an archive
// of the run (status 2), a file that is there already without --force (5), or a folder, pipe or device
// (6). kAllAdded when it may be written; the reason is told on `err`.
int refuseReportPath(const CommandLine& options, std::FILE* err) {
  const std::string& report = *options.reportPath;
  for (const std::string& zipPath : options.zipPaths) {
    const std::string mpqPath = archivePathFor(options, zipPath);
    for (const std::string* taken : {&zipPath, &mpqPath}) {
      if (platform::samePath(platform::fromNarrow(report), platform::fromNarrow(*taken))) {
        std::fprintf(err,
                     "ferrule-convert: %s: the report would replace %s %s; give the report another name\n",
                     report.c_str(), taken == &zipPath ? "the ZIP" : "the archive", taken->c_str());
        return kUsage;
      }
    }
  }
  const std::u16string path = platform::fromNarrow(report);
  switch (platform::pathKind(path)) {
    case platform::PathKind::Folder:
      std::fprintf(err, "ferrule-convert: %s: the report cannot be written there: this is a folder\n",
                   report.c_str());
      return kOutputNotCreated;
    case platform::PathKind::Other:
      std::fprintf(err,
                   "ferrule-convert: %s: the report cannot be written there: this is a pipe, socket or "
                   "device\n",
                   report.c_str());
      return kOutputNotCreated;
    case platform::PathKind::RegularFile:
      if (options.force) break;
      std::fprintf(err, "ferrule-convert: %s already exists; give --force to replace the report\n",
                   report.c_str());
      return kOutputExists;
    case platform::PathKind::Missing:
      if (options.force || !platform::isDanglingLink(path)) break;
      std::fprintf(err, "ferrule-convert: %s: %s\n", report.c_str(), kDanglingLinkText);
      return kOutputExists;
  }
  return kAllAdded;
}

// Writes the report of the run, `conversions` and its `status`, to the --report path. Returns `status`,
// or kOutputNotWritten with the reason on `err` when the report could not be written, or would take the
// place of a ZIP or an archive of the run.
int writeReport(const CommandLine& options, const std::vector<std::string>& conversions, int status,
                const ArchivesWritten& written, std::FILE* err) {
  const std::string& report = *options.reportPath;
  const std::u16string path = platform::fromNarrow(report);
  // Checked before the run by name; now by the files themselves, which the run may have made.
  const bool takesZip = std::any_of(
      options.zipPaths.begin(), options.zipPaths.end(),
      [&](const std::string& zip) { return platform::sameFile(path, platform::fromNarrow(zip)); });
  if (takesZip || written.zipOf(path) != nullptr) {
    std::fprintf(err, "ferrule-convert: %s: the report was not written: it would replace %s of this run\n",
                 report.c_str(), takesZip ? "a ZIP" : "an archive");
    return std::max<int>(status, kOutputNotWritten);
  }
  int error = ENOMEM;
  try {
    error = platform::writeWholeFile(path, frontend::reportJson(conversions, status), options.force);
  } catch (const std::bad_alloc&) {
  }
  if (error == 0) return status;
  if (error == EEXIST) {
    std::fprintf(err,
                 "ferrule-convert: %s: the report was not written: a file appeared there during the run and "
                 "was left as it was; give --force to replace it\n",
                 report.c_str());
  } else if (error == ENOMEM) {
    std::fprintf(err, "ferrule-convert: %s: the report was not written: there was not enough memory\n",
                 report.c_str());
  } else {
    std::fprintf(err, "ferrule-convert: %s: the report could not be written%s\n", report.c_str(),
                 reasonSuffix(error).c_str());
  }
  return std::max<int>(status, kOutputNotWritten);
}

}  // namespace

int runConvert(const CommandLine& options, std::FILE* out, std::FILE* err) {
  if (options.reportPath) {
    if (const int refused = refuseReportPath(options, err); refused != kAllAdded) return refused;
  }
  int status = kAllAdded;
  ArchivesWritten written;
  const bool batch = options.zipPaths.size() > 1;
  std::vector<std::string> reports;  // each conversion's part of the report, in order
  bool reportLost = false;           // no memory was left for a part of it
  for (const auto& zipPath : options.zipPaths) {
    const std::string mpqPath = archivePathFor(options, zipPath);
    int one = kOutOfMemory;
    ConversionParts parts;
    try {
      one = convertOne(zipPath, mpqPath, batch ? zipPath + ": " : std::string(), options, written, parts, out,
                       err);
    } catch (const std::bad_alloc&) {
      std::fprintf(err, "ferrule-convert: %s: %s\n", zipPath.c_str(), frontend::kOutOfMemoryText);
    }
    status = std::max(status, one);
    if (options.reportPath && !reportLost) {
      try {
        frontend::ConversionReport report;
        report.zipPath = platform::fromNarrow(zipPath);
        report.mpqPath = platform::fromNarrow(mpqPath);
        report.format = options.format;
        report.verify = options.verify;
        report.status = one;
        report.fileEntries = parts.zipOpened ? &parts.fileEntries : nullptr;
        report.source = parts.folder.get();
        report.outcome = parts.outcome ? &*parts.outcome : nullptr;
        frontend::appendConversionJson(reports.emplace_back(), report);
      } catch (const std::bad_alloc&) {
        reportLost = true;
        std::vector<std::string>().swap(reports);
      }
    }
  }
  if (options.reportPath) {
    if (reportLost) {
      std::fprintf(err, "ferrule-convert: %s: the report was not written: there was not enough memory\n",
                   options.reportPath->c_str());
      return std::max<int>(status, kOutputNotWritten);
    }
    return writeReport(options, reports, status, written, err);
  }
  return status;
}

}  // namespace ferrule::cli
