/*
 * Turns a progress report into its one-line status text, chosen by stage.
 */
#include "frontend/status_text.h"

namespace ferrule::frontend {

std::u16string statusText(const convert::Progress& progress) {
  if (progress.stage == convert::Progress::Stage::Done) return u"Done.";
  // The digits are ASCII, so widening each char to UTF-16 keeps them exact.
  const auto number = [](std::int32_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  };
  if (progress.stage == convert::Progress::Stage::Verifying) {
    return u"STATUS: Checking the archive.. reading back " + number(progress.total) + u" files";
  }
  // The index counts from 0, so the first of 12 files shows as 1/12.
  return u"STATUS: Adding.. " + progress.archivedName + u"(" + number(progress.index + 1) + u"/" +
         number(progress.total);
}

}  // namespace ferrule::frontend
