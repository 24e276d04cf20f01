/*
 * Wraps frontend::printableName with NonTextBytes::Kept, then converts the UTF-16 result to the
 * narrow encoding.
 */
#include "printable_name.h"

#include "ferrule/narrow_text.h"
#include "frontend/printable_name.h"

namespace ferrule::cli {

std::string printableName(const std::u16string& name) {
  return platform::toNarrow(frontend::printableName(name, frontend::NonTextBytes::Kept));
}

}  // namespace ferrule::cli
