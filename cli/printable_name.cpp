#include "printable_name.h"

#include "ferrule/narrow_text.h"

namespace ferrule::cli {

std::string printableName(const std::u16string& name) {
  std::string bytes = platform::toNarrow(name);
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return bytes;
}

}  // namespace ferrule::cli
