/*
 * Prints --list output for a ZIP or a folder: one line per entry, with a 12-wide size column and a
 * 9-wide kind column, then a count line. listZip opens the ZIP the same way a conversion does and
 * reports failures through reportZipNotOpened. listFolder lists the folder, takes the verdicts a
 * conversion would reach before reading any bytes, and prints each skipped file with its reason.
 */
#include "list_command.h"

#include <cstdint>
#include <string>
#include <vector>

#include "ferrule/file_source.h"
#include "ferrule/narrow_text.h"
#include "ferrule/zip_methods.h"
#include "folder_input.h"
#include "frontend/front_end_texts.h"
#include "frontend/printable_name.h"
#include "frontend/zip_file_entries.h"
#include "zip_not_opened.h"

namespace ferrule::cli {
namespace {

// A method other than stored or deflated is still listed, by its number: 14 prints "method 14".
std::string methodText(std::int32_t method) {
  switch (method) {
    case zip::kStored:
      return "stored";
    case zip::kDeflated:
      return "deflated";
    default:
      return "method " + std::to_string(method);
  }
}

}  // namespace

int listZip(const std::string& zipPath, std::FILE* out, std::FILE* err) {
  std::u16string path = platform::fromNarrow(zipPath);
  std::vector<zip::ZipEntry> fileEntries;
  const frontend::ZipOpenResult opened = frontend::openZipFileEntries(path, fileEntries);
  if (opened.status != frontend::ZipOpenStatus::Opened)
    return reportZipNotOpened(zipPath, opened.status, err);
  // Each line gives the uncompressed size and the printable narrow form of the entry's name.
  for (const zip::ZipEntry& entry : fileEntries) {
    std::fprintf(out, "%12llu  %-9s %s\n", static_cast<unsigned long long>(entry.uncompressedSize),
                 methodText(entry.Info.compression_method).c_str(),
                 frontend::printableNarrowName(entry.EntryName).c_str());
  }
  std::fprintf(out, "%s\n", frontend::foundFilesText(opened.fileCount).c_str());
  return kAllAdded;
}

int listFolder(const std::string& folderPath, const std::vector<std::string>& excludes, std::FILE* out,
               std::FILE* err) {
  std::unique_ptr<convert::FileSource> source;
  if (const int status = listFolderInput(folderPath, excludes, source, err); status != kAllAdded)
    return status;
  // Verdict i belongs to the file at index i of `source`; the loop reads the name, the size and
  // the verdict with the same index.
  const std::vector<convert::ListedVerdict> verdicts = convert::verdictsBeforeReading(*source);
  std::size_t added = 0;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const std::string name = frontend::printableNarrowName(source->name(i));
    const convert::ListedVerdict& verdict = verdicts[i];
    if (!verdict.skip) {
      ++added;
      std::fprintf(out, "%12llu  %-9s %s\n", static_cast<unsigned long long>(source->size(i)), "file",
                   name.c_str());
      continue;
    }
    std::string reason = convert::describe(*verdict.skip) + frontend::systemReasonSuffix(verdict.systemError);
    // When takenBy is set, the name of the file at that index follows the reason after ": ".
    if (verdict.takenBy) reason += ": " + frontend::printableNarrowName(source->name(*verdict.takenBy));
    std::fprintf(out, "%12s  %-9s %s: %s\n", "-", "skipped", name.c_str(), reason.c_str());
  }
  // The skipped count is the remainder: 10 verdicts with 7 added prints "7 files would be added, 3
  // skipped".
  std::fprintf(out, "%zu files would be added, %zu skipped\n", added, verdicts.size() - added);
  // Skipped files do not change the status; a listing that names them still returns kAllAdded.
  return kAllAdded;
}

}  // namespace ferrule::cli
