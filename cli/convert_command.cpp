#include "convert_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "ferrule/convert.h"
#include "ferrule/file_exists.h"
#include "ferrule/narrow_text.h"
#include "ferrule/system_reason.h"
#include "ferrule/target_name.h"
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
    case convert::BuildError::TooManyFiles:
      return kTooManyFiles;
    case convert::BuildError::NotVerified:
      return kNotVerified;
    // The command line gives no cancel token (a signal ends it instead); were one given, the archive
    // was not written and any earlier file is unchanged, as status 7 says.
    case convert::BuildError::Cancelled:
      return kOutputNotWritten;
  }
  return kOutputNotWritten;
}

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

int convertOne(const std::string& zipPath, const std::string& mpqPath, const CommandLine& options,
               ArchivesWritten& written, std::FILE* out, std::FILE* err) {
  std::u16string zip = platform::fromNarrow(zipPath);
  const std::u16string mpq = platform::fromNarrow(mpqPath);
  std::vector<zip::ZipEntry> fileEntries;
  const frontend::ZipOpenResult opened = frontend::openZipFileEntries(zip, fileEntries);
  if (opened.status != frontend::ZipOpenStatus::Opened)
    return reportZipNotOpened(zipPath, opened.status, err);
  const std::int32_t fileCount = opened.fileCount;
  if (platform::sameFile(zip, mpq)) {
    std::fprintf(err, "ferrule-convert: %s: the archive would replace its own ZIP\n", mpqPath.c_str());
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
    std::fprintf(err, "ferrule-convert: %s already exists; give --force to replace it\n", mpqPath.c_str());
    return kOutputExists;
  }
  if (!options.force && platform::isDanglingLink(mpq)) {
    std::fprintf(err, "ferrule-convert: %s: %s\n", mpqPath.c_str(), kDanglingLinkText);
    return kOutputExists;
  }

  ProgressDisplay display(displayMode(options, err), err);
  convert::BuildSettings settings;
  settings.format = options.format;
  settings.verify = options.verify;
  const convert::BuildOutcome outcome = convert::BuildMpqArchive(
      zip, fileEntries, fileCount, mpq, frontend::kCompressionLevel, options.force,
      [&display](const convert::Progress& p) { display.update(p); }, settings);
  display.finish();

  if (convert::isError(outcome.result)) {
    const int status = exitStatusFor(outcome.result);
    // A failure to read names the ZIP; any other, the archive.
    const auto error = static_cast<convert::BuildError>(outcome.result);
    if (error == convert::BuildError::ZipGone) {
      return reportZipNotOpened(zipPath, frontend::ZipOpenStatus::Missing, err);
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
                   "ferrule-convert: %s: the archive did not read back as written: %s differed; it was not "
                   "put in place and any earlier file there is unchanged\n",
                   mpqPath.c_str(), frontend::printableNarrowName(outcome.notVerified).c_str());
      return status;
    }
    if (error == convert::BuildError::ArchiveExists && platform::isDanglingLink(mpq)) {
      std::fprintf(err, "ferrule-convert: %s: %s\n", mpqPath.c_str(), kDanglingLinkText);
      return status;
    }
    std::fprintf(err, "ferrule-convert: %s: %s%s\n", mpqPath.c_str(), failureText(status),
                 reasonSuffix(outcome.systemError).c_str());
    return status;
  }
  written.add(mpq, zipPath);
  if (outcome.ownerNotKept != 0) {
    std::fprintf(err, "ferrule-convert: warning: %s: its owner could not be kept: %s\n", mpqPath.c_str(),
                 platform::systemReason(outcome.ownerNotKept).c_str());
  }
  for (const auto& skipped : outcome.skipped) {
    std::fprintf(err, "skipped: %s: %s", frontend::printableNarrowName(skipped.entryName).c_str(),
                 convert::describe(skipped));
    if (!skipped.clashesWith.empty())
      std::fprintf(err, ": %s", frontend::printableNarrowName(skipped.clashesWith).c_str());
    std::fputc('\n', err);
  }
  std::fprintf(out, "%d files were added to %s%s\n", outcome.result, mpqPath.c_str(),
               options.verify ? " and read back as written" : "");
  if (!outcome.skipped.empty()) {
    std::fprintf(out, "%zu of %d files were skipped\n", outcome.skipped.size(), fileCount);
    return kSomeSkipped;
  }
  return kAllAdded;
}

}  // namespace

int runConvert(const CommandLine& options, std::FILE* out, std::FILE* err) {
  int status = kAllAdded;
  ArchivesWritten written;
  for (const auto& zipPath : options.zipPaths) {
    const std::string mpqPath =
        options.outputPath ? *options.outputPath
                           : platform::toNarrow(convert::ProposedMpqPath(platform::fromNarrow(zipPath)));
    int one = kOutOfMemory;
    try {
      one = convertOne(zipPath, mpqPath, options, written, out, err);
    } catch (const std::bad_alloc&) {
      std::fprintf(err, "ferrule-convert: %s: %s\n", zipPath.c_str(), frontend::kOutOfMemoryText);
    }
    status = std::max(status, one);
  }
  return status;
}

}  // namespace ferrule::cli
