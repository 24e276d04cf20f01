#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/convert.h"
#include "ferrule/file_source.h"
#include "ferrule/game_format.h"
#include "ferrule/zip_catalogue.h"

// The report of a conversion that a script reads (--report FILE, and the window's Save Report...): one
// JSON document, in UTF-8, whose schema README describes. Both front ends write the same.
namespace ferrule::frontend {

// The status of a conversion that ran to its result, as ferrule-convert exits with it and the report
// gives it (README's table): 0 when every file was added, 1 when some were skipped, 3 to 11 and 14 for
// the build's errors. `result` is BuildOutcome::result(), `skipped` the count of entries skipped.
constexpr int conversionStatus(std::int32_t result, std::size_t skipped) {
  if (!convert::isError(result)) return skipped == 0 ? 0 : 1;
  switch (static_cast<convert::BuildError>(result)) {
    case convert::BuildError::ZipGone:
      return 3;
    case convert::BuildError::ZipUnreadable:
      return 4;
    case convert::BuildError::ArchiveExists:
      return 5;
    case convert::BuildError::ArchiveNotCreated:
      return 6;
    case convert::BuildError::ArchiveNotWritten:
      return 7;
    // Only the window cancels (ferrule-convert stops on a signal instead): the archive was not written
    // and any earlier file is unchanged, as 7 says.
    case convert::BuildError::Cancelled:
      return 7;
    // The archive was not written and any earlier file is unchanged, as 7 says; the text tells what
    // went wrong.
    case convert::BuildError::Internal:
      return 7;
    case convert::BuildError::OutOfMemory:
      return 9;
    case convert::BuildError::NotVerified:
      return 10;
    case convert::BuildError::TooManyFiles:
      return 11;
    case convert::BuildError::SourceChanged:
      return 14;
  }
  return 7;
}

// `text` as a JSON string, quotes included, in UTF-8: `"` and `\` escaped, the control characters
// (U+0000 to U+001F, U+007F to U+009F) and U+2028, U+2029 as \b \f \n \r \t or \uXXXX, a surrogate pair
// as the character it makes, and a lone surrogate (a byte of a name that was not UTF-8, as
// narrow_text.h carries it, or any other) as U+FFFD, so that the result is valid JSON and valid UTF-8
// whatever `text` holds.
std::string jsonString(std::u16string_view text);

// Whether `text` holds a lone surrogate, which jsonString gives as U+FFFD: a report then gives the
// text's narrow bytes as well.
bool holdsNonText(std::u16string_view text);

// One conversion, as the report tells it.
struct ConversionReport {
  std::u16string zipPath;
  std::u16string mpqPath;
  convert::ArchiveFormat format;
  bool verify = true;  // the archive was to be read back (no --no-verify)
  int status = 0;      // as conversionStatus gives it, or the front end's own refusal (README's table)
  // The ZIP's file entries; null when the ZIP could not be opened.
  const std::vector<zip::ZipEntry>* fileEntries = nullptr;
  // The source the files came from (a folder's), in place of the ZIP of `zipPath` and `fileEntries`;
  // null for a ZIP, or when the folder could not be listed.
  const convert::FileSource* source = nullptr;
  // What the build made of them; null when the conversion was refused before the build ran.
  const convert::BuildOutcome* outcome = nullptr;
};

// Appends `conversion` to `json` as one JSON object of a report's "conversions" (README).
void appendConversionJson(std::string& json, const ConversionReport& conversion);

// The whole report of a run with `status` (the run's exit status), around `conversions`, each made by
// appendConversionJson, in the order they were converted.
std::string reportJson(std::span<const std::string> conversions, int status);

}  // namespace ferrule::frontend
